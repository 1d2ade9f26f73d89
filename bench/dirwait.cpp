// Latency of a synchronous read through the directory library's connection
// facade while other threads of the process wait on the same connection, in
// getResult, for results that never come (0, 1 and 4 waiters), against
// libldap's own synchronous search on a handle of its own, on a private slapd.
// The configurations take turns in each round, so that a noisy moment of the
// shared machine falls on all of them; a waiter ends when its connection is
// closed after the reads. Prints p50 and p99 of every configuration and last
// the ratios facade beside 4 waiters / bare libldap (p50 and p99).
//
// Usage: dirwait [reads per configuration and round [rounds]]
// Build it in a release build; the sanitizers distort the figures.
#include <ldap.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "diragent/dirlib/connection.h"
#include "testkit/slapd_server.h"
#include "testkit/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDirectory[] =
    "dn: o=bench\nobjectclass: organization\no: bench\n\n"
    "dn: cn=alice,o=bench\nobjectclass: person\ncn: alice\nsn: Smith\n";
constexpr char kEntry[] = "cn=alice,o=bench";

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// reads synchronous reads through the facade, beside waiters threads that
// wait for results that never come.
bool FacadeReads(int port, int waiters, int reads, std::vector<double>& times) {
  wytds::DConnection c;
  wytds::DException* x = nullptr;
  if (!c.connect("127.0.0.1", port, &x)) {
    std::fprintf(stderr, "dirwait: connect: %s\n", x && x->getInfoSMsg() ? x->getInfoSMsg() : "");
    delete x;
    return false;
  }
  std::vector<std::thread> waiting;
  for (int w = 0; w < waiters; ++w) {
    waiting.emplace_back([&c, w] { c.getResult(1000000 + w, 600000); });
  }
  bool ok = true;
  for (int i = 0; i < reads && ok; ++i) {
    Clock::time_point start = Clock::now();
    std::unique_ptr<wytds::DEntry> entry = c.read(kEntry, &x);
    times.push_back(Micros(Clock::now() - start));
    ok = entry != nullptr;
  }
  delete x;
  c.disconnect(nullptr);  // ends the waiters
  for (std::thread& t : waiting) t.join();
  if (!ok) std::fprintf(stderr, "dirwait: a read through the facade failed\n");
  return ok;
}

bool BareReads(const std::string& url, int reads, std::vector<double>& times) {
  LDAP* ld = nullptr;
  int version = LDAP_VERSION3;
  if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS) {
    std::fprintf(stderr, "dirwait: cannot open %s\n", url.c_str());
    return false;
  }
  bool ok = true;
  for (int i = 0; i < reads && ok; ++i) {
    LDAPMessage* answer = nullptr;
    Clock::time_point start = Clock::now();
    int rc = ldap_search_ext_s(ld, kEntry, LDAP_SCOPE_BASE, "(objectclass=*)", nullptr, 0, nullptr, nullptr, nullptr,
                               0, &answer);
    ok = rc == LDAP_SUCCESS && ldap_count_entries(ld, answer) == 1;
    if (answer) ldap_msgfree(answer);
    times.push_back(Micros(Clock::now() - start));
  }
  ldap_unbind_ext(ld, nullptr, nullptr);
  if (!ok) std::fprintf(stderr, "dirwait: a bare libldap read failed\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[reads per configuration and round [rounds]]",
      "A directory read beside waiting threads against libldap's own search, on a private slapd.");
  const int reads = static_cast<int>(arguments.Number("reads", 500, 1, 10000000));
  const int rounds = static_cast<int>(arguments.Number("rounds", 5, 1, 100000));
  arguments.End();
  TempFolder temp;
  WriteFile(temp / "bench.ldif", kDirectory);
  SlapdServer server;
  if (!server.Start(temp / "slapd", {"--ldif", temp / "bench.ldif"})) {
    std::fprintf(stderr, "dirwait: slapd: %s\n", server.error().c_str());
    return 1;
  }
  const int waiterCounts[] = {0, 1, 4};
  std::vector<double> bare;
  std::vector<std::vector<double>> facade(std::size(waiterCounts));
  for (int round = 0; round < rounds; ++round) {
    if (!BareReads(server.url(), reads, bare)) return 1;
    for (size_t k = 0; k < std::size(waiterCounts); ++k) {
      if (!FacadeReads(server.port(), waiterCounts[k], reads, facade[k])) return 1;
    }
  }
  std::printf("synchronous read of one entry, %d reads x %d rounds each (microseconds)\n", reads, rounds);
  std::printf("  bare libldap               p50 %8.1f  p99 %8.1f\n", Percentile(bare, 0.5), Percentile(bare, 0.99));
  for (size_t k = 0; k < std::size(waiterCounts); ++k) {
    std::printf("  facade beside %d waiter(s)  p50 %8.1f  p99 %8.1f\n", waiterCounts[k],
                Percentile(facade[k], 0.5), Percentile(facade[k], 0.99));
  }
  std::printf("ratio facade beside 4 waiters / bare libldap: p50 %.2f, p99 %.2f\n",
              Percentile(facade.back(), 0.5) / Percentile(bare, 0.5),
              Percentile(facade.back(), 0.99) / Percentile(bare, 0.99));
  return 0;
}
