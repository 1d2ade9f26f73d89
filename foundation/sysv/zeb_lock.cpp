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

// A Lock's set has two working semaphores, then a mark (MarkedSet), of its
// own kind for the single-instance lock: the lock itself, and the count of
// the holds taken, which each taker raises in the operation that takes the
// lock (from the top, SEMVMX, it starts again at 0). Only a new hold
// changes the count; processes that open or leave the set change the
// mark's count of users, and the set's last operation time with it. A set
// under its key without the mark is another program's: it is never opened,
// taken, waited for or removed as a Lock.
constexpr unsigned short kLockSemaphore = 0;
constexpr unsigned short kHoldCount = 1;
constexpr short kHoldCountTop = 32767;  // SEMVMX
constexpr unsigned short kLockSemaphores = ZEB_LOCK_SEMAPHORES;
static_assert(kHoldCount < kLockSemaphores && kLockSemaphores <= ZEB_SET_MOST_WORKING);

// A hold of a set that outlasted a wait of this process: the set, its count
// of holds when the wait ran out, and the process that took the hold (the
// last to operate on the lock's semaphore).
struct OutlastedHold {
  int semid = -1;
  int holds = 0;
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

// The hold of the set that lasts now, if any: true with *hold filled while
// the set is held, false when it is free or cannot be read.
bool CurrentHold(int semid, OutlastedHold* hold) {
  const int value = semctl(semid, kLockSemaphore, GETVAL);
  const int holds = semctl(semid, kHoldCount, GETVAL);
  const int pid = semctl(semid, kLockSemaphore, GETPID);
  if (value <= 0 || holds < 0) return false;
  hold->semid = semid;
  hold->holds = holds;
  if (pid <= 0 || !IdentityOf(pid, &hold->holder)) hold->holder = ProcessIdentity{};
  return true;
}

// True while a hold that outlasted a wait of this process lasts: the set is
// held, by the same process, and nobody has taken the lock since. A hold
// that has ended is forgotten.
bool StillOutlasted(int semid) {
  OutlastedHolds& outlasted = Outlasted();
  std::lock_guard<std::mutex> guard(outlasted.mutex);
  for (OutlastedHold& hold : outlasted.holds) {
    if (hold.semid != semid) continue;
    OutlastedHold now;
    if (CurrentHold(semid, &now) && now.holds == hold.holds && now.holder == hold.holder)
      return true;
    hold = OutlastedHold{};
    return false;
  }
  return false;
}

void RememberOutlasted(int semid) {
  OutlastedHold now;
  if (!CurrentHold(semid, &now)) return;
  OutlastedHolds& outlasted = Outlasted();
  std::lock_guard<std::mutex> guard(outlasted.mutex);
  for (OutlastedHold& hold : outlasted.holds) {
    if (hold.semid != semid) continue;
    hold = now;
    return;
  }
  outlasted.holds[outlasted.next] = now;
  outlasted.next = (outlasted.next + 1) % std::size(outlasted.holds);
}

// Takes the lock of semid and counts the hold in one operation: at once or
// not at all when wait is IPC_NOWAIT, else waiting until deadline, or for
// as long as it takes when there is none. Returns 0, or -1 with errno.
int TakeLock(int semid, short wait, const struct timespec* deadline) {
  const auto take = [&](short counted, short countFlags) {
    struct sembuf ops[3] = {{kLockSemaphore, 0, wait},
                            {kLockSemaphore, 1, static_cast<short>(SEM_UNDO | wait)},
                            {kHoldCount, counted, countFlags}};
    return deadline != nullptr ? SemOpUntil(semid, ops, 3, *deadline) : SemOp(semid, ops, 3);
  };
  for (;;) {
    if (take(1, wait) == 0) return 0;
    if (errno != ERANGE) return -1;
    // The count is at its top: this hold starts it again at 0, unless
    // another hold did so first (EAGAIN), and the count goes on from there.
    if (take(-kHoldCountTop, IPC_NOWAIT) == 0) return 0;
    if (errno != EAGAIN) return -1;
  }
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

// How many times the lock's key file is made anew when its key is another's.
constexpr int kAliveKeyMoves = 4;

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
    semid = key.CreateObject(create);
    // Another program's set holds the key: a new key file gives a new key.
    for (int move = 0; semid < 0 && foreign && move < kAliveKeyMoves && key.MakeFileAnew();
         ++move) {
      ZEB_FLOW("Single-instance key file made anew, key = %#x", key.get());
      semid = key.CreateObject(create);
    }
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
  valid = 1;
}

Lock::Lock(const LockInfo* stored) : LockReference(1), key(stored->key.key, stored->key.type) {
  ZEB_ENTRY("Lock::Lock");
  Open();
}

void Lock::Open() {
  semid = OpenMarkedSet(key.get(), kLockSemaphores, KindOf(key.Type()), key.FileInode(), &joined);
  if (semid < 0) {
    LastError = errno;
    ZEB_FLOW("FAILED_SEMGET, %d", LastError);
    return;
  }
  valid = 1;
}

Lock::~Lock() { Clean(); }

void Lock::Clean() {
  if (valid && joined) LeaveSet(semid, kLockSemaphores);
  joined = false;
  if (valid && !LockReference) {
    ZEB_FLOW("Deleting semaphore with semid = %d\n", semid);
    semctl(semid, 0, IPC_RMID);
  }
  valid = 0;
}

LockResult Lock::lock() {
  if (TakeLock(semid, 0, nullptr) == 0) return Taken();
  LastError = errno;
  ZEB_FLOW("FAILED_SEMOP, %d", LastError);
  return LockFailed;
}

LockResult Lock::lock(unsigned long seconds) {
  const struct timespec deadline = SemDeadline(seconds);
  if (TakeLock(semid, 0, &deadline) == 0) return Taken();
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
  if (TakeLock(semid, IPC_NOWAIT, nullptr) == 0) return Taken();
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
  struct sembuf op = {kLockSemaphore, -1, SEM_UNDO | IPC_NOWAIT};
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
}

void Lock::Print() const {
  ZEB_FLOW("Lock: valid = %d, LastError = %d, LockReference = %d, semid = %d", valid,
           LastError, LockReference, semid);
  key.Print();
}
