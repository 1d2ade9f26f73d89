// A busy machine for a test: the calling thread, and so every thread and
// process that it starts meanwhile, is bound to the last few CPUs it may
// use, and processes of pure computation keep those CPUs busy beside them,
// so that what the test starts is preempted at any step, as on a machine
// that others load. The last CPUs, because tests that bind themselves to
// one CPU take the first (OneCpu): the load stays off the tests that run
// beside it where the machine has CPUs enough. The load ends with the
// object, or with the test's process if that ends first.
#ifndef ZEB_TESTS_SUPPORT_CPU_LOAD_H_
#define ZEB_TESTS_SUPPORT_CPU_LOAD_H_

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class CpuLoad {
 public:
  // cpus CPUs (fewer when the thread may use fewer), perCpu busy
  // processes on each.
  CpuLoad(int cpus, int perCpu) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t used;
    CPU_ZERO(&used);
    int bound = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && bound < cpus; --cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      CPU_SET(cpu, &used);
      ++bound;
    }
    sched_setaffinity(0, sizeof used, &used);
    const pid_t parent = getpid();
    for (int i = 0; i < bound * perCpu; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (;;) asm volatile("");
      }
      if (child > 0) busy_.push_back(child);
    }
  }
  ~CpuLoad() {
    for (pid_t child : busy_) kill(child, SIGKILL);
    for (pid_t child : busy_) waitpid(child, nullptr, 0);
    sched_setaffinity(0, sizeof saved_, &saved_);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  cpu_set_t saved_;
  std::vector<pid_t> busy_;
};

#endif  // ZEB_TESTS_SUPPORT_CPU_LOAD_H_
