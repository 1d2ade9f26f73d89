// The lock that orders every change to an audit log file: the kernel's
// whole-file lock (flock) on the log file itself. Every writer of the log
// (the audit plug-ins, zebualu's appends and rewrites) holds it exclusively
// for one append or one rewrite; a reader that meets a record cut at the end
// of the file holds it shared to wait for that record's writer.
//
// The kernel keeps the lock: no other process can cut it short, move it or
// damage it, and it goes with its holder when the holder ends, whatever
// way. It belongs to the open file, so two opens of one log, in one process
// or in two, exclude each other. A log moved or removed under its writers
// keeps its lock with its file: writers that follow the log's path open the
// file now there and take that one's lock.
//
// A holder may be stopped (a signal, a debugger, a frozen cgroup), so no
// wait is without bound: a waiter tries the lock in short naps for at most
// auditLockWaitNanos() and then gives up (ETIMEDOUT), naming the holder as
// the kernel's table of locks names it. The bound is paid once per hold:
// while the same process keeps the lock, later takes of the same
// AuditFileLock give up at once (a holder that the table does not name may
// be taken for the same one while the table still names none), unless the
// log was moved or removed meanwhile.
#ifndef ZEB_AUDITFILE_AUDIT_FILE_LOCK_H_
#define ZEB_AUDITFILE_AUDIT_FILE_LOCK_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "auditfile/audit_lock_wait.h"
#include "foundation/process/zeb_identity.h"

int64_t auditMonotonicNanos();

// The bound of a wait for what another process holds (audit_lock_wait.h).
inline int64_t auditLockWaitNanos() { return auditLockWait().nanos; }

// Calls attempt (0, or an errno) until it succeeds, fails otherwise than
// busy (EAGAIN, EWOULDBLOCK, EACCES), or the deadline passes (now or
// earlier: one try), yielding and then napping between tries: at first the
// processor, then 50 us doubling up to 1 ms. 0, ETIMEDOUT when it stayed
// busy, or the error. looked (when given) runs between naps and ends the
// wait with its error when that is not 0.
int auditTryUntil(int64_t deadline, int (*attempt)(void*), void* context, int (*looked)(void*) = nullptr);

template <class Attempt>
int auditTryUntil(int64_t deadline, Attempt attempt) {
  return auditTryUntil(deadline, [](void* a) { return (*static_cast<Attempt*>(a))(); }, &attempt);
}

// The holder of a lock of the kernel's (flock) on a file.
struct AuditHolder {
  ProcessIdentity process;  // pid 0 when the table of locks names none, or one that has ended
  pid_t named = 0;          // the process that the table names, ended or not
  std::vector<pid_t> keepers;  // when it has ended: the processes that keep its open file (when looked for)

  // The same hold, as far as this host can tell.
  bool operator==(const AuditHolder& other) const { return process == other.process && named == other.named; }
};

// The holder of the lock on the file st, exclusive when exclusive, else of
// either kind (named 0 when the table of locks names none: a holder of
// another pid namespace or host).
AuditHolder auditLockHolder(const struct stat& st, bool exclusive);

// What the refusal of a wait names: the holder, and what to do about it.
std::string auditHolderText(const AuditHolder& holder);

class AuditFileLock {
 public:
  enum Kind { kShared, kExclusive };

  // A lock whose waits last at most boundNanos (ZEBU_LOCK_WAIT's).
  explicit AuditFileLock(int64_t boundNanos = auditLockWaitNanos()) : bound_(boundNanos) {}
  ~AuditFileLock() { give(); }
  AuditFileLock(const AuditFileLock&) = delete;
  AuditFileLock& operator=(const AuditFileLock&) = delete;

  // Takes the lock of kind on the file open as fd. 0 when held;
  // ETIMEDOUT when another held it past the bound (or still holds it after
  // an earlier take passed the bound: refused at once), holder() naming it;
  // ESTALE when path is given and no longer names the file (moved or
  // removed while this waited: the caller opens the path again); else the
  // error.
  int take(int fd, Kind kind, const char* path = nullptr);
  void give();
  // Forgets a hold without letting go: the descriptor was closed in a
  // child made by fork, whose parent holds the lock still.
  void forget() {
    fd_ = -1;
    stuck_ = false;
  }
  bool held() const { return fd_ >= 0; }

  // Who held the lock when the last take gave up.
  const AuditHolder& holder() const { return holder_; }
  // What that refusal says: the holder, that records are refused at once
  // while it holds the lock, and what to do.
  std::string refusal() const;

  // Takes an exclusive lock on fd without waiting, for as long as fd's open
  // file lives (a rewrite's copy, which tells others it is live).
  static bool TryExclusive(int fd);

 private:
  // The wait of a take that found the lock busy (operation LOCK_EX or
  // LOCK_SH): refused at once while the holder that outlasted the last
  // wait on this file holds it still, else tried until the bound.
  int wait(int fd, int operation, const char* path);

  int64_t bound_;
  int fd_ = -1;                 // the file whose lock is held
  AuditHolder holder_;          // the holder that outlasted the last wait
  bool stuck_ = false;          // a take gave up on holder_, and none succeeded since
  struct stat stuckFile_ {};    // the file it gave up on
};

// The lock held for the object's life, taken at construction.
class AuditFileHold {
 public:
  AuditFileHold(AuditFileLock& lock, int fd, AuditFileLock::Kind kind, const char* path = nullptr)
      : lock_(lock), error_(lock.take(fd, kind, path)) {}
  ~AuditFileHold() {
    if (error_ == 0) lock_.give();
  }
  AuditFileHold(const AuditFileHold&) = delete;
  AuditFileHold& operator=(const AuditFileHold&) = delete;

  bool held() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  AuditFileLock& lock_;
  int error_;
};

#endif  // ZEB_AUDITFILE_AUDIT_FILE_LOCK_H_
