// The processes of the append-step harness: a stand-in platform process
// driven line by line (as LineProcess drives one, but every wait takes a
// bound of the caller's and ends without failing the test, since a table
// cell says what happened; and its output can be waited for beside the
// shim's socket), and the test's end of the socket to append_shim.c.
#ifndef ZEB_TESTS_AUDITSVC_STEP_PROCESS_H_
#define ZEB_TESTS_AUDITSVC_STEP_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace steps {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, for poll (0 when it has passed).
inline int LeftUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

class StepProcess {
 public:
  // Starts argv with environment; its standard error goes to errorFile.
  // handOver (when not -1) is open in the process as descriptor handOverAs.
  StepProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const std::string& errorFile, int handOver = -1, int handOverAs = -1) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (handOver >= 0) posix_spawn_file_actions_adddup2(&actions, handOver, handOverAs);
    // The harness's threads block SIGPIPE; the process starts with no signal blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> args = argv, envs = environment;
    std::vector<char*> argp, envp;
    for (std::string& arg : args) argp.push_back(arg.data());
    for (std::string& item : envs) envp.push_back(item.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~StepProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && Wait(Millis(10000)) < 0) Wait(Millis(10000));
    if (output_ >= 0) close(output_);
  }

  StepProcess(const StepProcess&) = delete;
  StepProcess& operator=(const StepProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  int outputFd() const { return output_; }

  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
      const ssize_t n = write(input_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return done == text.size();
  }

  // Whether a whole line other than an error report has come (reading
  // what is there without waiting; error reports are kept for TakeErrors).
  bool AnswerReady() {
    ReadSome(0);
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      if (pending_.rfind("error ", 0) != 0) return true;
      errors_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return false;
  }

  // The next line that is no error report ("error ..." lines are kept for
  // TakeErrors); nothing at the end of output or once limit has passed.
  std::optional<std::string> Reply(Millis limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.rfind("error ", 0) == 0) {
          errors_.push_back(line);
          continue;
        }
        return line;
      }
      const Got got = ReadSome(LeftUntil(deadline));
      if (got == Got::kEnd || (got == Got::kNothing && Clock::now() >= deadline)) return std::nullopt;
    }
  }

  std::optional<std::string> Call(const std::string& line, Millis limit) {
    if (!Send(line)) return std::nullopt;
    return Reply(limit);
  }

  std::vector<std::string> TakeErrors() { return std::exchange(errors_, {}); }

  // Closes the input, and reads the output to its end; nothing when it is
  // still open once limit has passed.
  std::optional<std::string> ReadToEnd(Millis limit) {
    CloseInput();
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const Got got = ReadSome(LeftUntil(deadline));
      if (got == Got::kEnd) return std::exchange(pending_, "");
      if (got == Got::kNothing && Clock::now() >= deadline) return std::nullopt;
    }
  }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  // Closes the input and waits for the end: the exit value, or 128 + the
  // signal that ended it; -1 when it ran on past limit (it is then killed).
  int Wait(Millis limit) {
    CloseInput();
    if (pid_ <= 0) return status_;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) break;
      if (ended < 0 && errno != EINTR) {
        pid_ = -1;
        return status_ = -1;
      }
      if (Clock::now() > deadline) {
        Kill();
        return -1;
      }
      usleep(2000);
    }
    pid_ = -1;
    return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  enum class Got { kData, kNothing, kEnd };

  // Reads what the output holds, waiting up to wait ms for it.
  Got ReadSome(int wait) {
    if (output_ < 0) return Got::kEnd;
    pollfd ready = {output_, POLLIN, 0};
    const int polled = poll(&ready, 1, wait);
    if (polled < 0 && errno == EINTR) return Got::kData;
    if (polled <= 0) return polled == 0 ? Got::kNothing : Got::kEnd;
    char buffer[4096];
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return Got::kData;
    if (n <= 0) return Got::kEnd;
    pending_.append(buffer, size_t(n));
    return Got::kData;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string pending_;
  std::vector<std::string> errors_;
};

// The test's end of the socket to the shim in a writer; the other end is
// handed to the writer as it starts.
class ShimSocket {
 public:
  ShimSocket() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    fd_ = pair[0];
    peer_ = pair[1];
  }
  ~ShimSocket() {
    if (fd_ >= 0) close(fd_);
    ClosePeer();
  }
  ShimSocket(const ShimSocket&) = delete;
  ShimSocket& operator=(const ShimSocket&) = delete;

  int fd() const { return fd_; }
  int peer() const { return peer_; }
  // Once the writer has its end.
  void ClosePeer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }

  // The next message; nothing once limit has passed.
  std::optional<std::string> Receive(Millis limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      char text[256];
      const ssize_t n = recv(fd_, text, sizeof text, MSG_DONTWAIT);
      if (n > 0) return std::string(text, size_t(n));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return std::nullopt;
      pollfd ready = {fd_, POLLIN, 0};
      if (poll(&ready, 1, LeftUntil(deadline)) == 0) return std::nullopt;
    }
  }

  // Drops the messages that wait.
  void Drain() {
    while (Receive(Millis(0))) {
    }
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
};

}  // namespace steps

#endif  // ZEB_TESTS_AUDITSVC_STEP_PROCESS_H_
