// Binding tests to one CPU, as taskset binds a program: the calling thread
// alone, or every thread of the test process (and so the threads and
// processes that they start meanwhile). The first CPU the process may use.
#ifndef ZEB_TESTS_SUPPORT_ONE_CPU_H_
#define ZEB_TESTS_SUPPORT_ONE_CPU_H_

#include <sched.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

class OneCpu {
 public:
  enum Scope { kThisThread, kEveryThread };

  explicit OneCpu(Scope scope = kThisThread) : scope_(scope) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    Set(one);
  }
  ~OneCpu() { Set(saved_); }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  void Set(const cpu_set_t& cpus) const {
    if (scope_ == kThisThread) {
      sched_setaffinity(0, sizeof cpus, &cpus);
      return;
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      sched_setaffinity(static_cast<pid_t>(std::stoi(task.path().filename())), sizeof cpus, &cpus);
  }

  Scope scope_;
  cpu_set_t saved_;
};

#endif  // ZEB_TESTS_SUPPORT_ONE_CPU_H_
