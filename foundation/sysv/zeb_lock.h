// Lock: a mutual-exclusion lock between processes on a set of two working
// semaphores (the lock, taken with undo so that the kernel releases it when
// its holder dies, and the count of its holds) and the mark of a Lock
// (zeb_semaphore.h).
// Not re-entrant: a second lock while it is held waits, whoever asks.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_LOCK_H_
#define ZEB_FOUNDATION_SYSV_ZEB_LOCK_H_

#include "foundation/sysv/zeb_key.h"

// The working semaphores of a Lock's set, before its mark.
inline constexpr unsigned short ZEB_LOCK_SEMAPHORES = 2;

// Results of lock and lock_nowait.
enum LockResult : int {
  LockTaken = 0,
  LockGone = 1,    // lock_nowait: the set no longer exists
  LockFailed = 2,  // see LastError
  LockBusy = 3,    // lock_nowait, timed lock: held by another holder
  LockStillHeld = 4,  // lock_bounded: the hold that outlasted an earlier wait lasts
};

// Results of unlock.
enum UnlockResult : int {
  UnlockFailed = 0,  // see LastError; also when the Lock is not held
  Unlocked = 1,
};

class Lock {
 public:
  // A creating type makes a new marked set under a new key file (a set
  // that exists under the key is never taken over); a referring type opens
  // the existing set of the key file. The single-instance lock's set
  // (KeyAlive) carries a mark of its own kind: a set under its key without
  // it is another program's, never opened as the lock; the creating type
  // then makes the key file anew, for a new key.
  explicit Lock(KeyTypes type);
  // Opens the set named by a stored LockInfo, when it carries a Lock's mark
  // (else ENOENT: a key kept in shared memory may name another's set since
  // its own went).
  explicit Lock(const LockInfo* stored);
  // Clean, then the key: a creator's key file goes with it.
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // A valid creator removes its set. The Lock is unusable afterwards.
  void Clean();

  // LockTaken or LockFailed.
  LockResult lock();
  // As lock, but waits at most seconds (divided by SemWaitScale): then
  // LockBusy, and the caller goes on without the lock as it says.
  LockResult lock(unsigned long seconds);
  // As lock(seconds), but the bound is paid once per hold: once a wait of
  // this process has run out behind a holder, every later lock_bounded of
  // the process on the set returns LockStillHeld at once, without waiting,
  // for as long as that hold lasts (the set still held by the same process,
  // and no hold taken since: each taking of the lock is counted in the
  // set). A holder that lets go or dies ends it, and so does any new hold;
  // processes that open or leave the set do not.
  LockResult lock_bounded(unsigned long seconds);
  // LockTaken, LockBusy, LockGone or LockFailed.
  LockResult lock_nowait();
  UnlockResult unlock();

  // Copies the LockInfo into a slot in shared memory.
  void make_ref(LockInfo* slot) const;
  int Valid(unsigned long& err) const {
    err = static_cast<unsigned long>(LastError);
    return valid;
  }
  // Makes a referring Lock the owner of its set and key file.
  void MakeCreator();
  void Print() const;

 private:
  // Opens the existing set of the key.
  void Open();
  // The lock was taken: LockTaken.
  LockResult Taken() const;

  int valid = 0;
  int LastError = 0;
  int LockReference;
  Key key;
  int semid = -1;
  bool joined = false;  // counted among the set's users (OpenMarkedSet)
};

#endif  // ZEB_FOUNDATION_SYSV_ZEB_LOCK_H_
