// Lock on a System V semaphore set.
#include "foundation/sysv/zeb_lock.h"

#include <sys/sem.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

#include "foundation/process/zeb_identity.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/base/zeb_trace.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

ZEB_TRACE_UNIT("ZEB.lock")

namespace {

// A hold of a set that outlasted a wait of this process: the set, the time
// of the last operation on it when the wait ran out, and the process that
// took the hold (the last to operate on the lock's semaphore).
struct OutlastedHold {
  int semid = -1;
  time_t lastOperation = 0;
  ProcessIdentity holder;
};

// The holds that this process's bounded waits have paid for, the newest
// replacing the oldest. Fixed storage: the exit library runs inside
// foreign processes, where an allocation may fail.
struct OutlastedHolds {
  std::mutex mutex;
  OutlastedHold holds[8];
  size_t next = 0;
};

OutlastedHolds& Outlasted() {
  static OutlastedHolds holds;
  return holds;
}

// The set's last operation time and whether it is held; false when the
// set cannot be read.
bool ReadHold(int semid, time_t* lastOperation, bool* held) {
  struct semid_ds ds;
  if (semctl(semid, 0, IPC_STAT, &ds) != 0) return false;
  const int value = semctl(semid, 0, GETVAL);
  *lastOperation = ds.sem_otime;
  *held = value > 0;
  return value >= 0;
}

// The process that last operated on the lock's semaphore of the set (its
// holder while the set is held); a default identity when it is not known.
ProcessIdentity LockHolder(int semid) {
  ProcessIdentity holder;
  const int pid = semctl(semid, 0, GETPID);
  if (pid <= 0 || !IdentityOf(pid, &holder)) return ProcessIdentity{};
  return holder;
}

// True while a hold that outlasted a wait of this process lasts: the set
// is held and nothing has operated on it since, or its holder is the same
// process and is stopped (processes that open or leave the set operate on
// its mark, which says nothing of the hold). A hold that has ended is
// forgotten.
bool StillOutlasted(int semid) {
  OutlastedHolds& outlasted = Outlasted();
  std::lock_guard<std::mutex> guard(outlasted.mutex);
  for (OutlastedHold& hold : outlasted.holds) {
    if (hold.semid != semid) continue;
    time_t lastOperation = 0;
    bool held = false;
    if (ReadHold(semid, &lastOperation, &held) && held &&
        (lastOperation == hold.lastOperation ||
         (hold.holder.pid > 0 && LockHolder(semid) == hold.holder && IdentityIsStopped(hold.holder))))
      return true;
    hold = OutlastedHold{};
    return false;
  }
  return false;
}

void RememberOutlasted(int semid) {
  time_t lastOperation = 0;
  bool held = false;
  if (!ReadHold(semid, &lastOperation, &held) || !held) return;
  const ProcessIdentity holder = LockHolder(semid);
  OutlastedHolds& outlasted = Outlasted();
  std::lock_guard<std::mutex> guard(outlasted.mutex);
  for (OutlastedHold& hold : outlasted.holds) {
    if (hold.semid != semid) continue;
    hold.lastOperation = lastOperation;
    hold.holder = holder;
    return;
  }
  outlasted.holds[outlasted.next] = {semid, lastOperation, holder};
  outlasted.next = (outlasted.next + 1) % std::size(outlasted.holds);
}

// ThreadSanitizer cannot see a semaphore's lock: a thread that takes it
// acquires, and one that gives it up releases, a byte that stands for the
// semaphore set in this process (sets that share a byte only synchronise
// more than they do), so that the memory the lock guards between this
// process's threads is not taken for a race.
#if defined(__SANITIZE_THREAD__)
char* SyncByte(int semid) {
  static char bytes[4096];
  return &bytes[static_cast<unsigned>(semid) % sizeof bytes];
}
void Acquired(int semid) { __tsan_acquire(SyncByte(semid)); }
void Releasing(int semid) { __tsan_release(SyncByte(semid)); }
#else
void Acquired(int) {}
void Releasing(int) {}
#endif

// A Lock's set has one working semaphore and a mark (MarkedSet), of its
// own kind for the single-instance lock. A set under its key without the
// mark is another program's: it is never opened, taken, waited for or
// removed as a Lock.
constexpr unsigned short kLockSemaphores = 1;

SetKind KindOf(int32_t type) {
  return type == KeyAlive || type == KeyAliveRef ? SetKind::kAlive : SetKind::kLock;
}

// Makes the single-instance lock's set under key, whose key file has inode
// file. Returns its id, or -1 with errno; *foreign tells whether a set that
// is no such lock, or another key file's, holds the key. Its maker holds
// the key file while it makes and marks the set (Key::CreateObject): a set
// without the mark found then is not in the making.
int MakeAliveSet(int key, uint64_t file, bool* foreign) {
  const int id = MakeMarkedSet(key, kLockSemaphores, SetKind::kAlive, file);
  const int error = errno;
  const int other = id < 0 && error == EEXIST ? semget(key, 0, 0) : -1;
  *foreign = other >= 0 && !IsMarkedSet(other, kLockSemaphores, SetKind::kAlive, file);
  errno = error;
  return id;
}

}  // namespace

