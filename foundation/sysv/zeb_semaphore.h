// Semaphore operations that resume after a signal, for the Lock and Notify
// objects.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_SEMAPHORE_H_
#define ZEB_FOUNDATION_SYSV_ZEB_SEMAPHORE_H_

#include <sys/sem.h>

#include <cstddef>
#include <ctime>

#include "foundation/process/zeb_identity.h"

// semop, repeated while a signal interrupts it. Returns 0, or -1 with errno.
int SemOp(int semid, struct sembuf* ops, size_t count);

// The CLOCK_MONOTONIC time seconds from now: a deadline for SemOpUntil.
// The seconds are divided by SemWaitScale().
struct timespec SemDeadline(unsigned long seconds);

// How many times shorter than asked the timed waits are (1 to 1000): 1 in
// the programs (zeb_wait_scale.cpp, a library member of its own). A test
// build that defines it in an object of its own replaces that one at link
// time, so that the max_wait waits of exits and data-queue writers take a
// fraction of their seconds.
long SemWaitScale();

// 1 when a process waits on one of the count semaphores of the set semid,
// for an increase or for zero: the set is in use.
int SemHasWaiters(int semid, unsigned long count);

// semop that gives up at deadline (EAGAIN); a signal does not end it, the
// wait goes on for the time that remains. Returns 0, or -1 with errno.
int SemOpUntil(int semid, struct sembuf* ops, size_t count, const struct timespec& deadline);

// A set under a fixed key says whose it is with semaphores of its own: a
// mark of its kind, then its maker's start in clock ticks since the boot,
// 15 bits a semaphore (sets do not outlive the boot). Keys take 16 bits of a
// key file's inode, so another program's set may lie under the key: only a
// set that carries the mark is ours.
inline constexpr unsigned short ZEB_SET_MARK_SEMAPHORES = 4;
// Puts mark and the calling process's start into semaphores first to
// first + 3 of a new set, in one operation: the kernel then keeps the
// maker's pid as the last process to change the mark. 0, or -1 with errno.
int MarkSet(int semid, unsigned short first, short mark);
// 1 when semaphores first to first + 3 of the set carry mark; *maker is
// then the process that made the set.
int ReadSetMark(int semid, unsigned short first, short mark, ProcessIdentity* maker);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_SEMAPHORE_H_
