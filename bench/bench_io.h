// What every benchmark program needs of its processes and descriptors: a
// failure that ends it, whole writes and reads, clocks in nanoseconds.
#ifndef ZEB_BENCH_BENCH_IO_H_
#define ZEB_BENCH_BENCH_IO_H_

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void BenchFail(const char* what) {
  perror(what);
  exit(1);
}

inline void WriteAll(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n <= 0) BenchFail("write");
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

inline void ReadAll(int fd, void* data, size_t length) {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = read(fd, bytes, length);
    if (n <= 0) BenchFail("read");
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

inline int64_t Nanoseconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * int64_t{1000000000} + now.tv_nsec;
}

// The CPUs that this process could use when it first asked.
inline const cpu_set_t& StartingCpus() {
  static const cpu_set_t cpus = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    return allowed;
  }();
  return cpus;
}

// This process, and what it starts from now on, runs on the first of its
// starting CPUs (oneCpu), or where the scheduler places it among them.
inline void RunOnOneCpu(bool oneCpu) {
  const cpu_set_t& starting = StartingCpus();
  if (!oneCpu) {
    sched_setaffinity(0, sizeof starting, &starting);
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &starting)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
}

#endif  // ZEB_BENCH_BENCH_IO_H_
