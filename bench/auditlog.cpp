// The audit-log utility's read and copy paths against the tools a user
// would reach for instead. It builds a primary log of records of about
// 2 KiB (1 GiB by default), warms the page cache, and times real zebualu
// runs: PRINT ... COUNT (output to /dev/null) against cat, PRINT ...
// SUMMARY and a PRINT with a WHERE clause of five conditions that every
// record meets (the cost of the filter per record), and COPY into
// a multi-unit file log against cp followed by a data sync of the copy
// (COPY syncs what it writes), with the default units of 1 MiB and with
// units of 64 MiB. Each figure is the best of three runs; the copies run in
// five rounds of cp, COPY and COPY with large units, each after a sync of
// what the run before left (untimed: the removal of the last copy's units
// and its write-back), so that a slow spell of the shared machine falls on
// all three alike. It prints
// MB/s and the peak resident size of each run (which must not grow with the
// log), and last the ratios print/cat and copy/cp (lower is better: 1.0 is
// as fast as the tool).
//
// Usage: auditlog [MiB of log, default 1024] [folder, default /tmp]. Build
// it in a release build; the sanitizers distort the figures.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "testkit/audit_records.h"
#include "testkit/interrupt_cleanup.h"
#include "testkit/temp_folder.h"

namespace {

struct Timing {
  double seconds;
  long peakKiB;
};

std::string folder;

// Runs argv with standard input from input (may be empty) and standard
// output to /dev/null, in folder, with the run's settings.
Timing RunOnce(const std::vector<std::string>& argv, const std::string& input) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (!input.empty()) {
      int in = open(input.c_str(), O_RDONLY);
      dup2(in, 0);
    }
    if (chdir(folder.c_str()) != 0) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  const CleanUpOnInterrupt end([pid] { EndChild(pid); });
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "auditlog: %s failed (status %d)\n", argv[0].c_str(), status);
    exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// The shortest time and the largest peak of the runs so far.
void KeepBest(Timing* best, const Timing& t) {
  best->seconds = std::min(best->seconds, t.seconds);
  best->peakKiB = std::max(best->peakKiB, t.peakKiB);
}

Timing Best(const std::function<Timing()>& run) {
  Timing best{1e30, 0};
  for (int i = 0; i < 3; ++i) KeepBest(&best, run());
  return best;
}

