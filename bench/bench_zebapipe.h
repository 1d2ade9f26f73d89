// A running zebapipe for the benchmarks of the agent's real path, and the
// programs (platform processes, jolctl, the forwarding zebapipe) that a
// benchmark starts with its environment: a temporary home with a copy of
// the example directory, the caller's key-file prefix (ZEB_KEYFILEPREFIX)
// or else "zebbench", the agent's CPU time and resident size from /proc.
// SIGINT or SIGTERM ends the programs and removes the home.
// Needs the compile definitions ZEBAPIPE_PATH, JOLCTL_PATH and
// EXAMPLE_DIRECTORY.
#ifndef ZEB_BENCH_BENCH_ZEBAPIPE_H_
#define ZEB_BENCH_BENCH_ZEBAPIPE_H_

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "testkit/interrupt_cleanup.h"
#include "testkit/temp_folder.h"

extern char** environ;

// A program started with its standard input and output as pipes (and
// keepFd, when given, inherited).
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          int keepFd = -1) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) BenchFail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
    std::vector<std::string> args = argv, envText = env;
    std::vector<char*> argp, envp;
    for (std::string& a : args) argp.push_back(a.data());
    for (std::string& e : envText) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
      BenchFail("posix_spawn");
    end_.emplace([this] { EndChild(pid_); });
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Program() {
    if (in_ >= 0) close(in_);
    close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Sends a command and returns its reply line.
  std::string Call(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  // Sends a command; its reply is read later.
  void Send(const std::string& line) {
    std::string text = line + "\n";
    WriteAll(in_, text.data(), text.size());
  }
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // The lines of the output up to its end.
  std::vector<std::string> ReadAllLines() {
    std::vector<std::string> lines;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  pid_t Pid() const { return pid_; }
  int Wait() {
    close(in_);
    in_ = -1;
    end_.reset();  // it ends of itself now
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<CleanUpOnInterrupt> end_;  // once it runs
};

// This process's environment with settings laid over it.
inline std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string item = *e;
    std::string name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const std::string& s : settings) replaced = replaced || s.rfind(name + "=", 0) == 0;
    if (!replaced && name != "FEP_TRACE") env.push_back(item);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// The key-file prefix of the benchmark's processes: the caller's, else one
// of the benchmarks' own (whose start-up removes what an earlier run that
// failed left behind).
inline std::string BenchKeyFilePrefix() {
  const char* prefix = getenv("ZEB_KEYFILEPREFIX");
  return prefix != nullptr ? prefix : "zebbench";
}

// The sum of count(thread folder) over every thread of process pid now
// alive ("/proc/PID/task/TID").
template <class Count>
int64_t SumOverThreads(pid_t pid, const Count& count) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  int64_t sum = 0;
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') sum += count(tasks + "/" + entry->d_name);
  }
  closedir(folder);
  return sum;
}

// The CPU time of every thread of process pid now alive, in nanoseconds.
// (/proc/PID/stat counts in clock ticks, too coarse for runs of seconds.)
inline int64_t ThreadsCpuNs(pid_t pid) {
  return SumOverThreads(pid, [](const std::string& thread) {
    std::ifstream stat(thread + "/schedstat");
    int64_t onCpu = 0;
    return stat >> onCpu ? onCpu : int64_t{0};
  });
}

// A number field of a /proc status file (VmRSS in kB, a count of context
// switches), 0 when not found.
inline long StatusField(const std::string& path, const std::string& field) {
  std::ifstream status(path);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

inline long StatusKiB(pid_t pid, const std::string& field) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", field);
}

// The context switches (voluntary: the thread waited; involuntary: it was
// preempted) of one thread's status file.
inline long ContextSwitches(const std::string& statusPath) {
  return StatusField(statusPath, "voluntary_ctxt_switches") +
         StatusField(statusPath, "nonvoluntary_ctxt_switches");
}

// The context switches of every thread of process pid now alive.
inline long ThreadsContextSwitches(pid_t pid) {
  return static_cast<long>(SumOverThreads(
      pid, [](const std::string& thread) { return int64_t{ContextSwitches(thread + "/status")}; }));
}

