// The holds of one mutex, timed in a benchmark that links its own
// pthread_mutex_lock and pthread_mutex_unlock in front of the C library's
// (-Wl,--wrap=pthread_mutex_lock -Wl,--wrap=pthread_mutex_unlock): the
// first mutex locked after Watch() is the one timed, from Start() to
// Stop(). Each hold is timed in wall time and in the holding thread's CPU
// time: on a loaded machine a hold's wall time also counts the time its
// thread waited for a CPU, its CPU time only the work done under the lock.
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

namespace lock_holds {

inline int64_t Nanoseconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * int64_t{1000000000} + now.tv_nsec;
}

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
inline int64_t sinceWall = 0, sinceCpu = 0;
inline Figures figures;

// The next mutex that this process locks is the one timed.
inline void Watch() { capturing = true; }

inline void Start() {
  figures = Figures();
  timing = true;
}
inline Figures Stop() {
  timing = false;
  return figures;
}

// The cost of reading both clocks once, which each timed hold contains.
inline double ClockReadUs() {
  constexpr int kReads = 200000;
  const int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  for (int i = 0; i < kReads; ++i) {
    (void)Nanoseconds(CLOCK_MONOTONIC);
    (void)Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  }
  return (Nanoseconds(CLOCK_MONOTONIC) - start) / 1e3 / kReads;
}

}  // namespace lock_holds

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  const int result = __real_pthread_mutex_lock(mutex);
  if (lock_holds::capturing.exchange(false)) lock_holds::watched = mutex;
  if (lock_holds::timing && mutex == lock_holds::watched) {
    lock_holds::sinceWall = lock_holds::Nanoseconds(CLOCK_MONOTONIC);
    lock_holds::sinceCpu = lock_holds::Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  }
  return result;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (lock_holds::timing && mutex == lock_holds::watched && lock_holds::sinceWall != 0) {
    lock_holds::Figures& f = lock_holds::figures;
    const int64_t wall = lock_holds::Nanoseconds(CLOCK_MONOTONIC) - lock_holds::sinceWall;
    const int64_t cpu = lock_holds::Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - lock_holds::sinceCpu;
    ++f.holds;
    f.wallNs += wall;
    f.cpuNs += cpu;
    f.longestWallNs = std::max(f.longestWallNs, wall);
    f.longestCpuNs = std::max(f.longestCpuNs, cpu);
  }
  return __real_pthread_mutex_unlock(mutex);
}

#endif  // ZEB_BENCH_LOCK_HOLDS_H_
