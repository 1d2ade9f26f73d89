// A sandbox for real-process tests of the test agent: a temporary folder
// that serves as BRUMEL_VESK_HOME (with mgmt/bin), QNUVO_LOG_PATH (log/) and
// the agent's output folder (out/), and a key-file prefix of its own. It
// starts the test agent with that environment, waits for what the agent
// writes, and checks that no key file or semaphore set is left behind.
#ifndef ZEB_TESTS_STARTUP_AGENT_SANDBOX_H_
#define ZEB_TESTS_STARTUP_AGENT_SANDBOX_H_

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/startup/temp_folder.h"

class AgentSandbox {
 public:
  AgentSandbox() {
    static std::atomic<int> sandboxes{0};
    prefix_ = "st" + std::to_string(getpid()) + "_" + std::to_string(++sandboxes);
    std::filesystem::create_directories(folder_ / "mgmt/bin");
    std::filesystem::create_directories(folder_ / "log");
    std::filesystem::create_directories(folder_ / "out");
    settings_ = {{"ZEB_KEYFILEPREFIX", prefix_},
                 {"BRUMEL_VESK_HOME", folder_.path()},
                 {"QNUVO_LOG_PATH", folder_ / "log"},
                 {"TEST_AGENT_OUTPUT", folder_ / "out"},
                 {"JOL_HOSTNAME", "testhost"},
                 {"JOL_TIME_SCALE", "1000"}};
  }

  // Ends agents still running and removes what they left.
  ~AgentSandbox() {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int id : SetsOfKeyFiles()) semctl(id, 0, IPC_RMID);
    for (const std::string& file : KeyFiles()) unlink(file.c_str());
  }

  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;

  const TempFolder& folder() const { return folder_; }
  const std::string& prefix() const { return prefix_; }

  // Environment of the following starts; an empty value unsets the variable.
  void Set(const std::string& name, const std::string& value) { settings_[name] = value; }

  // Starts the test agent with args after argv[0] (program: its path, e.g. a
  // link with another name). Its standard output and error go to a file
  // that Output(pid) reads.
  pid_t Start(const std::vector<std::string>& args, const std::string& program = TEST_AGENT_PATH) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string item = *entry;
      std::string name = item.substr(0, item.find('='));
      if (settings_.count(name) == 0 && name != "FEP_TRACE" && name != "ZEBDELAY")
        environment.push_back(item);
    }
    for (const auto& [name, value] : settings_) {
      if (!value.empty()) environment.push_back(name + "=" + value);
    }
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
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    outputs_[pid] = output;
    running_.insert(pid);
    return pid;
  }

  // The exit value of pid, or 128 + the signal that ended it.
  int Wait(pid_t pid) {
    Reap(pid, 0);
    return exits_.at(pid);
  }

  // True while pid runs.
  bool Running(pid_t pid) { return !Reap(pid, WNOHANG); }

  // Runs the test agent to its end; returns its exit value, its output in
  // output when given.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr,
          const std::string& program = TEST_AGENT_PATH) {
    pid_t pid = Start(args, program);
    int result = Wait(pid);
    if (output != nullptr) *output = Output(pid);
    return result;
  }

  // True once pid has ended; its exit value is then kept.
  bool Reap(pid_t pid, int options) {
    if (exits_.count(pid) != 0) return true;
    int status = 0;
    if (waitpid(pid, &status, options) != pid) return false;
    running_.erase(pid);
    exits_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  std::string Output(pid_t pid) const { return ReadFile(outputs_.at(pid)); }
  std::string Out(const char* name) const { return ReadFile(folder_ / ("out/" + std::string(name))); }
  std::string Log(const char* name) const { return ReadFile(folder_ / ("log/" + std::string(name))); }

  // Waits until condition holds, for at most half a minute.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits until the agent pid has run its loader (and forgets the sign).
  bool WaitReady(pid_t pid) {
    const std::string ready = folder_ / "out/ready";
    bool ok = WaitFor([&] { return std::filesystem::exists(ready) || !Running(pid); });
    ok = ok && std::filesystem::exists(ready);
    readyLine_ = ReadFile(ready);
    std::filesystem::remove(ready);
    RememberSets();
    return ok;
  }
  const std::string& ReadyLine() const { return readyLine_; }

  // Forwards args to the running agent; returns the forwarder's exit value.
  int Forward(const std::vector<std::string>& args, std::string* output = nullptr) {
    return Run(args, output);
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

  // Notes the semaphore sets of the key files that exist now. Ids, unlike
  // keys, are not soon given to another set once removed.
  void RememberSets() {
    for (int id : SetsOfKeyFiles()) sets_.insert(id);
  }

  // True when no key file of the prefix exists and no remembered semaphore
  // set is left.
  bool NothingLeft() const {
    if (!KeyFiles().empty()) return false;
    struct semid_ds info;
    for (int id : sets_) {
      if (semctl(id, 0, IPC_STAT, &info) == 0) return false;
    }
    return true;
  }

 private:
  std::vector<int> SetsOfKeyFiles() const {
    std::vector<int> ids;
    for (const std::string& file : KeyFiles()) {
      key_t key = ftok(file.c_str(), 0x52);
      int id = key != -1 ? semget(key, 0, 0) : -1;
      if (id >= 0) ids.push_back(id);
    }
    return ids;
  }

  TempFolder folder_;
  std::string prefix_;
  std::map<std::string, std::string> settings_;
  std::map<pid_t, std::string> outputs_;
  std::set<pid_t> running_;
  std::map<pid_t, int> exits_;
  std::set<int> sets_;
  std::string readyLine_;
  int runs_ = 0;
};

#endif  // ZEB_TESTS_STARTUP_AGENT_SANDBOX_H_
