// Cost of a full reload of the platform directory by the agent's directory
// client, against a private slapd holding 200 nodes (locations three levels
// deep: 4 regions, 5 countries each, a site per node), a location record for
// every prefix, 1,000 business elements and a startup record per node naming
// five of them. Each round changes one node entry (so that the modification
// count moves) and times LdapConnect, which reloads masters, flow names,
// nodes and locations, proxies and startup records. The baseline in the same
// run is one subtree search that returns the same entries (every entry the
// reload reads) through the same toolkit interface. Round trips are the
// operations the server completed, read from its monitor database. Each
// figure is the median of the rounds, the two paths alternating. Prints both
// and last the ratio reload / search (time).
//
// Usage: dirload [rounds]
// Build it in a release build; the sanitizers distort the figures.
#include <ldap.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/global_info.h"
#include "bench/bench_options.h"
#include "elements/password_scramble.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_log.h"
#include "foundation/startup/zeb_program.h"
#include "platform/wyd/wyd_dir.h"
#include "testkit/slapd_server.h"
#include "testkit/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRegions = 4;
constexpr int kCountries = 5;  // per region
constexpr int kNodes = 200;    // one site per node
constexpr int kElements = 1000;
constexpr int kFlows = 20;  // and as many services
constexpr char kBase[] = "dc=Vesk,o=Bench";
constexpr char kThisNode[] = "NODE000";

// The entries a reload reads, and nothing else, in one subtree search.
constexpr char kReloadedEntries[] =
    "(|(objectClass=veskAccess)(objectClass=veskBusinessFlow)(objectClass=veskBusinessService)"
    "(objectClass=veskNode)(objectClass=veskLocation)(objectClass=veskHttpProxy)"
    "(objectClass=veskStartup))";

std::string Entry(const std::string& dn, const char* cls, const std::vector<std::string>& lines) {
  std::string text = "dn: " + dn + "\nobjectClass: top\nobjectClass: " + cls + "\n";
  if (std::string(cls).rfind("vesk", 0) == 0) text += "objectClass: veskObject\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\n";
}

std::string Number(const char* format, int n) {
  char text[32];
  snprintf(text, sizeof text, format, n);
  return text;
}

// "R1:R1C2:R1C2S7" for node n.
std::string NodeLocationOf(int n) {
  const int region = n % kRegions;
  const int country = (n / kRegions) % kCountries;
  char text[48];
  snprintf(text, sizeof text, "R%d:R%dC%d:R%dC%dS%d", region, region, country, region, country, n);
  return text;
}

std::string Directory() {
  const std::string base = kBase;
  std::string t = Entry("o=Bench", "organization", {"o: Bench"});
  t += Entry(base, "domain", {"dc: Vesk"});
  for (const char* c : {"Access", "BusinessFlow", "BusinessService", "Node", "Location",
                        "HttpProxy", "BusinessElement", "Startup"})
    t += Entry(std::string("dc=") + c + "," + base, "domain", {std::string("dc: ") + c});
  std::string password = "benchpassword";
  _encipher(password.data(), ScrambleShift());
  t += Entry("cn=127.0.0.1:389,dc=Access," + base, "veskAccess",
             {"cn: 127.0.0.1:389", "replicatype: standalone", "veskroot: o=Bench",
              "veskuserid: admin", "veskpassword: " + password});
  for (int i = 0; i < kFlows; ++i) {
    const std::string flow = Number("FLOW%02d", i), service = Number("SERVICE%02d", i);
    t += Entry("cn=" + flow + ",dc=BusinessFlow," + base, "veskBusinessFlow", {"cn: " + flow});
    t += Entry("cn=" + service + ",dc=BusinessService," + base, "veskBusinessService",
               {"cn: " + service});
  }
  std::vector<std::string> locations;
  for (int n = 0; n < kNodes; ++n) {
    const std::string node = Number("NODE%03d", n), location = NodeLocationOf(n);
    t += Entry("cn=" + node + ",dc=Node," + base, "veskNode",
               {"cn: " + node, "location: " + location, "maxappl: 10", "transfersz: 20",
                "checktime: 300", "ctime: 300", "csize: 65535", "persist: no",
                "httpproxy: benchproxy"});
    for (size_t colon = location.find(':'); colon != std::string::npos;
         colon = location.find(':', colon + 1))
      locations.push_back(location.substr(0, colon));
    locations.push_back(location);
  }
  std::sort(locations.begin(), locations.end());
  locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
  for (const std::string& location : locations)
    t += Entry("cn=" + location + ",dc=Location," + base, "veskLocation",
               {"cn: " + location, "locationData: 51/0", "nickname: Place " + location});
  t += Entry("cn=benchproxy,dc=HttpProxy," + base, "veskHttpProxy",
             {"cn: benchproxy", "proxy: 0;255.255.255.0 proxy.bench.lan:8080",
              "proxy: 1;10.0.0.0 proxy2.bench.lan:3128"});
  for (int e = 0; e < kElements; ++e) {
    const std::string element = Number("BE%04d", e);
    t += Entry("cn=" + element + ",dc=BusinessElement," + base, "veskBusinessElement",
               {"cn: " + element, "fileInformation: /bin/sleep", "parameters: 86400",
                "environmentStyle: Unix", "minInstances: 0", "maxInstances: 2", "autoStart: 0",
                "class: 100", "appmgrcontrol: 1", "tempavail: 1", "availability: 1",
                "primaryLogFile: " + element + ".log", "audit: StandardAudit"});
  }
  const int perNode = kElements / kNodes;
  for (int n = 0; n < kNodes; ++n) {
    std::vector<std::string> lines = {"cn: " + Number("START%03d", n),
                                      "machine: " + Number("node%03d.bench.lan", n)};
    for (int e = n * perNode; e < (n + 1) * perNode; ++e)
      lines.push_back("businessElement: " + Number("BE%04d", e));
    t += Entry("cn=" + Number("START%03d", n) + ",dc=Startup," + base, "veskStartup", lines);
  }
  return t;
}

