// LockedList: a GenericList with its own mutex ("List"), for lists that
// several threads share. The list operations themselves still lock nothing:
// users take Lock() around each walk and each change.
#ifndef ZEB_FOUNDATION_BASE_ZEB_LOCKED_LIST_H_
#define ZEB_FOUNDATION_BASE_ZEB_LOCKED_LIST_H_

#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_mutex.h"

class LockedList : public GenericList {
 public:
  LockedList() { mutex_.Init("List"); }

  int Lock() {
    mutex_.Lock();
    return 1;
  }
  int Unlock() {
    mutex_.Unlock();
    return 1;
  }
  // Through the mutex's special entry points; the thread pool's lock.
  int LockSpecial() {
    mutex_.LockSpecial();
    return 1;
  }
  int UnlockSpecial() {
    mutex_.UnlockSpecial();
    return 1;
  }

 private:
  ZebMutex mutex_;
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_LOCKED_LIST_H_
