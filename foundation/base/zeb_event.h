// ZebEvent: an auto-reset event. A post wakes at most one waiter; a wait
// consumes the signal. A post while nobody waits stays pending for the next
// wait; posts do not add up.
#ifndef ZEB_FOUNDATION_BASE_ZEB_EVENT_H_
#define ZEB_FOUNDATION_BASE_ZEB_EVENT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

class ZebEvent {
 public:
  ZebEvent() = default;
  ZebEvent(const ZebEvent&) = delete;
  ZebEvent& operator=(const ZebEvent&) = delete;

  // Blocks until the event is signalled, then clears it. No time-out.
  void wait();
  // As wait, but gives up after timeout: true when the event was signalled.
  bool timedWait(std::chrono::milliseconds timeout);
  // Signals the event and wakes one waiter.
  void post();
  // Clears a pending signal.
  void reset();

  // The standard primitives cannot fail to be created: always 1.
  int Valid() const { return 1; }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

#endif  // ZEB_FOUNDATION_BASE_ZEB_EVENT_H_
