// ZebMutex over the standard mutex.
#include "foundation/base/zeb_mutex.h"

#include "foundation/base/zeb_trace.h"

// Wraps a standard mutex with a flow trace ahead of each operation, naming the mutex by the
// pointer that Init keeps; Lock and LockSpecial act alike.
ZEB_TRACE_UNIT("ZEB.mutex")

ZebMutex::~ZebMutex() {
  ZEB_FLOW("Destroying mutex %p for %s", static_cast<void*>(this), Name());
}

void ZebMutex::Init(const char* name) {
  name_ = name;
  valid_ = 1;
  ZEB_FLOW("Initialized mutex %p for %s", static_cast<void*>(this), Name());
}

void ZebMutex::Lock() {
  // Traced before the wait, so that a thread that blocks here still shows which mutex it wants.
  ZEB_FLOW("Locking mutex %p for %s", static_cast<void*>(this), Name());
  mutex_.lock();
}

void ZebMutex::Unlock() {
  ZEB_FLOW("Unlocking mutex %p for %s", static_cast<void*>(this), Name());
  mutex_.unlock();
}

void ZebMutex::LockSpecial() {
  ZEB_FLOW("Locking mutex %p for %s", static_cast<void*>(this), Name());
  mutex_.lock();
}

void ZebMutex::UnlockSpecial() {
  ZEB_FLOW("Unlocking mutex %p for %s", static_cast<void*>(this), Name());
  mutex_.unlock();
}
