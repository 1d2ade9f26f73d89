// Routines and bookkeeping for the thread pool's tests.
#ifndef ZEB_TESTS_FOUNDATION_POOL_SUPPORT_H_
#define ZEB_TESTS_FOUNDATION_POOL_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/base/zeb_event.h"
#include "foundation/base/zeb_thread_pool.h"
#include "tests/foundation/test_support.h"

// Counts the pool threads that have run a test routine and not yet ended.
class Census {
 public:
  // Called by every test routine: counts its thread once, until it ends.
  static void Enter() {
    thread_local Member member;
    (void)member;
  }
  static int Live() {
    std::lock_guard<std::mutex> hold(mutex_);
    return live_;
  }
  static void AwaitLive(int n) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [n] { return live_ == n; });
  }

 private:
  struct Member {
    Member() {
      std::lock_guard<std::mutex> hold(mutex_);
      ++live_;
    }
    ~Member() {
      std::lock_guard<std::mutex> hold(mutex_);
      --live_;
      changed_.notify_all();
    }
  };
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline int live_ = 0;
};

// A routine run that blocks until released.
struct Gate {
  ZebEvent started;
  ZebEvent release;
  std::atomic<bool> returned{false};
  zebThreadHandle own;  // filled by the routine through ReturnHandle
  int ownResult = 0;
  std::atomic<bool>* onStart = nullptr;  // set as well, when given, for a bounded wait
};

inline void* BlockingRoutine(void* arg) {
  Census::Enter();
  auto* gate = static_cast<Gate*>(arg);
  gate->ownResult = SThreadImpl::ReturnHandle(gate->own);
  gate->started.post();
  if (gate->onStart != nullptr) *gate->onStart = true;
  gate->release.wait();
  gate->returned = true;
  return nullptr;
}

inline void* CountingRoutine(void* arg) {
  Census::Enter();
  ++*static_cast<std::atomic<int>*>(arg);
  return nullptr;
}

// Waits until the trace holds a record that ends with text.
inline void AwaitTrace(TraceCapture& trace, const std::string& text) {
  while (!trace.Has(text)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The record that the pool's handle check writes for a running routine.
inline std::string ActiveRecord(const zebThreadHandle& handle) {
  char text[64];
  snprintf(text, sizeof text, "User routine active: Handle = %p",
           static_cast<const void*>(&handle));
  return text;
}

#endif  // ZEB_TESTS_FOUNDATION_POOL_SUPPORT_H_
