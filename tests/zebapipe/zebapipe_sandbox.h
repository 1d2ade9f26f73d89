// A sandbox for tests of the real zebapipe: a temporary folder that serves as
// BRUMEL_VESK_HOME (control socket, forwarded-command file), QNUVO_LOG_PATH
// (framework log, trace files) and the home of a copy of the example
// directory; a key-file prefix of its own; a fast framework time scale. It
// runs zebapipe, jolctl and stand-in platform processes with that
// environment, and checks that no key file and no System V object of the
// sandbox is left behind.
#ifndef ZEB_TESTS_ZEBAPIPE_ZEBAPIPE_SANDBOX_H_
#define ZEB_TESTS_ZEBAPIPE_ZEBAPIPE_SANDBOX_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/startup/temp_folder.h"

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A stand-in platform process (tools/platform_process) that loads the exit
// library, driven line by line: each command gets one reply line.
class PlatformProcess {
 public:
  PlatformProcess(const std::vector<std::string>& environment, const std::string& errorFile) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argvText = {PLATFORM_PROCESS_PATH, ZEBSPIPE_PATH};
    std::vector<std::string> envText = environment;
    std::vector<char*> argv, envp;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    for (std::string& item : envText) envp.push_back(item.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err < 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
          dup2(err, STDERR_FILENO) < 0)
        _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~PlatformProcess() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Sends a command; returns its reply (the first line that starts with the
  // command's name), "" when the process ended or did not answer within a
  // minute. Error-report lines before the reply are skipped.
  std::string Call(const std::string& line) {
    std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    const std::string name = line.substr(0, line.find(' '));
    for (;;) {
      std::string reply = ReadLine();
      if (reply.empty() || reply.rfind(name, 0) == 0) return reply;
    }
  }

  // The next line of output; "" at its end or after a minute without one.
  std::string ReadLine() {
    for (;;) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready = {output_, POLLIN, 0};
      if (poll(&ready, 1, 60000) != 1) return "";
      char buffer[4096];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  void Kill() { kill(pid_, SIGKILL); }

  // The exit value, or 128 + the signal that ended it.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string pending_;
};

class ZebapipeSandbox {
 public:
  ZebapipeSandbox() {
    static std::atomic<int> sandboxes{0};
    prefix_ = "zp" + std::to_string(getpid()) + "_" + std::to_string(++sandboxes);
    std::filesystem::create_directories(folder_ / "mgmt/bin");
    std::filesystem::create_directories(folder_ / "log");
    std::filesystem::copy_file(EXAMPLE_DIRECTORY, folder_ / "directory.ldif");
    settings_ = {{"ZEB_KEYFILEPREFIX", prefix_},
                 {"BRUMEL_VESK_HOME", folder_.path()},
                 {"QNUVO_LOG_PATH", folder_ / "log"},
                 {"WYDDIRURL", "FILE://" + (folder_ / "directory.ldif")},
                 {"WYDNODENAME", "EXAMPLENODE"},
                 {"JOL_HOSTNAME", "examplenode.example.lan"},
                 {"JOL_TIME_SCALE", "1000"}};
  }

  // Ends processes still running and removes what they left.
  ~ZebapipeSandbox() {
    platforms_.clear();
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    NoteObjects();
    for (int id : semaphores_) semctl(id, 0, IPC_RMID);
    for (int id : segments_) shmctl(id, IPC_RMID, nullptr);
    for (const std::string& file : KeyFiles()) unlink(file.c_str());
  }

  ZebapipeSandbox(const ZebapipeSandbox&) = delete;
  ZebapipeSandbox& operator=(const ZebapipeSandbox&) = delete;

  const TempFolder& folder() const { return folder_; }
  const std::string& prefix() const { return prefix_; }

  // Environment of the following starts; an empty value unsets the variable.
  void Set(const std::string& name, const std::string& value) { settings_[name] = value; }

  // Starts program with args; its standard input comes from the file input
  // (none: /dev/null), its standard output and error go to a file that
  // Output(pid) reads.
  pid_t Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "/dev/null") {
    std::vector<std::string> environment = Environment();
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    for (std::string& item : environment) envp.push_back(item.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string output = folder_ / ("run" + std::to_string(++runs_) + ".out");
    pid_t pid = fork();
    if (pid == 0) {
      int in = open(input.c_str(), O_RDONLY);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
          dup2(out, STDERR_FILENO) < 0)
        _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    outputs_[pid] = output;
    running_.insert(pid);
    return pid;
  }

  pid_t StartAgent(const std::vector<std::string>& args = {}) { return Start(ZEBAPIPE_PATH, args); }

  // Starts a platform process for the named object (type business, bridge
  // or client) and waits until it has loaded the exit; null when it failed.
  PlatformProcess* StartPlatform(const std::string& type, const std::string& name) {
    const std::string errors = folder_ / ("platform" + std::to_string(platforms_.size()) + ".err");
    platforms_.push_back(std::make_unique<PlatformProcess>(Environment(), errors));
    PlatformProcess* platform = platforms_.back().get();
    if (platform->ReadLine().rfind("ready", 0) != 0) return nullptr;
    if (platform->Call("element " + type + " " + name) != "element") return nullptr;
    if (platform->Call("node EXAMPLENODE") != "node") return nullptr;
    return platform;
  }

  // Runs program to its end; returns its exit value, its output in output.
  int Run(const std::string& program, const std::vector<std::string>& args,
          std::string* output = nullptr) {
    pid_t pid = Start(program, args);
    int result = Wait(pid);
    if (output != nullptr) *output = Output(pid);
    return result;
  }

  // Forwards args to the running agent through a second zebapipe.
  int Forward(const std::vector<std::string>& args) { return Run(ZEBAPIPE_PATH, args); }

  // Sends one request to the agent's control channel; jolctl's exit value.
  int Jolctl(const std::vector<std::string>& request, std::string* output = nullptr) {
    std::vector<std::string> args = {"-a", "zebapipe"};
    args.insert(args.end(), request.begin(), request.end());
    return Run(JOLCTL_PATH, args, output);
  }

  // The exit value of pid, or 128 + the signal that ended it. Waits at most
  // two minutes; then the process is killed and -1 returned.
  int Wait(pid_t pid) {
    if (!WaitFor([&] { return Reap(pid); }, std::chrono::seconds(120))) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      running_.erase(pid);
      return -1;
    }
    return exits_.at(pid);
  }

  bool Running(pid_t pid) { return !Reap(pid); }

  std::string Output(pid_t pid) const { return ReadFile(outputs_.at(pid)); }
  std::string FrameworkLog() const { return ReadFile(folder_ / "log/zebapipe.log"); }

  // Waits until the framework log holds text at least count times.
  bool WaitForLog(const std::string& text, int count = 1) {
    return WaitFor([&] { return CountOf(FrameworkLog(), text) >= count; });
  }
  // Waits until the output of pid holds text at least count times.
  bool WaitForOutput(pid_t pid, const std::string& text, int count = 1) {
    return WaitFor([&] { return CountOf(Output(pid), text) >= count; });
  }
  // Starts the agent and waits for its initialisation to complete; then
  // notes its System V objects.
  pid_t StartServingAgent() {
    pid_t agent = StartAgent();
    if (!WaitForLog("Initialization Complete")) return -1;
    NoteObjects();
    return agent;
  }

  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The key files of the sandbox's prefix under /tmp.
  std::vector<std::string> KeyFiles() const {
    std::vector<std::string> files;
    if (DIR* dir = opendir("/tmp")) {
      while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind(prefix_ + "_", 0) == 0)
          files.push_back(std::string("/tmp/") + entry->d_name);
      }
      closedir(dir);
    }
    return files;
  }

  // Notes the semaphore sets and segments of the key files that exist now.
  // Ids, unlike keys, are not soon given to another object once removed.
  void NoteObjects() {
    for (const std::string& file : KeyFiles()) {
      key_t key = ftok(file.c_str(), 0x52);
      if (key == -1) continue;
      if (int id = semget(key, 0, 0); id >= 0) semaphores_.insert(id);
      if (int id = shmget(key, 0, 0); id >= 0) segments_.insert(id);
    }
  }
  size_t NotedObjects() const { return semaphores_.size() + segments_.size(); }

  // Empty when no key file of the prefix and no noted object is left; else
  // what is left.
  std::string Leftovers() const {
    std::string left;
    for (const std::string& file : KeyFiles()) left += "key file " + file + "\n";
    semid_ds set;
    for (int id : semaphores_)
      if (semctl(id, 0, IPC_STAT, &set) == 0) left += "semaphore set " + std::to_string(id) + "\n";
    shmid_ds segment;
    for (int id : segments_)
      if (shmctl(id, IPC_STAT, &segment) == 0) left += "segment " + std::to_string(id) + "\n";
    return left;
  }

 private:
  // The test's environment without the settings of the system, then the
  // sandbox's settings.
  std::vector<std::string> Environment() const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string item = *entry;
      std::string name = item.substr(0, item.find('='));
      if (settings_.count(name) == 0 && name != "FEP_TRACE" && name != "ZEBDELAY" &&
          name.rfind("ZEBAP", 0) != 0)
        environment.push_back(item);
    }
    for (const auto& [name, value] : settings_)
      if (!value.empty()) environment.push_back(name + "=" + value);
    return environment;
  }

  bool Reap(pid_t pid) {
    if (exits_.count(pid) != 0) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    running_.erase(pid);
    exits_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  TempFolder folder_;
  std::string prefix_;
  std::map<std::string, std::string> settings_;
  std::map<pid_t, std::string> outputs_;
  std::set<pid_t> running_;
  std::map<pid_t, int> exits_;
  std::set<int> semaphores_;
  std::set<int> segments_;
  std::vector<std::unique_ptr<PlatformProcess>> platforms_;
  int runs_ = 0;
};

#endif  // ZEB_TESTS_ZEBAPIPE_ZEBAPIPE_SANDBOX_H_
