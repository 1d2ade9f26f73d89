// Semaphore operations that resume after a signal, for the Lock and Notify
// objects.
#ifndef ZEB_FOUNDATION_ZEB_SEMAPHORE_H_
#define ZEB_FOUNDATION_ZEB_SEMAPHORE_H_

#include <sys/sem.h>

#include <cstddef>
#include <ctime>

// semop, repeated while a signal interrupts it. Returns 0, or -1 with errno.
int SemOp(int semid, struct sembuf* ops, size_t count);

// The CLOCK_MONOTONIC time seconds from now: a deadline for SemOpUntil.
// The seconds are divided by the wait scale ZEB_WAIT_SCALE (1 to 1000,
// default 1), read once per process: a seam that lets tests of the timed
// waits (the max_wait waits of the exits and of data-queue writers) run
// without waiting whole seconds.
struct timespec SemDeadline(unsigned long seconds);

// semop that gives up at deadline (EAGAIN); a signal does not end it, the
// wait goes on for the time that remains. Returns 0, or -1 with errno.
int SemOpUntil(int semid, struct sembuf* ops, size_t count, const struct timespec& deadline);

#endif  // ZEB_FOUNDATION_ZEB_SEMAPHORE_H_
