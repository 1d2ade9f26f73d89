// ZebEvent over the standard mutex and condition variable.
#include "foundation/zeb_event.h"

// Works as an auto-reset event: a post is remembered until one wait consumes it, and several posts
// before that count once.
void ZebEvent::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  condition_.wait(hold, [this] { return signalled_; });
  signalled_ = false;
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
