// ZebEvent over the standard mutex and condition variable.
#include "foundation/base/zeb_event.h"

// A mutex-guarded flag carries the signal, and both waits test it as their predicate, so an
// earlier post returns at once and a spurious wake-up goes back to sleep.
void ZebEvent::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  condition_.wait(hold, [this] { return signalled_; });
  signalled_ = false;
}

bool ZebEvent::timedWait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!condition_.wait_for(hold, timeout, [this] { return signalled_; })) return false;
  // Cleared under the same hold, so no second waiter can take this post.
  signalled_ = false;
  return true;
}

void ZebEvent::post() {
  std::lock_guard<std::mutex> hold(mutex_);
  signalled_ = true;
  condition_.notify_one();
}

void ZebEvent::reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  signalled_ = false;
}
