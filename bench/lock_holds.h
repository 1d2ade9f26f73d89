// The holds of one mutex, timed in a benchmark that links its own
// pthread_mutex_lock and pthread_mutex_unlock in front of the C library's
// (-Wl,--wrap=pthread_mutex_lock -Wl,--wrap=pthread_mutex_unlock): the
// first mutex locked after Watch() is the one timed, from Start() to
// Stop(). Each hold is timed in wall time and, when asked, in the holding
// thread's CPU time: on a loaded machine a hold's wall time also counts the
// time its thread waited for a CPU, its CPU time only the work done under
// the lock (but reading that clock is a system call, too dear for holds of
// a microsecond).
// A hold is timed by the thread that holds the mutex, so the figures need
// no lock of their own. Include this header in one source file of the
// program.
#ifndef ZEB_BENCH_LOCK_HOLDS_H_
#define ZEB_BENCH_LOCK_HOLDS_H_

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "bench/bench_io.h"

namespace lock_holds {

// The figures of the holds since Start().
struct Figures {
  uint64_t holds = 0;
  int64_t wallNs = 0, cpuNs = 0;              // summed
  int64_t longestWallNs = 0, longestCpuNs = 0;

  double AverageUs() const { return holds == 0 ? 0 : wallNs / 1e3 / static_cast<double>(holds); }
};

inline std::atomic<bool> capturing{false};
inline std::atomic<pthread_mutex_t*> watched{nullptr};
inline std::atomic<bool> timing{false};
inline std::atomic<bool> withCpu{false};
inline int64_t sinceWall = 0, sinceCpu = 0;
inline Figures figures;

// The next mutex that this process locks is the one timed.
inline void Watch() { capturing = true; }

inline void Start(bool cpuToo) {
  figures = Figures();
  withCpu = cpuToo;
  timing = true;
}
inline Figures Stop() {
  timing = false;
  return figures;
}

// The cost of reading the wall clock once, which each hold's wall time
// contains.
inline double ClockReadUs() {
  constexpr int kReads = 200000;
  const int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  for (int i = 0; i < kReads - 1; ++i) (void)Nanoseconds(CLOCK_MONOTONIC);
  return (Nanoseconds(CLOCK_MONOTONIC) - start) / 1e3 / kReads;
}

}  // namespace lock_holds

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  const int result = __real_pthread_mutex_lock(mutex);
  if (lock_holds::capturing.exchange(false)) lock_holds::watched = mutex;
  if (lock_holds::timing && mutex == lock_holds::watched) {
    if (lock_holds::withCpu) lock_holds::sinceCpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    lock_holds::sinceWall = Nanoseconds(CLOCK_MONOTONIC);
  }
  return result;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (lock_holds::timing && mutex == lock_holds::watched && lock_holds::sinceWall != 0) {
    lock_holds::Figures& f = lock_holds::figures;
    const int64_t wall = Nanoseconds(CLOCK_MONOTONIC) - lock_holds::sinceWall;
    const int64_t cpu =
        lock_holds::withCpu ? Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - lock_holds::sinceCpu : 0;
    ++f.holds;
    f.wallNs += wall;
    f.cpuNs += cpu;
    f.longestWallNs = std::max(f.longestWallNs, wall);
    f.longestCpuNs = std::max(f.longestCpuNs, cpu);
  }
  return __real_pthread_mutex_unlock(mutex);
}

#endif  // ZEB_BENCH_LOCK_HOLDS_H_