// The agent, from its start (its initialisation complete and its control
// channel answering) to its forwarded SHUTDOWN; a benchmark that fails ends
// it with SIGTERM, which it answers with a clean shutdown.
class Agent {
 public:
  Agent() {
    static bool endsAtExit = false;
    if (!endsAtExit) endsAtExit = std::atexit(EndRunning) == 0;
    if (home_.path().empty()) BenchFail("mkdtemp");
    const std::string& home = home_.path();
    std::filesystem::create_directories(home + "/mgmt/bin");
    std::filesystem::create_directories(home + "/log");
    std::filesystem::copy_file(EXAMPLE_DIRECTORY, home + "/directory.ldif");
    env_ = Environment({"WYDDIRURL=FILE://" + home + "/directory.ldif",
                        "WYDNODENAME=EXAMPLENODE", "JOL_HOSTNAME=examplenode.example.lan",
                        "ZEB_KEYFILEPREFIX=" + BenchKeyFilePrefix(),
                        "BRUMEL_VESK_HOME=" + home, "QNUVO_LOG_PATH=" + home + "/log",
                        "NVO_INTERFACES=lo", "NVO_NAMES=off", "HXV_ADDRESS=127.0.0.1"});
    agent_ = std::make_unique<Program>(std::vector<std::string>{ZEBAPIPE_PATH}, env_);
    running = this;
    for (int i = 0; i < 600 && !Ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Ready()) BenchFail("zebapipe did not complete its initialisation");
  }
  ~Agent() {
    Program forward({ZEBAPIPE_PATH, "SHUTDOWN"}, env_);
    forward.Wait();
    agent_->Wait();
    running = nullptr;
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const std::vector<std::string>& Env() const { return env_; }
  pid_t Pid() const { return agent_->Pid(); }
  // The output lines of jolctl with args, against this agent; its exit
  // value in *status.
  std::vector<std::string> Control(const std::vector<std::string>& args, int* status = nullptr) const {
    std::vector<std::string> argv = {JOLCTL_PATH, "-a", "zebapipe"};
    argv.insert(argv.end(), args.begin(), args.end());
    Program jolctl(argv, env_);
    std::vector<std::string> lines = jolctl.ReadAllLines();
    const int exited = jolctl.Wait();
    if (status != nullptr) *status = exited;
    return lines;
  }

  // The requests and responses that the agent's TFCCNTS counts for element
  // (of all its processes, in the current interval and its history).
  uint64_t PerformanceRecords(const std::string& element) const {
    std::vector<std::string> lines = Control({"get", "TFCCNTS"});
    if (lines.empty()) return 0;
    std::vector<std::string> names;
    std::istringstream header(lines[0]);
    for (std::string name; std::getline(header, name, '\t');) names.push_back(name);
    uint64_t count = 0;
    for (size_t l = 1; l < lines.size(); ++l) {
      std::istringstream fields(lines[l]);
      std::string value, rowElement, service, flow;
      uint64_t sum = 0;
      for (const std::string& name : names) {
        std::getline(fields, value, '\t');
        if (name == "buselmt") rowElement = value;
        else if (name == "busservc") service = value;
        else if (name == "busflow") flow = value;
        else if (name == "reqcount" || name == "rspcount" || name == "hreqcount" || name == "hrspcount")
          sum += strtoull(value.c_str(), nullptr, 10);
      }
      if (rowElement == element && service == "Total" && flow == "Total") count += sum;
    }
    return count;
  }
  // Waits until TFCCNTS counts expected records of element more than
  // before, or the count has stood still for two seconds (the rest was
  // lost); returns the records counted since before, and the counts taken
  // in *counts. everyCheck, when given, runs every 200 ms meanwhile.
  uint64_t WaitForPerformanceRecords(const std::string& element, uint64_t before, uint64_t expected,
                                     int* counts = nullptr,
                                     const std::function<void()>& everyCheck = {}) const {
    auto lastChange = std::chrono::steady_clock::now();
    auto nextCheck = lastChange + kCheckPeriod;
    uint64_t seen = 0;
    for (int taken = 1;; ++taken) {
      const uint64_t counted = PerformanceRecords(element) - before;
      if (counts != nullptr) *counts = taken;
      const auto now = std::chrono::steady_clock::now();
      if (counted >= expected) return counted;
      if (everyCheck && now >= nextCheck) {
        everyCheck();
        nextCheck = now + kCheckPeriod;
      }
      if (counted != seen) {
        seen = counted;
        lastChange = now;
      } else if (now - lastChange > std::chrono::seconds(2)) {
        return counted;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  static constexpr std::chrono::milliseconds kCheckPeriod{200};

  static void EndRunning() {
    if (running == nullptr) return;
    kill(running->Pid(), SIGTERM);
    running->agent_->Wait();
    std::filesystem::remove_all(running->home_.path());
  }
  static inline Agent* running = nullptr;

  bool Ready() const {
    std::ifstream log(home_ / "log/zebapipe.log");
    std::stringstream text;
    text << log.rdbuf();
    if (text.str().find("Initialization Complete") == std::string::npos) return false;
    int status = -1;
    Control({"identity"}, &status);
    return status == 0;
  }
  TempFolder home_{"/tmp", "zebbench"};  // before the agent: removed once it has ended
  std::vector<std::string> env_;
  std::unique_ptr<Program> agent_;
};

#endif  // ZEB_BENCH_BENCH_ZEBAPIPE_H_
