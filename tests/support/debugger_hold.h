// A process held by a debugger, as gdb holds it when it attaches: a thread
// of the test seizes every thread of the process with ptrace and interrupts
// it, so that the process shows state t (tracing stop) and runs no code
// until the hold ends, when the thread detaches and the process runs on.
// The process must be a child of the test (a parent may trace its child
// where ptrace is restricted to descendants).
#ifndef ZEB_TESTS_SUPPORT_DEBUGGER_HOLD_H_
#define ZEB_TESTS_SUPPORT_DEBUGGER_HOLD_H_

#include <pthread.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

class DebuggerHold {
 public:
  // The name that the holding thread goes by, as a debugger's program name.
  static constexpr char kName[] = "debugger";

  // Holds process pid; held() tells whether every thread of it stopped.
  explicit DebuggerHold(pid_t pid) : thread_([this, pid] { Hold(pid); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::kTaking; });
  }
  // Lets the process run on.
  ~DebuggerHold() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  DebuggerHold(const DebuggerHold&) = delete;
  DebuggerHold& operator=(const DebuggerHold&) = delete;

  bool held() const { return state_ == State::kHeld; }
  // Why the process could not be held.
  const std::string& error() const { return error_; }
  // The holding thread, as the held process's TracerPid names it.
  pid_t tracer() const { return tracer_; }

 private:
  enum class State { kTaking, kHeld, kFailed };

  // Seizes and interrupts the threads of pid, again until a pass finds no
  // new one (a thread may start another meanwhile); waits for the release;
  // detaches them.
  void Hold(pid_t pid) {
    pthread_setname_np(pthread_self(), kName);
    tracer_ = static_cast<pid_t>(syscall(SYS_gettid));
    std::set<pid_t> seized;
    std::string failed;
    for (bool more = true; more && failed.empty();) {
      more = false;
      std::error_code listed;
      for (const auto& task : std::filesystem::directory_iterator(
               "/proc/" + std::to_string(pid) + "/task", listed)) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (seized.count(tid) != 0) continue;
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
          if (errno == ESRCH) continue;  // the thread has ended
          failed = "PTRACE_SEIZE of thread " + std::to_string(tid) + ": " + strerror(errno);
          break;
        }
        seized.insert(tid);
        int status = 0;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 ||
            waitpid(tid, &status, __WALL) != tid) {
          failed = "PTRACE_INTERRUPT of thread " + std::to_string(tid) + ": " + strerror(errno);
          break;
        }
        more = true;
      }
      if (listed) failed = "the threads of process " + std::to_string(pid) + ": " + listed.message();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      error_ = failed;
      state_ = failed.empty() ? State::kHeld : State::kFailed;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    for (pid_t tid : seized) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kTaking;
  bool released_ = false;
  std::string error_;
  pid_t tracer_ = 0;
  std::thread thread_;  // last: it starts once the rest is made
};

#endif  // ZEB_TESTS_SUPPORT_DEBUGGER_HOLD_H_
