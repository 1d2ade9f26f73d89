// Throughput of the file audit plug-in against the bare append it ends in.
// For payloads of 0 B, 1 KiB and 64 KiB, in 1 and 8 processes, each process
// sends N messages through zebuilsf's OutBound entry point (the element's
// settings read from the directory for each message, the PUT record built
// and appended under the file's lock), and then the same processes append
// records of the same length to a file with a bare write(O_APPEND) loop.
// Each figure is the median of three runs, timed from the processes' common
// start to the last one's end. After each run both files must hold exactly
// the records written, whole and of the expected length, or the benchmark
// fails: a writer that wrote nothing cannot score. Prints records/s of both
// and the ratio bare / plug-in (1 or more) per case, beside the CPU time per
// record of both and its ratio (which a loaded machine distorts less than
// the time on the clock), and last the ratio of the rates for 1 KiB in one
// process (lower is better; 1.0 would be a plug-in as fast as a bare write).
// Before that last line it prints what the system calls alone cost on this
// machine, against the same bare write of a 1 KiB record: a look at the
// file before each write (the least that any writer costs which checks the
// file once per record); lock, look, write and unlock; and the calls the
// plug-in makes for a record that it appends behind its own last one (lock,
// the look at the file, the write, the position of its open file after it,
// the read of the bytes around the end, the look at the file's links,
// unlock), each without the plug-in around them; and the plug-in's time per
// record against those calls alone. Then, for 8 and
// 16 processes that append 1 KiB records for two seconds each, how evenly
// the lock serves them: the most records one process wrote against the
// fewest, and the longest that one record took, beside the same processes
// appending under a blocking flock.
//
// Usage: auditplugin [messages per process for 0 B and 1 KiB, default
// 20000 (a tenth for 64 KiB; an eighth per process with 8)]. Build it in a
// release build; the sanitizers distort the figures.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "auditfile/audit_record.h"
#include "bench/bench_options.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_exit.h"
#include "platform/wyd/wyd_service.h"
#include "tools/platform_callbacks.h"
#include "testkit/interrupt_cleanup.h"
#include "testkit/temp_folder.h"

namespace {

constexpr uint32_t kRecordHead = LOG_PUT_WORKFLOW;  // a PUT record without workflow

struct Case {
  uint32_t payload;
  int processes;
  int messages;
};

struct Timing {
  double seconds;     // from the release to the last process's end
  double cpuSeconds;  // user and system time of all the processes
};

double Seconds(const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }

// Runs body in each of n processes, released together.
Timing Timed(int n, const std::function<void()>& body) {
  fflush(stdout);  // the children must not print what is buffered again
  int go[2];
  if (pipe(go) != 0) exit(1);
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(1);
      body();
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  const CleanUpOnInterrupt end([&children] {
    for (pid_t child : children) EndChild(child);
  });
  auto start = std::chrono::steady_clock::now();
  close(go[1]);
  double cpu = 0;
  for (pid_t pid : children) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "auditplugin: a writer failed\n");
      exit(1);
    }
    cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu};
}

// The plug-in initialised in one process, and its messages: PUT records of
// payload bytes.
class PlugInProcess {
 public:
  PlugInProcess(const WYDSERVFUNCS* plugin, uint32_t payload) : plugin_(plugin), data_(payload, 'x') {
    appdef_.eyeCatcher = WYD_EYE_APPDEF;
    appdef_.version = 2;
    strcpy(appdef_.name, "BENCH");
    config_.elementType = 1;
    config_.appDef = &appdef_;
    if (plugin_->Initialize(&ctl_, &config_, 0) != 1) _exit(2);
    putOptions_.eyeCatcher = WYD_EYE_PUTOPTS;
    putOptions_.version = 3;
    message_.msg.eyeCatcher = WYD_EYE_MSG;
    message_.msg.version = 3;
    message_.msg.dataLength = message_.msg.data.length = payload;
    message_.data = data_.data();
    detail_.putOptions = &putOptions_;
    detail_.sync = &sync_;
    detail_.message = &message_;
  }
  ~PlugInProcess() { plugin_->Terminate(&ctl_, 0); }
  PlugInProcess(const PlugInProcess&) = delete;
  PlugInProcess& operator=(const PlugInProcess&) = delete;