// The operations the server has completed, from its monitor database.
class OperationCounter {
 public:
  explicit OperationCounter(const std::string& url) {
    ldap_initialize(&ld_, url.c_str());
    const int version = LDAP_VERSION3;
    ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
    const long before = Read();
    overhead_ = Read() - before;  // this counter's own search
  }
  ~OperationCounter() { ldap_unbind_ext_s(ld_, nullptr, nullptr); }

  // Operations completed since the last Mark, the counter's own excluded.
  long Mark() {
    const long now = Read();
    const long since = now - last_ - overhead_;
    last_ = now;
    return since;
  }

 private:
  long Read() {
    char attribute[] = "monitorOpCompleted";
    char* attributes[] = {attribute, nullptr};
    LDAPMessage* result = nullptr;
    long count = -1;
    if (ldap_search_ext_s(ld_, "cn=Operations,cn=Monitor", LDAP_SCOPE_BASE, nullptr, attributes,
                          0, nullptr, nullptr, nullptr, 0, &result) == LDAP_SUCCESS) {
      LDAPMessage* entry = ldap_first_entry(ld_, result);
      berval** values = entry != nullptr ? ldap_get_values_len(ld_, entry, attribute) : nullptr;
      if (values != nullptr && values[0] != nullptr)
        count = strtol(std::string(values[0]->bv_val, values[0]->bv_len).c_str(), nullptr, 10);
      ldap_value_free_len(values);
    }
    ldap_msgfree(result);
    if (count < 0) {
      fprintf(stderr, "dirload: cannot read the server's operation count\n");
      exit(1);
    }
    return count;
  }

  LDAP* ld_ = nullptr;
  long overhead_ = 0;
  long last_ = 0;
};

// Writes a new value into a node entry other than this node's, as an
// administrator would, so that the next LdapConnect reloads.
class DirectoryWriter {
 public:
  DirectoryWriter() {
    ctl_.exception = &exception_;
    iface_.reset(wydDirInterface::makeInterface(&ctl_, 0, nullptr));
    if (iface_ == nullptr || iface_->bindAs(&ctl_, "cn=admin,o=Bench", "slapd-test") != 1) {
      fprintf(stderr, "dirload: cannot bind to the directory\n");
      exit(1);
    }
  }
  void Change(int round) {
    const std::string dn = std::string("cn=NODE199,dc=Node,") + kBase;
    const std::string value = std::to_string(300 + round);
    const char* values[] = {value.c_str(), nullptr};
    if (iface_->getEntries(&ctl_, dn.c_str(), 0, nullptr) != 1 ||
        iface_->getEntry(&ctl_, 0)->setAttrValue("ctime", values) == 0 ||
        iface_->modify(&ctl_, iface_->getEntry(&ctl_, 0)) != 1) {
      fprintf(stderr, "dirload: cannot change the directory\n");
      exit(1);
    }
  }

