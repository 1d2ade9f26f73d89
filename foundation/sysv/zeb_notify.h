// Notify: a wake-up between processes on a set of one or two working
// semaphores and the mark of a Notify (zeb_semaphore.h). Semaphore 0 counts
// notifications, semaphore 1 (present when OneOnOne is set) terminate
// requests. A process that opens another's Notify from its
// EventInfo arms it: when the opener ends, for whatever reason, the kernel
// raises both semaphores, so that the owner's wait returns "terminate".
#ifndef ZEB_FOUNDATION_SYSV_ZEB_NOTIFY_H_
#define ZEB_FOUNDATION_SYSV_ZEB_NOTIFY_H_

#include "foundation/sysv/zeb_kept_mark.h"
#include "foundation/sysv/zeb_key.h"

// Results of raise and raiseTerminate.
enum RaiseResult : int {
  RaiseFailed = 0,  // see LastError
  Raised = 1,
};

// Results of the waits.
enum WaitResult : int {
  Notified = 0,
  Terminated = 1,  // a terminate request, or the set went away after the notification
  WaitError = 2,  // see LastError; EAGAIN once a timed wait's time has passed
};

class Notify {
 public:
  // A creating type makes a new marked set of two working semaphores
  // (OneOnOne non-zero) or one under a new key file; a referring type opens
  // the existing set of the key file, without arming it, when it carries
  // the mark of its kind.
  Notify(KeyTypes type, int OneOnOne);
  // Opens the set named by a stored EventInfo and arms it, when it carries
  // a Notify's mark and as many working semaphores as the EventInfo says
  // (else ENOENT: a key kept in shared memory may name another's set since
  // its own went).
  explicit Notify(const EventInfo* stored);
  // Clean, then the key: a creator's key file goes with it.
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // A valid creator removes its set. The Notify is unusable afterwards.
  void Clean();

  // Adds 1 to semaphore 0. A semaphore already at its maximum counts as
  // raised.
  RaiseResult raise();
  // Adds 1 to both semaphores (always fails on a one-semaphore set).
  RaiseResult raiseTerminate();
  // Two-semaphore sets: Notified, Terminated or WaitError. No time limit;
  // signals do not end it. Notified comes only while no terminate request
  // is pending; Terminated takes the request with its notification.
  WaitResult wait();
  // As wait, but ends with WaitError and LastError EAGAIN once seconds have
  // passed.
  WaitResult timed_wait(unsigned long seconds);
  // As timed_wait, up to a deadline from SemDeadline (zeb_semaphore.h).
  WaitResult wait_until(const struct timespec& deadline);
  // Waits for semaphore 0 only: Notified or WaitError.
  WaitResult wait1();
  // As wait1, but ends with WaitError and LastError EAGAIN at deadline.
  WaitResult wait1_until(const struct timespec& deadline);
  // Takes count notifications without waiting, for a waiter that knows
  // they were made (count raises that it saw done): Notified, or WaitError.
  WaitResult take(int count);
  // For a waiter that took its notification with wait1: takes a pending
  // terminate request without waiting. Terminated
  // (also when the set went away), Notified when none was pending, or
  // WaitError.
  WaitResult take_terminate();

  // False once the set is gone (its creator removed it); true while it
  // exists or when that cannot be told.
  bool Exists() const;

  // Copies the EventInfo into a slot in shared memory (valid Notify only).
  void make_ref(EventInfo* slot) const;
  int Valid(unsigned long& err) const {
    err = static_cast<unsigned long>(LastError);
    return valid;
  }
  void Print() const;

 private:
  int Count() const { return OneOnOne ? 2 : 1; }
  RaiseResult Fail();
  WaitResult WaitFailed();
  // wait, or wait_until deadline when one is given.
  WaitResult WaitUnlessTerminated(const struct timespec* deadline);

  int valid = 0;
  int NotifyReference;
  Key key;
  uint32_t OneOnOne;
  int LastError = 0;
  int semid = -1;
  bool joined = false;  // counted among the set's users (OpenMarkedSet)
  KeptMark mark;        // a creator's copy of its set's mark
};

#endif  // ZEB_FOUNDATION_SYSV_ZEB_NOTIFY_H_
