// Semaphore operations that resume after a signal.
#include "foundation/sysv/zeb_semaphore.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

int SemOp(int semid, struct sembuf* ops, size_t count) {
  int rc;
  do {
    rc = semop(semid, ops, count);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int SemHasWaiters(int semid, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    const int semaphore = static_cast<int>(i);
    if (semctl(semid, semaphore, GETNCNT) > 0 || semctl(semid, semaphore, GETZCNT) > 0) return 1;
  }
  return 0;
}

struct timespec SemDeadline(unsigned long seconds) {
  constexpr long long kNanosecondsPerSecond = 1000000000;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long scale = SemWaitScale();
  deadline.tv_sec += static_cast<time_t>(seconds / scale);
  deadline.tv_nsec += static_cast<long>((seconds % scale) * kNanosecondsPerSecond / scale);
  if (deadline.tv_nsec >= kNanosecondsPerSecond) {
    deadline.tv_nsec -= kNanosecondsPerSecond;
    ++deadline.tv_sec;
  }
  return deadline;
}

int SemOpUntil(int semid, struct sembuf* ops, size_t count, const struct timespec& deadline) {
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000L;
      --left.tv_sec;
    }
    // Once the time has passed, one last try that does not wait.
    if (left.tv_sec < 0) left = {0, 0};
    if (semtimedop(semid, ops, count, &left) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

namespace {
constexpr int kStartBits = 15;
constexpr unsigned kStartMask = (1u << kStartBits) - 1;
}  // namespace

int MarkSet(int semid, unsigned short first, short mark) {
  const uint64_t start = OwnIdentity().start;
  struct sembuf ops[ZEB_SET_MARK_SEMAPHORES];
  ops[0] = {first, mark, 0};
  // A word of 0 is an operation too (a wait for zero that a new set passes
  // at once).
  for (unsigned short i = 1; i < ZEB_SET_MARK_SEMAPHORES; ++i)
    ops[i] = {static_cast<unsigned short>(first + i),
              static_cast<short>(start >> ((i - 1) * kStartBits) & kStartMask), 0};
  return SemOp(semid, ops, ZEB_SET_MARK_SEMAPHORES);
}

int ReadSetMark(int semid, unsigned short first, short mark, ProcessIdentity* maker) {
  if (semctl(semid, first, GETVAL) != mark) return 0;
  uint64_t start = 0;
  for (unsigned short i = 1; i < ZEB_SET_MARK_SEMAPHORES; ++i) {
    const int word = semctl(semid, first + i, GETVAL);
    if (word < 0 || static_cast<unsigned>(word) > kStartMask) return 0;
    start |= static_cast<uint64_t>(word) << ((i - 1) * kStartBits);
  }
  const int pid = semctl(semid, first, GETPID);
  if (pid <= 0) return 0;
  *maker = {pid, start, ThisBoot()};
  return 1;
}