  bool Send() { return plugin_->OutBound(&ctl_, &detail_, &action_) == 1; }

 private:
  static inline WYDEXCEPTION quiet_{nullptr, 0, 0};
  static inline WYDYDTL dirCtl_{0, nullptr, nullptr, nullptr, &quiet_};
  const WYDSERVFUNCS* plugin_;
  WYDYDTL ctl_{1, nullptr, PlatformFunctions(), wydDirInterface::makeInterface(&dirCtl_, 0, nullptr), nullptr};
  WYDAPPDEF_2 appdef_{};
  WYDCONFIG_4 config_{};
  std::vector<unsigned char> data_;
  WYDPUTOPTS_3 putOptions_{};
  WYDSYNC sync_{WYD_EYE_SYNC, 1, 0, 0};
  WYDMESSAGE message_{};
  WYDSERVPUTDTL_5 detail_{};
  WYDSERVACT_2 action_{2, 0};
};

// One process's messages through the plug-in.
void PlugInWriter(const WYDSERVFUNCS* plugin, uint32_t payload, int messages) {
  PlugInProcess process(plugin, payload);
  for (int i = 0; i < messages; ++i)
    if (!process.Send()) _exit(3);
}

// The same records with a bare append.
void BareWriter(const std::string& path, uint32_t payload, int messages) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) _exit(2);
  std::vector<unsigned char> record(kRecordHead + payload, 'x');
  for (int i = 0; i < messages; ++i)
    if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) _exit(3);
  close(fd);
}

