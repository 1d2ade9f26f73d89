// A child process driven line by line: its standard input and output are
// pipes to the test, its standard error goes to a file. The stand-in
// platform process and the exit library's test agent are driven this way.
// Every wait for such a process is bounded: one that does not answer
// within the bound of the test's group of cases (ReplyLimit), or does not
// end, fails the test with its name and is killed.
#ifndef ZEB_TESTS_SUPPORT_LINE_PROCESS_H_
#define ZEB_TESTS_SUPPORT_LINE_PROCESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testkit/wait_until.h"

extern char** environ;

// How long a program that a test starts may take to end once it is asked
// to, before the test takes it for hung: a guard against a hang that fails
// the test, never a measure.
inline constexpr std::chrono::seconds kProgramLimit{120};

// The time-out of the group of cases that the test program runs, as CTest
// applies it: ZEB_TEST_TIMEOUT seconds when the environment sets it, else
// the 300 s that zeb_add_tests gives a group.
inline std::chrono::seconds GroupBound() {
  const char* text = getenv("ZEB_TEST_TIMEOUT");
  char* end = nullptr;
  const long seconds = text != nullptr ? strtol(text, &end, 10) : 0;
  const bool given = text != nullptr && *text != '\0' && *end == '\0' && seconds > 0;
  return std::chrono::seconds(given ? seconds : 300);
}

// How long one answer of a program that a test drives may keep the test
// waiting before the test takes the program for hung: the group's bound
// less a tenth, which is left to report the program by name before the
// group is ended. An answer that a loaded machine delays is waited for as
// long as the group may run: a guard against a hang, never a measure.
inline std::chrono::milliseconds ReplyLimit() {
  const std::chrono::milliseconds bound = GroupBound();
  return bound - bound / 10;
}

// argv as one line, for messages.
inline std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  return line;
}

// Waits for the child pid to end, for at most limit. Its exit value, or 128
// + the signal that ended it; a child still running then is killed, the
// test fails naming it (what), and -1 is returned.
inline int WaitForChild(pid_t pid, const std::string& what,
                        std::chrono::seconds limit = kProgramLimit) {
  int status = 0;
  pid_t ended = 0;
  const bool done = WaitUntil(
      [&] {
        ended = waitpid(pid, &status, WNOHANG);
        return ended != 0 && !(ended < 0 && errno == EINTR);
      },
      limit);
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << what << " (process " << pid << ") still ran after " << limit.count()
                  << " s and was killed";
    return -1;
  }
  if (ended != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The test's own environment with settings laid over it. Inherited
// variables named in settings, or for which dropped(name) holds, are left
// out; a setting with an empty value unsets its variable.
inline std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::string>& settings,
    const std::function<bool(const std::string&)>& dropped = nullptr) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    if (settings.count(name) == 0 && !(dropped && dropped(name))) environment.push_back(item);
  }
  for (const auto& [name, value] : settings)
    if (!value.empty()) environment.push_back(name + "=" + value);
  return environment;
}

// The value of key=value in a reply line, "" when absent.
inline std::string ReplyValue(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return "";
}

