// ZebMutex: the system's named in-process mutex (not recursive).
#ifndef ZEB_FOUNDATION_BASE_ZEB_MUTEX_H_
#define ZEB_FOUNDATION_BASE_ZEB_MUTEX_H_

#include <mutex>

#include "foundation/base/zeb_list.h"

class ZebMutex {
 public:
  ZebMutex() = default;
  // A mutex that a pool thread put on its "Mutex List" (SThreadImpl::AddMutex)
  // is taken off it (SThreadImpl::RemoveMutex) before another thread destroys it.
  ~ZebMutex();
  ZebMutex(const ZebMutex&) = delete;
  ZebMutex& operator=(const ZebMutex&) = delete;

  // Names the mutex for traces (the pointer is kept, not copied). The mutex
  // itself exists from construction and cannot fail to be created, so it
  // excludes even before Init; Valid() tells whether Init has been called.
  void Init(const char* name);

  void Lock();
  void Unlock();
  // The same as Lock and Unlock, with trace points of their own; used by the
  // thread pool for its "Thread List".
  void LockSpecial();
  void UnlockSpecial();

  // For std::lock_guard, std::unique_lock and std::condition_variable_any.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  int Valid() const { return valid_; }
  const char* Name() const { return name_ != nullptr ? name_ : "(unnamed)"; }

 private:
  friend class SThreadImpl;
  std::mutex mutex_;
  const char* name_ = nullptr;
  int valid_ = 0;
  // Set while the mutex is on a pool thread's "Mutex List" (thread pool).
  int onThreadList_ = 0;
  GenericItem link_;
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_MUTEX_H_
