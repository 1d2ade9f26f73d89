// The lock that orders every change to an audit log file. Each append of a
// record holds it exclusively, so that a record reaches the file whole
// before anyone else writes or looks at the file's end; a reader that finds
// a record cut at the end of the file waits for it shared and reads again,
// and a rewrite of the file holds it exclusively while it takes the bytes
// appended since it read and renames its copy over the file.
//
// It is an open-file-description lock (F_OFD_SETLK) on the whole file: it
// belongs to the open file, not to the process, so threads and processes
// that open the file each take it in turn, and closing another descriptor of
// the same file does not drop it. A shared lock needs a descriptor open for
// reading, an exclusive one a descriptor open for writing.
//
// No wait for what another process holds is without bound: a holder may be
// stopped (a signal, a debugger, a frozen cgroup). Every wait of the logs'
// users ends after auditLockWaitNanos() (ZEBU_LOCK_WAIT milliseconds, 10 s
// by default, audit_lock_wait.h) with ETIMEDOUT.
#ifndef ZEB_AUDITSVC_AUDIT_APPEND_LOCK_H_
#define ZEB_AUDITSVC_AUDIT_APPEND_LOCK_H_

#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "auditsvc/audit_lock_wait.h"

inline int64_t auditMonotonicNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The bound of a wait for what another process holds (audit_lock_wait.h).
inline int64_t auditLockWaitNanos() { return auditLockWait().nanos; }

// How long the attempt-th wait between two looks at something another
// process holds lasts: 1 ms at first, doubling up to 32 ms.
inline int64_t auditLookAfterNanos(int attempt) { return int64_t(1'000'000) << std::min(attempt, 5); }

// A nap between two looks at something another process holds: short at
// first, longer the longer the wait, never past the deadline.
inline void auditNapUntil(int64_t deadline, int attempt) {
  const int64_t nap = std::min<int64_t>(auditLookAfterNanos(attempt), deadline - auditMonotonicNanos());
  if (nap <= 0) return;
  struct timespec pause = {time_t(nap / 1'000'000'000), long(nap % 1'000'000'000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Calls attempt (0, or an errno) until it succeeds, fails otherwise than
// busy (EAGAIN, EACCES), or the deadline passes (now or earlier: one try),
// napping between tries. 0, ETIMEDOUT when it stayed busy, or the error.
template <class Attempt>
int auditTryUntil(int64_t deadline, Attempt attempt) {
  for (int tries = 0;; ++tries) {
    const int error = attempt();
    if (error == 0) return 0;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EACCES) return error;
    if (auditMonotonicNanos() >= deadline) return ETIMEDOUT;
    auditNapUntil(deadline, tries);
  }
}

// Takes an OFD lock of type on [start, start + length) of fd (length 0:
// to the end, however long), waiting for it until the deadline (now or
// earlier: one try). 0, ETIMEDOUT when it stayed held, or the error.
inline int auditLockRange(int fd, short type, off_t start, off_t length, int64_t deadline) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return auditTryUntil(deadline, [&] { return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno; });
}

class AuditAppendLock {
 public:
  enum Kind { kShared, kExclusive };

  // Waits for the lock on the file open as fd, until the deadline (by
  // default the bound from now). held() tells whether it was taken; error()
  // gives errno when not (ETIMEDOUT when another process held it all that
  // time).
  explicit AuditAppendLock(int fd, Kind kind = kExclusive,
                           int64_t deadline = auditMonotonicNanos() + auditLockWaitNanos())
      : fd_(fd) {
    error_ = auditLockRange(fd, kind == kShared ? F_RDLCK : F_WRLCK, 0, 0, deadline);
  }

  // Takes the exclusive lock only when nobody holds a conflicting one; it
  // then stays with fd's open file until that is closed.
  static bool TryExclusive(int fd) { return auditLockRange(fd, F_WRLCK, 0, 0, 0) == 0; }

  ~AuditAppendLock() {
    if (held()) auditLockRange(fd_, F_UNLCK, 0, 0, 0);
  }

  AuditAppendLock(const AuditAppendLock&) = delete;
  AuditAppendLock& operator=(const AuditAppendLock&) = delete;

  bool held() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

#endif  // ZEB_AUDITSVC_AUDIT_APPEND_LOCK_H_
