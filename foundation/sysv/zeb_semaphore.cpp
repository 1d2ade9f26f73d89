// Semaphore operations that resume after a signal.
#include "foundation/sysv/zeb_semaphore.h"

#include <cerrno>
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
