// zebuHeldSignals: holds the signals that would end the process (SIGINT,
// SIGTERM, SIGHUP) while a log is rewritten, so that a rewrite runs to its
// end or not at all; a signal that came meanwhile takes effect when they
// are released.
#ifndef ZEB_UTILITY_ZEBU_SIGNALS_H_
#define ZEB_UTILITY_ZEBU_SIGNALS_H_

#include <signal.h>

class zebuHeldSignals {
 public:
  zebuHeldSignals() {
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGINT);
    sigaddset(&hold, SIGTERM);
    sigaddset(&hold, SIGHUP);
    sigprocmask(SIG_BLOCK, &hold, &previous_);
  }
  ~zebuHeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  zebuHeldSignals(const zebuHeldSignals&) = delete;
  zebuHeldSignals& operator=(const zebuHeldSignals&) = delete;

 private:
  sigset_t previous_;
};

#endif  // ZEB_UTILITY_ZEBU_SIGNALS_H_
