// Notify on a System V semaphore set.
#include "foundation/sysv/zeb_notify.h"

#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.notify")

namespace {

// A Notify's set has its one or two working semaphores and a mark
// (MarkedSet), of its own kind for the forwarded-command (args) notify. A
// set under its key without the mark is another program's: it is never
// opened, raised or removed as a Notify.
constexpr unsigned short kArgsSemaphores = 2;

SetKind KindOf(int32_t type) {
  return type == KeyArgs || type == KeyArgsRef ? SetKind::kArgs : SetKind::kNotify;
}

// Only the agent that holds the single-instance lock makes the args notify.
// A set under its key goes only when it is provably one that an ended agent
// left: a set of ours with the mark, made under the same key file (keyFile),
// or one whose mark another process changed and that key file confirms
// (IsSetOfKeyFile), whose maker no longer runs (its pid and start, compared
// exactly), on which nobody waits. Returns 1 once it is gone; else 0 with
// errno EEXIST.
int RemoveLeftoverArgs(int key, const Key& keyFile) {
  const uint64_t file = keyFile.FileInode();
  int id = semget(key, 0, 0);
  struct semid_ds ds;
  SetMark mark;
  ProcessIdentity named;
  if (id < 0) return 0;
  const bool args =
      (ReadSetMark(id, &mark) && mark.kind == SetKind::kArgs && NamesFile(mark, file)) ||
      (keyFile.FileNames(&named) && IsSetOfKeyFile(id, named, file, &mark));
  if (semctl(id, 0, IPC_STAT, &ds) != 0 || !args || mark.working != kArgsSemaphores ||
      ds.sem_perm.uid != geteuid() || ds.sem_perm.cuid != geteuid() || IdentityRuns(mark.maker) ||
      SemHasWaiters(id, ds.sem_nsems)) {
    ZEB_FLOW("Semaphore id %d under the args key is no args notify of an ended agent; kept", id);
    errno = EEXIST;
    return 0;
  }
  ZEB_FLOW("Removing the args notify left by ended agent %d, semid = %d",
           static_cast<int>(mark.maker.pid), id);
  return semctl(id, 0, IPC_RMID) == 0;
}

int MakeOrRecoverArgsSet(int key, const Key& keyFile) {
  int id = MakeMarkedSet(key, kArgsSemaphores, SetKind::kArgs, keyFile.FileInode());
  if (id < 0 && errno == EEXIST && RemoveLeftoverArgs(key, keyFile))
    id = MakeMarkedSet(key, kArgsSemaphores, SetKind::kArgs, keyFile.FileInode());
  return id;
}

}  // namespace

Notify::Notify(KeyTypes type, int oneOnOne) : key(type), OneOnOne(oneOnOne != 0) {
  ZEB_ENTRY("Notify::Notify");
  NotifyReference = key.IsReference();
  ZEB_FLOW("OneOnOne = %d\n", static_cast<int>(OneOnOne));
  int count = Count();
  if (NotifyReference) {
    semid = OpenMarkedSet(key, static_cast<unsigned short>(count), KindOf(type), &joined);
  } else if (type == KeyArgs) {
    // Another's set holds the key: a new key file gives a new key.
    semid = key.CreateObjectUnderFreeKey([this](int k) { return MakeOrRecoverArgsSet(k, key); },
                                         [] { return errno == EEXIST; });
  } else {
    // Linux starts the semaphores of a new set at 0.
    semid = key.CreateObject([this, count](int k) {
      return MakeMarkedSet(k, static_cast<unsigned short>(count), SetKind::kNotify,
                           key.FileInode());
    });
  }
  if (semid < 0) {
    LastError = errno;
    ZEB_FLOW("semget failure %d\n", LastError);
    return;
  }
  ZEB_FLOW("New Notify semaphore id = %d\n", semid);
  if (!NotifyReference) mark.KeepSet(semid, static_cast<unsigned short>(count), type);
  valid = 1;
}

Notify::Notify(const EventInfo* stored)
    : NotifyReference(1), key(stored->key.key, stored->key.type), OneOnOne(stored->OneOnOne != 0) {
  ZEB_ENTRY("Notify::Notify");
  semid = OpenMarkedSet(key, static_cast<unsigned short>(Count()), KindOf(key.Type()), &joined);
  if (semid < 0) {
    LastError = errno;
    ZEB_FLOW("FAILED_SEMGET, %d", LastError);
    return;
  }
  // +1 then -1 with undo leaves every value as it was, and the kernel a +1
  // per semaphore to apply when this process ends.
  struct sembuf arm[4] = {{0, 1, 0}, {0, -1, SEM_UNDO}, {1, 1, 0}, {1, -1, SEM_UNDO}};
  if (SemOp(semid, arm, 2 * Count()) != 0) {
    LastError = errno;
    ZEB_FLOW("FAILED_SEMOP, %d", LastError);
    semid = -1;
    return;
  }
  ZEB_FLOW("Old Notify semaphore id = %d\n", semid);
  valid = 1;
}

