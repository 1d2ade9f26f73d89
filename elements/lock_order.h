// The lock order of the managed elements, outermost first: the element list
// ("Subnode list"), the sample list ("GlobalInfo zeb_Sample list"), one
// sample's StatRef list, one element's "Item" lock, the "Registration"
// mutex, the restart file's "File Lock". No thread holds two locks of one
// rank (two elements' item locks, for one). A debug build checks every take against the locks the thread
// already holds and stops the process at the first one out of order; a
// release build checks nothing.
#ifndef ZEB_ELEMENTS_LOCK_ORDER_H_
#define ZEB_ELEMENTS_LOCK_ORDER_H_

#include "foundation/base/zeb_locked_list.h"

enum class LockRank : int {
  ElementList = 1,
  SampleList = 2,
  StatRefList = 3,
  Item = 4,
  Registration = 5,
  RestartFile = 6,  // "File Lock"
};

#ifndef NDEBUG
// Notes that this thread is about to take (and then holds) a lock of rank.
void LockTaking(LockRank rank);
// Notes that this thread has released its lock of rank.
void LockReleased(LockRank rank);
#else
inline void LockTaking(LockRank) {}
inline void LockReleased(LockRank) {}
#endif

// Holds a lock (anything with Lock and Unlock) of one rank for a scope.
template <class Lockable>
class RankedHold {
 public:
  RankedHold(Lockable& lock, LockRank rank) : lock_(lock), rank_(rank) {
    LockTaking(rank_);
    lock_.Lock();
  }
  ~RankedHold() {
    lock_.Unlock();
    LockReleased(rank_);
  }
  RankedHold(const RankedHold&) = delete;
  RankedHold& operator=(const RankedHold&) = delete;

 private:
  Lockable& lock_;
  LockRank rank_;
};

using ListHold = RankedHold<LockedList>;

#endif  // ZEB_ELEMENTS_LOCK_ORDER_H_