// Fails the benchmark unless the file holds exactly count records of length
// bytes, each with a PUT header of those lengths.
void CheckRecords(const std::string& path, uint64_t count, uint32_t payload, bool headers) {
  const uint64_t length = kRecordHead + payload;
  std::ifstream in(path, std::ios::binary);
  uint64_t whole = 0;
  std::vector<char> record(length);
  while (in.read(record.data(), static_cast<std::streamsize>(length))) {
    LOGHDR hdr;
    memcpy(&hdr, record.data(), sizeof hdr);
    if (headers && (hdr.type != LOG_TYPE_PUT || logRecordLength(hdr) != length || hdr.ulSizeUserMsg != payload))
      break;
    ++whole;
  }
  if (whole != count || in.gcount() != 0) {
    fprintf(stderr, "auditplugin: %s holds %llu whole records of %llu bytes, not %llu\n", path.c_str(),
            static_cast<unsigned long long>(whole), static_cast<unsigned long long>(length),
            static_cast<unsigned long long>(count));
    exit(1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds per record of body(fd) over count records, on a new file at
// path open for reading and writing (with O_APPEND when append).
double CallsPerRecord(const std::string& path, bool append, int count, const std::function<bool(int)>& body) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0600);
  if (fd < 0) exit(1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!body(fd)) {
      fprintf(stderr, "auditplugin: a system call failed on %s\n", path.c_str());
      exit(1);
    }
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return micros / count;
}

// What the system calls of a 1 KiB record cost alone, as ratios to a bare
// write of it (the median of three rounds); the microseconds per record of
// the plug-in's calls.
double PrintCallFloor(const std::string& path, int count) {
  const std::vector<unsigned char> record(kRecordHead + 1024, 'x');
  const ssize_t n = static_cast<ssize_t>(record.size());
  struct stat st;
  std::vector<double> looked, locked, plugins, pluginMicros;
  std::vector<unsigned char> around(36 + record.size());  // the plug-in's read-back
  for (int round = 0; round < 3; ++round) {
    const double bare = CallsPerRecord(path, true, count, [&](int fd) { return write(fd, record.data(), n) == n; });
    looked.push_back(CallsPerRecord(path, false, count, [&](int fd) {
                       return stat(path.c_str(), &st) == 0 && pwrite(fd, record.data(), n, st.st_size) == n;
                     }) / bare);
    const double lockedOnce = CallsPerRecord(path, false, count, [&](int fd) {
      const bool wrote = flock(fd, LOCK_EX | LOCK_NB) == 0 && stat(path.c_str(), &st) == 0 &&
                         pwrite(fd, record.data(), n, st.st_size) == n;
      return flock(fd, LOCK_UN) == 0 && wrote;
    });
    locked.push_back(lockedOnce / bare);
    const double pluginOnce = CallsPerRecord(path, true, count, [&](int fd) {
      off_t end = -1;
      const bool wrote = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && write(fd, record.data(), n) == n &&
                         (end = lseek(fd, 0, SEEK_CUR)) >= n &&
                         pread(fd, around.data(), around.size(), end - n >= 36 ? end - n - 36 : 0) >= 0 &&
                         fstat(fd, &st) == 0;
      return flock(fd, LOCK_UN) == 0 && wrote;
    });
    plugins.push_back(pluginOnce / bare);
    pluginMicros.push_back(pluginOnce);
  }
  printf("system calls alone, 1 KiB, to a bare write: look + write %.2f; lock + look + write + unlock %.2f; "
         "the plug-in's (lock + look + write + position + read + look + unlock) %.2f\n",
         Median(looked), Median(locked), Median(plugins));
  return Median(pluginMicros);
}

// How evenly the lock serves n processes that each append 1 KiB records
// for the same time: each counts its records and its longest one.
struct Turns {
  double unevenness;  // most records of one process / fewest
  double longestMs;   // the longest one record took
};

Turns TakeTurns(int n, const std::function<void(int64_t deadline, uint64_t* records, double* longestMs)>& body) {
  int results[2];
  if (pipe(results) != 0) exit(1);
  const int64_t deadline =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() +
      2'000'000'000;
  Timed(n, [&] {
    uint64_t records = 0;
    double longest = 0;
    body(deadline, &records, &longest);
    const double said[2] = {double(records), longest};
    if (write(results[1], said, sizeof said) != ssize_t(sizeof said)) _exit(4);
  });
  close(results[1]);
  double fewest = 1e300, most = 0, longest = 0;
  double said[2];
  while (read(results[0], said, sizeof said) == ssize_t(sizeof said)) {
    fewest = std::min(fewest, said[0]);
    most = std::max(most, said[0]);
    longest = std::max(longest, said[1]);
  }
  close(results[0]);
  return {fewest > 0 ? most / fewest : 1e300, longest};
}

// Calls append until the deadline (steady clock, ns), timing each call.
void Until(int64_t deadline, uint64_t* records, double* longestMs, const std::function<bool()>& append) {
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    if (start.time_since_epoch() >= std::chrono::nanoseconds(deadline)) return;
    if (!append()) _exit(3);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    *longestMs = std::max(*longestMs, took.count());
    ++*records;
  }
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[messages per process, at least 80, default 20000]",
                           "The file audit plug-in against a bare append, in 1 and 8 processes.");
  const int messages =
      static_cast<int>(arguments.Number("messages per process", 20000, 80, 100000000));
  arguments.End();
  const TempFolder temp("/tmp", "auditplugin");
  if (temp.path().empty()) return 1;
  const std::string& folder = temp.path();
  const std::string log = folder + "/bench.log";
  const std::string bare = folder + "/bare.log";
  std::ofstream(folder + "/directory.ldif")
      << "version: 1\n\ndn: dc=Vesk,o=Bench\ndc: Vesk\n\n"
         "dn: dc=BusinessElement,dc=Vesk,o=Bench\ndc: BusinessElement\n\n"
         "dn: dc=Audit,dc=Vesk,o=Bench\ndc: Audit\n\n"
         "dn: cn=BENCH,dc=BusinessElement,dc=Vesk,o=Bench\ncn: BENCH\naudit: ALL\n"
         "primaryLogFile: " << log << "\n\n"
         "dn: cn=ALL,dc=Audit,dc=Vesk,o=Bench\ncn: ALL\naudit: 1\nlogPuts: 1\nlogGets: 1\n"
         "replay: 0\nbytesToLog: -1\n";
  setenv("WYDDIRURL", ("FILE://" + folder + "/directory.ldif").c_str(), 1);

  void* library = dlopen(ZEBUILSF_PATH, RTLD_NOW | RTLD_LOCAL);
  auto entry = library != nullptr
                   ? reinterpret_cast<WYDEXITENTRY>(dlsym(library, WYD_EXIT_ENTRY_NAME))
                   : nullptr;
  void* found = nullptr;
  if (entry == nullptr || entry(&found) != 1) {
    fprintf(stderr, "auditplugin: cannot load %s\n", ZEBUILSF_PATH);
    return 1;
  }
  const auto* plugin =
      static_cast<const WYDSERVFUNCS*>(static_cast<const WYDEXITDEF*>(found)->Functions);

  const Case cases[] = {{0, 1, messages},     {1024, 1, messages},     {65536, 1, messages / 10},
                        {0, 8, messages / 8}, {1024, 8, messages / 8}, {65536, 8, messages / 80}};
  double lastRatio = 0, lastPluginMicros = 0;
  printf("%-8s %-9s %14s %14s %8s %14s %14s %8s\n", "payload", "processes", "plug-in rec/s", "bare rec/s",
         "ratio", "plug-in CPU us", "bare CPU us", "ratio");
  for (const Case& c : cases) {
    std::vector<double> plugged, bared, pluggedCpu, baredCpu;
    for (int run = 0; run < 3; ++run) {
      std::filesystem::remove(log);
      std::filesystem::remove(bare);
      const Timing p = Timed(c.processes, [&] { PlugInWriter(plugin, c.payload, c.messages); });
      const Timing b = Timed(c.processes, [&] { BareWriter(bare, c.payload, c.messages); });
      const uint64_t records = uint64_t(c.processes) * c.messages;
      CheckRecords(log, records, c.payload, true);
      CheckRecords(bare, records, c.payload, false);
      plugged.push_back(p.seconds);
      pluggedCpu.push_back(p.cpuSeconds);
      bared.push_back(b.seconds);
      baredCpu.push_back(b.cpuSeconds);
    }
    const double total = double(c.processes) * c.messages;
    const double pluginRate = total / Median(plugged);
    const double bareRate = total / Median(bared);
    const double ratio = bareRate / pluginRate;
    const double pluginCpu = Median(pluggedCpu) * 1e6 / total;
    const double bareCpu = Median(baredCpu) * 1e6 / total;
    printf("%-8u %-9d %14.0f %14.0f %8.2f %14.2f %14.2f %8.2f\n", c.payload, c.processes, pluginRate, bareRate,
           ratio, pluginCpu, bareCpu, pluginCpu / bareCpu);
    if (c.payload == 1024 && c.processes == 1) {
      lastRatio = ratio;
      lastPluginMicros = Median(plugged) * 1e6 / total;
    }
  }
  const double pluginCalls = PrintCallFloor(bare, messages);
  printf("plug-in / its system calls alone (lock + look + write + position + read + look + unlock), 1 KiB, one "
         "process: %.2f\n",
         lastPluginMicros / pluginCalls);
  printf("%-9s %22s %22s %22s %22s\n", "processes", "plug-in most/fewest", "plug-in longest ms",
         "blocking flock most/fewest", "blocking flock longest ms");
  for (int n : {8, 16}) {
    std::filesystem::remove(log);
    std::filesystem::remove(bare);
    const Turns plugged = TakeTurns(n, [&](int64_t deadline, uint64_t* records, double* longest) {
      PlugInProcess process(plugin, 1024);
      Until(deadline, records, longest, [&] { return process.Send(); });
    });
    const Turns blocking = TakeTurns(n, [&](int64_t deadline, uint64_t* records, double* longest) {
      const int fd = open(bare.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      const std::vector<unsigned char> record(kRecordHead + 1024, 'x');
      Until(deadline, records, longest, [&] {
        const bool wrote = flock(fd, LOCK_EX) == 0 && write(fd, record.data(), record.size()) == ssize_t(record.size());
        return flock(fd, LOCK_UN) == 0 && wrote;
      });
    });
    printf("%-9d %22.2f %22.1f %22.2f %22.1f\n", n, plugged.unevenness, plugged.longestMs, blocking.unevenness,
           blocking.longestMs);
  }
  printf("bare / plug-in for 1 KiB in one process (lower is better, 1.0 = as fast as a bare write): %.2f\n",
         lastRatio);
  return 0;
}
