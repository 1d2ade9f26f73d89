// The stop signals of an agent: SIGTERM, SIGINT and SIGHUP, with which
// service managers and operators end a daemon. Each asks for the same
// orderly shutdown as a forwarded SHUTDOWN; the agent then ends with its
// usual exit value and removes what it made. A signal that comes while the
// shutdown runs does not cut it short.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_STOP_SIGNALS_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_STOP_SIGNALS_H_

#include "foundation/base/zeb_thread_pool.h"

class StopSignals {
 public:
  // Blocks the stop signals in the calling thread, so that every thread it
  // starts afterwards has them blocked too, and starts the thread that takes
  // them; each one it takes calls stop. Call it before any other thread is
  // started.
  explicit StopSignals(void (*stop)());
  // Ends the thread; the signals stay blocked until the process ends.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static void* Serve(void* self);

  void (*stop_)();
  int signals_ = -1;  // signalfd of the stop signals
  int ended_ = -1;    // eventfd that ends the thread
  zebThreadHandle thread_;
};

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_STOP_SIGNALS_H_
