// The process that holds an flock on a file, as the kernel's table of locks
// (/proc/locks) tells it: so that one who waits for the lock can name the
// holder, and see whether it is stopped.
#ifndef ZEB_FOUNDATION_PROCESS_ZEB_FLOCK_HOLDER_H_
#define ZEB_FOUNDATION_PROCESS_ZEB_FLOCK_HOLDER_H_

#include <sys/stat.h>
#include <sys/types.h>

// The process that holds an flock on the file (st): an exclusive one, or
// (exclusive false) one of either kind; 0 when the table names none (a
// holder of another pid namespace or host).
pid_t FlockHolder(const struct stat& st, bool exclusive = true);

#endif  // ZEB_FOUNDATION_PROCESS_ZEB_FLOCK_HOLDER_H_
