// The gate between the initialisation thread, which publishes the anchor in
// GInfo.pInitAnchor and later deletes it, and the threads that use the
// anchor from outside: Terminate and the snapshot. Whoever holds the gate
// sees the anchor either published and alive or not at all. Once shutdown
// has begun, start-up publishes no anchor and starts nothing more.
#ifndef ZEB_AGENT_ZEB_ANCHOR_GATE_H_
#define ZEB_AGENT_ZEB_ANCHOR_GATE_H_

#include <mutex>

class AnchorGate {
 public:
  // Holds the gate for the scope.
  AnchorGate() : hold_(Mutex()) {}

  // Read and set while the gate is held.
  static bool ShutdownBegun() { return shutdownBegun_; }
  static void BeginShutdown() { shutdownBegun_ = true; }

 private:
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;  // usable until the process ends
    return mutex;
  }

  static inline bool shutdownBegun_ = false;
  std::lock_guard<std::mutex> hold_;
};

#endif  // ZEB_AGENT_ZEB_ANCHOR_GATE_H_