Lock::Lock(KeyTypes type) : key(type) {
  ZEB_ENTRY("Lock::Lock");
  LockReference = key.IsReference();
  if (LockReference) {
    Open();
    return;
  }
  if (type == KeyAlive) {
    bool foreign = false;
    auto create = [this, &foreign](int k) { return MakeAliveSet(k, key.FileInode(), &foreign); };
    // Another program's set holds the key: a new key file gives a new key.
    semid = key.CreateObjectUnderFreeKey(create, [&foreign] { return foreign; });
  } else {
    // Linux starts the semaphores of a new set at 0: the lock is free.
    semid = key.CreateObject([this](int k) {
      return MakeMarkedSet(k, kLockSemaphores, SetKind::kLock, key.FileInode());
    });
  }
  if (semid < 0) {
    LastError = errno;
    ZEB_FLOW("semget failure %d\n", LastError);
    return;
  }
  mark.KeepSet(semid, kLockSemaphores, type);
  valid = 1;
}

Lock::Lock(const LockInfo* stored) : LockReference(1), key(stored->key.key, stored->key.type) {
  ZEB_ENTRY("Lock::Lock");
  Open();
}

void Lock::Open() {
  semid = OpenMarkedSet(key, kLockSemaphores, KindOf(key.Type()), &joined);
  if (semid < 0) {
    LastError = errno;
    ZEB_FLOW("FAILED_SEMGET, %d", LastError);
    return;
  }
  valid = 1;
}

Lock::~Lock() { Clean(); }

void Lock::Clean() {
  mark.Forget();
  if (valid && joined) LeaveSet(semid, kLockSemaphores);
  joined = false;
  if (valid && !LockReference) {
    ZEB_FLOW("Deleting semaphore with semid = %d\n", semid);
    semctl(semid, 0, IPC_RMID);
  }
  valid = 0;
}

LockResult Lock::lock() {
  struct sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
  if (SemOp(semid, ops, 2) == 0) return Taken();
  LastError = errno;
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return LockFailed;
}

LockResult Lock::lock(unsigned long seconds) {
  struct sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
  if (SemOpUntil(semid, ops, 2, SemDeadline(seconds)) == 0) return Taken();
  LastError = errno;
  if (LastError == EAGAIN) {
    ZEB_FLOW("Held by another for %lu seconds\n", seconds);
    return LockBusy;
  }
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return LockFailed;
}

LockResult Lock::lock_bounded(unsigned long seconds) {
  if (StillOutlasted(semid)) {
    LastError = EAGAIN;
    ZEB_FLOW("Still held by the holder that outlasted a wait\n");
    return LockStillHeld;
  }
  const LockResult result = lock(seconds);
  if (result == LockBusy) RememberOutlasted(semid);
  return result;
}

LockResult Lock::lock_nowait() {
  struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
  if (SemOp(semid, ops, 2) == 0) return Taken();
  LastError = errno;
  if (LastError == EAGAIN) {
    ZEB_FLOW("Timeout\n");
    return LockBusy;
  }
  if (LastError == EINVAL || LastError == EIDRM) {
    ZEB_FLOW("Terminated\n");
    return LockGone;
  }
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return LockFailed;
}

LockResult Lock::Taken() const {
  Acquired(semid);
  return LockTaken;
}

UnlockResult Lock::unlock() {
  // Never waits: releasing a Lock that is not held is a failure, not a hang.
  struct sembuf op = {0, -1, SEM_UNDO | IPC_NOWAIT};
  Releasing(semid);
  if (SemOp(semid, &op, 1) == 0) return Unlocked;
  LastError = errno;
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return UnlockFailed;
}

void Lock::make_ref(LockInfo* slot) const { memcpy(&slot->key, &key.Record(), sizeof slot->key); }

void Lock::MakeCreator() {
  LockReference = 0;
  key.MakeCreator();
  if (valid) mark.KeepSet(semid, kLockSemaphores, key.Type());
}

void Lock::Print() const {
  ZEB_FLOW("Lock: valid = %d, LastError = %d, LockReference = %d, semid = %d", valid,
           LastError, LockReference, semid);
  key.Print();
}