Notify::~Notify() { Clean(); }

void Notify::Clean() {
  mark.Forget();
  if (valid && joined) LeaveSet(semid, static_cast<unsigned short>(Count()));
  joined = false;
  if (valid && !NotifyReference) {
    ZEB_FLOW("Deleting semaphore with semid = %d\n", semid);
    semctl(semid, 0, IPC_RMID);
  }
  valid = 0;
}

RaiseResult Notify::Fail() {
  LastError = errno;
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return RaiseFailed;
}

RaiseResult Notify::raise() {
  struct sembuf op = {0, 1, 0};
  if (SemOp(semid, &op, 1) == 0 || errno == ERANGE) return Raised;
  return Fail();
}

RaiseResult Notify::raiseTerminate() {
  if (!OneOnOne) {
    errno = EINVAL;
    return Fail();
  }
  struct sembuf ops[2] = {{0, 1, 0}, {1, 1, 0}};
  if (SemOp(semid, ops, 2) == 0) return Raised;
  if (errno != ERANGE) return Fail();
  // One of them is at its maximum: raise each alone, a full one counts.
  for (struct sembuf& op : ops) {
    if (SemOp(semid, &op, 1) != 0 && errno != ERANGE) return Fail();
  }
  return Raised;
}

WaitResult Notify::WaitFailed() {
  LastError = errno;
  if (LastError == EAGAIN)
    ZEB_FLOW("timed out");
  else
    ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return WaitError;
}

// A pending terminate request is taken with the notification that carried
// it.
WaitResult Notify::take_terminate() {
  struct sembuf op = {1, -1, IPC_NOWAIT};
  if (SemOp(semid, &op, 1) == 0) {
    ZEB_FLOW("Terminated\n");
    return Terminated;
  }
  if (errno == EAGAIN) {
    ZEB_FLOW("Notified\n");
    return Notified;
  }
  if (errno == EINVAL || errno == EIDRM) {
    ZEB_FLOW("Terminated\n");
    return Terminated;
  }
  LastError = errno;
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return WaitError;
}

WaitResult Notify::take(int count) {
  struct sembuf op = {0, static_cast<short>(-count), IPC_NOWAIT};
  return SemOp(semid, &op, 1) == 0 ? Notified : WaitFailed();
}

// One operation takes a notification while no terminate request is
// pending (semaphore 1 at zero): it fails at once when one is, and when one
// comes during the wait. So a wake-up that a raise made costs one system
// call, and a terminate is taken with its notification.
WaitResult Notify::WaitUnlessTerminated(const struct timespec* deadline) {
  if (!OneOnOne) {
    errno = EINVAL;
    return WaitFailed();
  }
  for (;;) {
    struct sembuf ops[2] = {{1, 0, IPC_NOWAIT}, {0, -1, 0}};
    const int rc = deadline != nullptr ? SemOpUntil(semid, ops, 2, *deadline) : SemOp(semid, ops, 2);
    if (rc == 0) return Notified;
    if (errno != EAGAIN) return WaitFailed();
    // A terminate request, or the time is up.
    struct sembuf both[2] = {{1, -1, IPC_NOWAIT}, {0, -1, IPC_NOWAIT}};
    if (SemOp(semid, both, 2) == 0) {
      ZEB_FLOW("Terminated\n");
      return Terminated;
    }
    // Its notification was taken already (or lost at the maximum).
    const WaitResult terminate = take_terminate();
    if (terminate != Notified) return terminate;
    if (deadline != nullptr) {
      errno = EAGAIN;
      return WaitFailed();
    }
  }
}

WaitResult Notify::wait() { return WaitUnlessTerminated(nullptr); }

WaitResult Notify::timed_wait(unsigned long seconds) { return wait_until(SemDeadline(seconds)); }

WaitResult Notify::wait_until(const struct timespec& deadline) {
  return WaitUnlessTerminated(&deadline);
}

WaitResult Notify::wait1() {
  struct sembuf op = {0, -1, 0};
  return SemOp(semid, &op, 1) == 0 ? Notified : WaitFailed();
}

WaitResult Notify::wait1_until(const struct timespec& deadline) {
  struct sembuf op = {0, -1, 0};
  return SemOpUntil(semid, &op, 1, deadline) == 0 ? Notified : WaitFailed();
}

bool Notify::Exists() const {
  if (!valid) return false;
  return semctl(semid, 0, GETVAL) >= 0 || (errno != EINVAL && errno != EIDRM);
}

void Notify::make_ref(EventInfo* slot) const {
  if (!valid) return;
  memcpy(&slot->key, &key.Record(), sizeof slot->key);
  slot->OneOnOne = OneOnOne;
}

void Notify::Print() const {
  ZEB_FLOW("Notify: valid = %d, NotifyReference = %d, OneOnOne = %u, LastError = %d, semid = %d",
           valid, NotifyReference, OneOnOne, LastError, semid);
  key.Print();
}
