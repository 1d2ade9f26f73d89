// The framework timers of an agent program. A timer's name selects its work:
// at each expiry TimerHandler starts the work routine of that name on a
// fresh pool thread with the timer's user data, so that no work runs on the
// framework's timer thread. The foundation keeps count of those threads, so
// that shutdown can wait for the work of timers that it has cancelled.
//
// The program names its timers and their work with SetTimerWork before it
// arms the first timer.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_TIMERS_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_TIMERS_H_

#include <span>

#include "foundation/base/zeb_thread_pool.h"
#include "platform/jol/qnra_timer.h"

// The work of one timer name (names are compared exactly).
struct ZebTimerWork {
  const char* timer;
  ZebThreadRoutine routine;
  const char* routineName;  // the name the pool's traces show
};

// Sets the work of each of the program's timer names; the table must live
// as long as the program arms timers.
void SetTimerWork(std::span<const ZebTimerWork> work);

// Arms a timer of the given name, period and user data into timer, which
// owns it; a timer that timer already holds is cancelled and freed first.
// Failures are reported (ZEBRC_FAILED_ALLOCATION, ZEBRC_FAILED_LOGIC) and
// leave timer null.
void CreateTimer(const char* name, QNRA_Timerspec*& timer, unsigned long seconds, void* userData);

// Cancels and frees the timer, when set, and clears the pointer. When it
// returns, the framework runs no handler of it any more; work threads that a
// handler started may still run (WaitForTimerWork).
void DeleteTimer(QNRA_Timerspec*& timer);

// The framework's callbacks. TimerHandler starts the timer's work thread;
// an unknown name is reported as ZEBRC_FAILED_LOGIC, as is every call of
// TimerErrorHandler.
QNRA_Timerspec* TimerHandler(QNRA_Timerspec* spec);
QNRA_Timerspec* TimerErrorHandler(QNRA_Timerspec* spec);

// Waits until no work thread started by TimerHandler runs.
void WaitForTimerWork();

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_TIMERS_H_
