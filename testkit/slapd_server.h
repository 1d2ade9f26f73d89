// A private slapd for one test, started and stopped through scripts/slapd
// (see that script for its options), also when SIGINT or SIGTERM ends the
// program; and a helper that runs a command such as ldapsearch and
// collects what it prints.
//
// The test's CMakeLists passes the source folder as ZEB_SOURCE_DIR.
#ifndef ZEB_TESTKIT_SLAPD_SERVER_H_
#define ZEB_TESTKIT_SLAPD_SERVER_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/interrupt_cleanup.h"
#include "testkit/stopped_process.h"

extern char** environ;

struct CommandResult {
  int status = -1;     // exit value; -1 when it could not run or was killed
  std::string output;  // standard output and standard error together
};

// How long RunCommand lets a command run: a guard against a hang, never a
// measure.
inline constexpr std::chrono::seconds kCommandLimit{120};

// Runs argv[0] (looked up in PATH) with argv and waits for it. A command
// still running after kCommandLimit is killed: its status is then -1 and
// its output ends with a line that says so.
inline CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> text = argv;
  std::vector<char*> args;
  for (std::string& arg : text) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 deadline - std::chrono::steady_clock::now())
          .count();
    };
    for (bool open = true; open && left() > 0;) {
      pollfd ready = {out[0], POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left(), 0)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0)
        result.output.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        open = false;
    }
    int status = 0;
    bool ended = false;
    for (;;) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (ended || left() <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      result.output += "\n" + argv[0] + " still ran after " +
                       std::to_string(kCommandLimit.count()) + " s and was killed\n";
    }
  }
  close(out[0]);
  return result;
}

class SlapdServer {
 public:
  static std::string Script() { return std::string(ZEB_SOURCE_DIR) + "/scripts/slapd"; }

  SlapdServer() = default;
  ~SlapdServer() { Stop(); }
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Starts a server whose files live in folder, with the script's start
  // options. False on failure, with the script's words in error().
  bool Start(const std::string& folder, const std::vector<std::string>& options) {
    const CleanUpOnInterrupt::Making making;
    folder_ = folder;
    std::vector<std::string> argv = {Script(), "start", folder};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!stop_) stop_.emplace([this] { Stop(); });
    return Run(argv);
  }

  // Stops the server and starts it again on the same port.
  bool Restart() {
    const CleanUpOnInterrupt::Making making;
    return Run({Script(), "restart", folder_});
  }

  void Stop() {
    if (!folder_.empty()) RunCommand({Script(), "stop", folder_});
  }

  // "ldap://127.0.0.1:<port>"; empty before a successful start.
  const std::string& url() const { return url_; }
  int port() const { return url_.empty() ? 0 : std::stoi(url_.substr(url_.rfind(':') + 1)); }
  // The running server's process id (from its pid file); 0 when none.
  pid_t pid() const {
    std::ifstream file(folder_ + "/slapd.pid");
    long id = 0;
    file >> id;
    return static_cast<pid_t>(id);
  }
  const std::string& error() const { return error_; }

  // Stops the server (SIGSTOP) and returns once it has stopped.
  bool Pause() const { return StopProcess(pid()); }

  void Resume() const {
    const pid_t server = pid();
    if (server > 0) kill(server, SIGCONT);
  }

 private:
  bool Run(const std::vector<std::string>& argv) {
    CommandResult result = RunCommand(argv);
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    if (result.status != 0) {
      error_ = result.output;
      return false;
    }
    url_ = result.output.substr(result.output.rfind('\n') + 1);
    return true;
  }

  std::string folder_;
  std::string url_;
  std::string error_;
  std::optional<CleanUpOnInterrupt> stop_;  // once a server may run
};

#endif  // ZEB_TESTKIT_SLAPD_SERVER_H_