class LineProcess {
 public:
  // Starts argv[0] with argv and environment (NAME=value items).
  LineProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const std::string& errorFile)
      : command_(CommandLine(argv)), errorFile_(errorFile) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argvText = argv;
    std::vector<std::string> envText = environment;
    std::vector<char*> args;
    std::vector<char*> envp;
    for (std::string& arg : argvText) args.push_back(arg.data());
    for (std::string& item : envText) envp.push_back(item.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  // End of input ends the process.
  ~LineProcess() {
    CloseInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) Wait();
  }

  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Sends one line; a process that has ended is a failure of the test,
  // not the end of the test program.
  void Send(const std::string& line) {
    std::string text = line + "\n";
    if (input_ < 0 || !WriteWithoutSigpipe(text)) ADD_FAILURE() << "cannot send: " << line;
  }

  // The next line of output; "" at its end, or when none came within
  // ReplyLimit (the test fails then, naming the process).
  std::string ReadLine() { return ReadLineBefore(std::chrono::steady_clock::now() + ReplyLimit()); }

  // Sends a command and returns its reply, the first line that starts with
  // the command's name ("" at the end of output, or when none came within
  // ReplyLimit). Error-report lines before it are kept for Errors(), other
  // lines for TakeLines().
  std::string Call(const std::string& line) {
    Send(line);
    std::string name = line.substr(0, line.find(' '));
    const auto deadline = std::chrono::steady_clock::now() + ReplyLimit();
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no reply to " << line << " from " << command_ << " within "
                      << Seconds(ReplyLimit()) << " s";
        return "";
      }
      std::string reply = ReadLineBefore(deadline);
      if (reply.empty()) return reply;
      if (IsError(reply)) continue;
      if (reply.rfind(name, 0) == 0) return reply;
      lines_.push_back(reply);
    }
  }

  // The next line that is not an error report; error reports before it are
  // kept for Errors(). "" when none came within ReplyLimit.
  std::string Reply() {
    const auto deadline = std::chrono::steady_clock::now() + ReplyLimit();
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "only error reports from " << command_ << " for "
                      << Seconds(ReplyLimit()) << " s";
        return "";
      }
      std::string reply = ReadLineBefore(deadline);
      if (!IsError(reply)) return reply;
    }
  }

  // What the process writes to its standard output until it closes it. One
  // that keeps it open longer than ReplyLimit fails the test and is killed.
  std::string ReadToEnd() {
    std::string text = std::exchange(pending_, "");
    const auto deadline = std::chrono::steady_clock::now() + ReplyLimit();
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready = {output_, POLLIN, 0};
      const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        ADD_FAILURE() << command_ << " (process " << pid_ << ") kept its output open for "
                      << Seconds(ReplyLimit()) << " s and was killed; it printed:\n" << text;
        Kill();
        return text;
      }
      char buffer[4096];
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<size_t>(n));
    }
  }

  const std::vector<std::string>& Errors() const { return errors_; }
  std::vector<std::string> TakeErrors() { return std::exchange(errors_, {}); }
  // Lines between the previous reply and the last one.
  std::vector<std::string> TakeLines() { return std::exchange(lines_, {}); }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  // The exit value, or 128 + the signal that ended the process; -1 when it
  // still ran after kProgramLimit (WaitForChild).
  int Wait() {
    if (pid_ <= 0) return status_;
    status_ = WaitForChild(pid_, command_);
    pid_ = -1;
    return status_;
  }

  // What the process wrote to standard error so far.
  std::string ErrorText() const {
    std::ifstream in(errorFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static double Seconds(std::chrono::milliseconds span) { return span.count() / 1000.0; }

  // The next line of output; "" at its end, or at deadline without one (the
  // test fails then, naming the process).
  std::string ReadLineBefore(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready = {output_, POLLIN, 0};
      const int polled =
          left.count() > 0
              ? poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)))
              : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled != 1) {
        ADD_FAILURE() << "no output for " << Seconds(ReplyLimit()) << " s from " << command_
                      << " (process " << pid_ << ")";
        return "";
      }
      char buffer[4096];
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Writes text whole to the input pipe with SIGPIPE blocked in this
  // thread; the signal that a write to an ended process raises is taken
  // back before the mask is restored.
  bool WriteWithoutSigpipe(const std::string& text) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(input_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < text.size() && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
      const timespec now = {0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done == text.size();
  }

  // Keeps line when it is an error report.
  bool IsError(const std::string& line) {
    if (line.rfind("error ", 0) != 0) return false;
    errors_.push_back(line);
    return true;
  }

  std::string command_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string errorFile_;
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
};

// Runs a program without input to its end: *output receives its standard
// output (ended by a newline), then its standard error (kept in errorFile).
// Returns its exit value, or 128 + the signal that ended it; -1 when it ran
// longer than kProgramLimit (the test fails then).
inline int RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, const std::string& errorFile,
                      std::string* output) {
  unlink(errorFile.c_str());
  LineProcess program(argv, environment, errorFile);
  program.CloseInput();
  *output = program.ReadToEnd();
  if (!output->empty() && output->back() != '\n') *output += '\n';
  int status = program.Wait();
  *output += program.ErrorText();
  return status;
}

#endif  // ZEB_TESTS_SUPPORT_LINE_PROCESS_H_