std::string Script(const std::string& name, const std::string& text) {
  std::string path = folder + "/" + name;
  FILE* f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

void Report(const char* what, uint64_t bytes, const Timing& t) {
  printf("%-34s %8.1f MB/s   %7.2f s   peak RSS %6ld KiB\n", what, bytes / t.seconds / 1e6, t.seconds,
         t.peakKiB);
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[MiB of log, default 1024 [folder, default /tmp]]",
                           "The audit-log utility's PRINT and COPY against cat and cp.");
  const auto mib = static_cast<uint64_t>(arguments.Number("MiB of log", 1024, 1, 1 << 20));
  const std::string parent = arguments.Text("/tmp");
  arguments.End();
  const TempFolder temp(parent, "zebualu-bench");
  if (temp.path().empty()) return 1;
  folder = temp.path();
  const std::string zebualu = ZEBUALU_PATH;
  setenv("WYDDATADIR", folder.c_str(), 1);
  setenv("WYDDIRURL", ("FILE://" + folder + "/directory.ldif").c_str(), 1);
  setenv("BRUMEL_VESK_HOME", folder.c_str(), 1);
  setenv("ZEBU_STOP_KEYFILE", (folder + "/stop.sem").c_str(), 1);
  setenv("TZ", "UTC", 1);
  unsetenv("ZEBUUSERLOG");
  RunOnce({WYDADMIN_PATH, "init"}, "");
  std::filesystem::create_directories(folder + "/mgmt/bin");

  // The log: GET and PUT records of about 2 KiB of data, written once.
  std::vector<auditfix::Bytes> kinds;
  for (int n = 0; n < 16; ++n) {
    auditfix::Spec spec;
    spec.put = n % 2 == 1;
    spec.appName = "APP" + std::to_string(n % 4);
    const size_t detail = spec.put ? 1892 : 1744;
    spec.data = std::string(2048 - 36 - detail - spec.tag.size(), char('a' + n));
    spec.seconds += n * 3600;
    kinds.push_back(auditfix::Render(spec));
  }
  const std::string log = folder + "/bench.log";
  uint64_t bytes = 0;
  {
    FILE* out = fopen(log.c_str(), "wb");
    for (uint64_t i = 0; bytes < mib << 20; ++i) {
      const auditfix::Bytes& record = kinds[i % kinds.size()];
      fwrite(record.data(), 1, record.size(), out);
      bytes += record.size();
    }
    fclose(out);
  }
  printf("log of %.0f MiB, records of %zu and %zu bytes\n", bytes / 1048576.0, kinds[0].size(), kinds[1].size());

  RunOnce({"cat", log}, "");  // warm the cache
  const Timing cat = Best([&] { return RunOnce({"cat", log}, ""); });
  Report("cat log >/dev/null", bytes, cat);
  const std::string count = Script("count", "PRINT PFILE(bench.log) COUNT\n");
  const Timing print = Best([&] { return RunOnce({zebualu}, count); });
  Report("PRINT COUNT", bytes, print);
  const std::string summary = Script("summary", "PRINT PFILE(bench.log) SUMMARY\n");
  const Timing listed = Best([&] { return RunOnce({zebualu}, summary); });
  Report("PRINT SUMMARY", bytes, listed);
  // Five conditions that every record meets, so that the run does the same
  // work after the filter as PRINT COUNT does.
  const std::string where = Script(
      "where", "PRINT PFILE(bench.log) COUNT WHERE(SIZE>100 AND YEAR>=2001 AND MSG.PRIORITY>=0 "
               "AND CCSID=ASCII AND ACTION!=REPLAY)\n");
  const Timing filtered = Best([&] { return RunOnce({zebualu}, where); });
  Report("PRINT COUNT, WHERE of 5 conditions", bytes, filtered);
  printf("%-34s %8.2f us per record\n", "cost of the WHERE clause",
         (filtered.seconds - print.seconds) * 1e6 / (bytes / double(kinds[0].size())));

  const std::string copy = folder + "/copy.log";
  auto cpAndSync = [&] {
    Timing t = RunOnce({"cp", log, copy}, "");
    auto start = std::chrono::steady_clock::now();
    int fd = open(copy.c_str(), O_RDONLY);
    fdatasync(fd);
    close(fd);
    t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(copy.c_str());
    return t;
  };
  const std::string copyScript = Script("copy", "COPY PFILE(bench.log) FILE(bench)\n");
  auto copyLog = [&] {
    Timing t = RunOnce({zebualu}, copyScript);
    std::filesystem::remove_all(folder + "/mgmt/bin/bench");
    return t;
  };
  // The same with units of 64 MiB (the node entry's log size): what the
  // units' syncs and info-file updates cost.
  RunOnce({WYDADMIN_PATH, "node", "BENCHNODE", "logSize", std::to_string(64 << 20)}, "");
  auto copyBigUnits = [&] {
    setenv("WYDNODENAME", "BENCHNODE", 1);
    Timing t = copyLog();
    unsetenv("WYDNODENAME");
    return t;
  };
  Timing cp{1e30, 0}, copied{1e30, 0}, bigUnits{1e30, 0};
  sync();  // the log itself is on disk before the first copy
  for (int round = 0; round < 5; ++round) {
    KeepBest(&cp, cpAndSync());
    sync();
    KeepBest(&copied, copyLog());
    sync();
    KeepBest(&bigUnits, copyBigUnits());
    sync();
  }
  Report("cp log + fdatasync", bytes, cp);
  Report("COPY into a multi-unit file log", bytes, copied);
  Report("COPY, units of 64 MiB", bytes, bigUnits);

  printf("print/cat: %.2f\n", print.seconds / cat.seconds);
  printf("copy/cp with units of 64 MiB: %.2f\n", bigUnits.seconds / cp.seconds);
  printf("copy/cp (lower is better, 1.0 = as fast as cp and a sync): %.2f\n", copied.seconds / cp.seconds);
  return 0;
}