 private:
  WYDEXCEPTION exception_{nullptr, 0, 0};
  WYDYDTL ctl_{};
  std::unique_ptr<wydDirInterface> iface_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// What the client holds after a load: every flow name and this node's
// location data.
bool Loaded(ZebInit& client) {
  int names = 0;
  client.VisitFlowNames([&](const char*) { ++names; });
  char location[ZEB_LOCATION_SIZE];
  char nickname[ZEB_LOCATION_SIZE];
  LocationHold hold(&client, kThisNode);
  hold.FindLocation(location, sizeof location, nickname, sizeof nickname);
  return names == 2 * kFlows && std::string(location, 4) == "51/0" &&
         GInfo.pStatBEList->FindSubnode("BE0004") != nullptr;
}

}  // namespace

// The agent's snapshot hook, which the main module supplies in the program.
void Print() { GInfo.Print(); }

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[rounds, default 21]",
      "A full reload of the platform directory against one subtree search, on a private slapd.");
  const int rounds = static_cast<int>(arguments.Number("rounds", 21, 1, 100000));
  arguments.End();
  TempFolder temp;
  WriteFile(temp / "directory.ldif", Directory());
  WriteFile(temp / "monitor.conf", "database monitor\n");
  SlapdServer server;
  if (!server.Start(temp / "slapd", {"--ldif", temp / "directory.ldif", "--module", "back_monitor",
                                     "--config", temp / "monitor.conf"})) {
    fprintf(stderr, "dirload: slapd: %s\n", server.error().c_str());
    return 1;
  }
  setenv("WYDDIRURL", server.url().c_str(), 1);
  setenv("WYDNODENAME", kThisNode, 1);
  setenv("QNUVO_LOG_PATH", temp.path().c_str(), 1);
  zebLogOk();

  std::atomic<uint32_t> checkTime{300}, ctime{300}, csize{65535}, maxappl{10},
      transfersz{20 * 1024};
  std::atomic<int> persist{0};
  StatBEList elements;
  ZebInit client(kThisNode, &checkTime, &ctime, &csize, &persist, &maxappl, &transfersz);
  if (!Loaded(client)) {
    fprintf(stderr, "dirload: the first load is incomplete\n");
    return 1;
  }

  WYDEXCEPTION exception{nullptr, 0, 0};
  WYDYDTL ctl{};
  ctl.exception = &exception;
  std::unique_ptr<wydDirInterface> reader(wydDirInterface::makeInterface(&ctl, 0, nullptr));
  DirectoryWriter writer;
  OperationCounter operations(server.url());

  std::vector<double> reloadTimes, searchTimes;
  long reloadTrips = 0, searchTrips = 0;
  int entries = 0;
  for (int round = 0; round < rounds; ++round) {
    writer.Change(round);
    operations.Mark();
    const Clock::time_point reloadStart = Clock::now();
    client.LdapConnect();
    reloadTimes.push_back(Milliseconds(Clock::now() - reloadStart));
    reloadTrips = operations.Mark();

    const Clock::time_point searchStart = Clock::now();
    entries = reader->getEntriesFromBase(&ctl, "", 2, kReloadedEntries);
    for (int i = 0; i < entries; ++i) reader->getEntry(&ctl, i)->getName();
    searchTimes.push_back(Milliseconds(Clock::now() - searchStart));
    searchTrips = operations.Mark();
  }
  if (!Loaded(client) || entries <= 0) {
    fprintf(stderr, "dirload: a reload or the search failed\n");
    return 1;
  }

  const double reload = Median(reloadTimes), search = Median(searchTimes);
  printf("directory: %d nodes, %d location records, %d elements, %d startup records\n", kNodes,
         kRegions + kRegions * kCountries + kNodes, kElements, kNodes);
  printf("full reload:    %8.2f ms  %4ld round trips\n", reload, reloadTrips);
  printf("subtree search: %8.2f ms  %4ld round trips  %d entries\n", search, searchTrips, entries);
  printf("ratio reload/search: %.2f\n", reload / search);
  return 0;
}
