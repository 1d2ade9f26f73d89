// The gate between the initialisation thread, which publishes the anchor in
// GInfo.pInitAnchor and later deletes it, and the threads that use the
// anchor from outside: Terminate and the snapshot. Whoever holds the gate
// sees the anchor either published and alive or not at all. Once shutdown
// has begun, start-up publishes no anchor and starts nothing more; a
// start-up that waits to try again is woken by it.
#ifndef ZEB_ZEBAPIPE_ZEB_ANCHOR_GATE_H_
#define ZEB_ZEBAPIPE_ZEB_ANCHOR_GATE_H_

#include <condition_variable>
#include <mutex>

class AnchorGate {
 public:
  // Holds the gate for the scope.
  AnchorGate() : hold_(Mutex()) {}

  // Read and set while the gate is held.
  static bool ShutdownBegun() { return shutdownBegun_; }
  static void BeginShutdown() {
    shutdownBegun_ = true;
    Changed().notify_all();
  }
  // Lets the gate go until shutdown begins or period has passed; true when
  // shutdown has begun.
  template <class Duration>
  bool WaitForShutdown(Duration period) {
    return Changed().wait_for(hold_, period, [] { return shutdownBegun_; });
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;  // usable until the process ends
    return mutex;
  }
  static std::condition_variable& Changed() {
    static std::condition_variable& changed = *new std::condition_variable;
    return changed;
  }

  static inline bool shutdownBegun_ = false;
  std::unique_lock<std::mutex> hold_;
};

#endif  // ZEB_ZEBAPIPE_ZEB_ANCHOR_GATE_H_
