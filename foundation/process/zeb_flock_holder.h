// The process that holds an flock on a file, as the kernel's table of locks
// (/proc/locks) tells it: so that one who waits for the lock can name the
// holder, and see whether it is stopped. The table names the process that
// took the lock; the lock belongs to the open file, which lives on in the
// processes that share it (a fork's child) after the taker has ended.
#ifndef ZEB_FOUNDATION_PROCESS_ZEB_FLOCK_HOLDER_H_
#define ZEB_FOUNDATION_PROCESS_ZEB_FLOCK_HOLDER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

// The process that holds an flock on the file (st): an exclusive one, or
// (exclusive false) one of either kind; 0 when the table names none (a
// holder of another pid namespace or host).
pid_t FlockHolder(const struct stat& st, bool exclusive = true);

// The processes (at most `most`) whose descriptors share an open file that
// holds an flock on the file st: who keeps the lock once its taker ended.
std::vector<pid_t> FlockKeepers(const struct stat& st, size_t most);

#endif  // ZEB_FOUNDATION_PROCESS_ZEB_FLOCK_HOLDER_H_
