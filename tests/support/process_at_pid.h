// A process that takes the pid of one that has ended, as any program of the
// host may do at any moment: clone3 with set_tid where this user may choose
// a pid (root), else forks until the pid comes round. The process runs
// /bin/sleep in a folder of the test's choosing until it is ended.
#ifndef ZEB_TESTS_SUPPORT_PROCESS_AT_PID_H_
#define ZEB_TESTS_SUPPORT_PROCESS_AT_PID_H_

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

class ProcessAtPid {
 public:
  // Starts the process at pid wanted, whose previous process the test has
  // reaped; Pid() is -1 when no process could be started there. Nothing is
  // started for a wanted pid of 0.
  explicit ProcessAtPid(pid_t wanted, const char* folder = "/") : folder_(folder) {
    if (wanted <= 0) return;
    AwaitNextTick();
    pid_ = StartWithSetTid(wanted);
    if (pid_ < 0) pid_ = ForkUntil(wanted);
  }
  ~ProcessAtPid() { End(); }
  ProcessAtPid(const ProcessAtPid&) = delete;
  ProcessAtPid& operator=(const ProcessAtPid&) = delete;

  pid_t Pid() const { return pid_; }

  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Waits until the clock that process starts are counted in (clock ticks
  // since the boot) has ticked once more, so that this process starts in a
  // later tick than the ended one. Pids come round only after pid_max
  // others, never within one tick, unless a pid is chosen, as here.
  static void AwaitNextTick() {
    const long perSecond = sysconf(_SC_CLK_TCK);
    auto tick = [perSecond] {
      struct timespec now;
      clock_gettime(CLOCK_BOOTTIME, &now);
      return now.tv_sec * perSecond + now.tv_nsec / (1000000000L / perSecond);
    };
    const long first = tick();
    while (tick() == first) {
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }

  // The child: only calls that are safe after a fork of a threaded process.
  [[noreturn]] void Become() const {
    if (chdir(folder_) != 0) _exit(126);
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }

  pid_t StartWithSetTid(pid_t wanted) const {
    pid_t tid[1] = {wanted};
    struct clone_args args = {};
    args.set_tid = reinterpret_cast<uint64_t>(tid);
    args.set_tid_size = 1;
    args.exit_signal = SIGCHLD;
    const long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) Become();
    return child == wanted ? wanted : -1;
  }

  pid_t ForkUntil(pid_t wanted) const {
    long most = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> most;
    for (long attempt = 0; attempt < 2 * most && attempt < 200000; ++attempt) {
      const pid_t child = fork();
      if (child == 0) {
        if (getpid() == wanted) Become();
        _exit(0);
      }
      if (child == wanted) return child;
      if (child < 0) return -1;
      waitpid(child, nullptr, 0);
    }
    return -1;
  }

  const char* folder_;
  pid_t pid_ = -1;
};

#endif  // ZEB_TESTS_SUPPORT_PROCESS_AT_PID_H_
