// The framework's repeating timers. A timer calls its handler with its spec at
// every expiry, on the framework's timer thread, until it is cancelled.
#ifndef ZEB_PLATFORM_JOL_QNRA_TIMER_H_
#define ZEB_PLATFORM_JOL_QNRA_TIMER_H_

#include <cstdint>

struct QNRA_Timerspec;

// A timer callback; it returns the spec it was given.
typedef QNRA_Timerspec* (*QNRA_TimerHandler)(QNRA_Timerspec* spec);

// Description of one timer, owned by the caller. It must stay valid until
// QNRA_cancel_timer has returned for it (or the framework has shut down).
struct QNRA_Timerspec {
  uint32_t interval;                // period in seconds, as the owner sees it
  uint32_t reserved;                // 0
  const char* name;                 // the owner's name for the timer
  QNRA_TimerHandler handler;        // called at each expiry
  QNRA_TimerHandler error_handler;  // called when handler throws; may be null
  void* user_data;                  // the owner's
};

// A time value: seconds and a reserved word (0). The framework copies it.
struct QNRA_Timeval {
  uint32_t seconds;
  uint32_t reserved;
};

// Arms spec to expire every time->seconds (shortened by JOL_TIME_SCALE),
// first one period from now. Arming an armed spec restarts it with the new
// period. Returns 0, or JOL_BAD_ARGUMENT for a null spec or handler or a zero
// period.
int QNRA_add_timer(QNRA_Timerspec* spec, const QNRA_Timeval* time);

// Disarms spec. When it returns, no handler of spec runs or will run, except
// the caller itself when a handler cancels its own timer. Returns 0, or
// JOL_NOT_FOUND when spec was not armed.
int QNRA_cancel_timer(QNRA_Timerspec* spec);

namespace jol {

// Disarms every timer and waits for a running handler; used at shutdown.
void CancelAllTimers();

// Makes every armed timer of that name expire now, on the timer thread, and
// counts from now on; returns how many there are.
int FireTimersNow(const char* name);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_QNRA_TIMER_H_
