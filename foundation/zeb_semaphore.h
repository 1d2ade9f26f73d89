// Semaphore operations that resume after a signal, for the Lock and Notify
// objects.
#ifndef ZEB_FOUNDATION_ZEB_SEMAPHORE_H_
#define ZEB_FOUNDATION_ZEB_SEMAPHORE_H_

#include <sys/sem.h>

#include <cstddef>

// semop, repeated while a signal interrupts it. Returns 0, or -1 with errno.
int SemOp(int semid, struct sembuf* ops, size_t count);

// semop that gives up after seconds (EAGAIN); a signal does not end it, the
// wait goes on for the time that remains. Returns 0, or -1 with errno.
int SemTimedOp(int semid, struct sembuf* ops, size_t count, unsigned long seconds);

#endif  // ZEB_FOUNDATION_ZEB_SEMAPHORE_H_
