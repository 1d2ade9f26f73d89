// The agent's framework timers. A timer's name selects its work: at each
// expiry TimerHandler starts the timer's routine on a fresh pool thread with
// the timer's user data, so that no work runs on the framework's timer
// thread. The agent keeps count of those threads, so that shutdown can wait
// for the work of timers that it has cancelled.
//
//   "Directory"    checkTime seconds  DirectoryChecker  directory reconnect, auto-start
//   "Activity"     60 seconds         ActivityChecker   age references, test processes,
//                                                        queued subsystem commands,
//                                                        idle pool threads
//   "Performance"  per element        PerfHandler       roll the element's interval over
//   "Http"         60 seconds         HttpHandler       resend queued in-flight data
#ifndef ZEB_AGENT_ZEB_TIMERS_H_
#define ZEB_AGENT_ZEB_TIMERS_H_

#include "platform/jol/qnra_timer.h"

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
// an unknown name (names are compared exactly) is reported as
// ZEBRC_FAILED_LOGIC, as is every call of TimerErrorHandler.
QNRA_Timerspec* TimerHandler(QNRA_Timerspec* spec);
QNRA_Timerspec* TimerErrorHandler(QNRA_Timerspec* spec);

// Waits until no work thread started by TimerHandler runs.
void WaitForTimerWork();

// The timers' work routines; each returns null.
void* PerfHandler(void* element);
void* DirectoryChecker(void*);
void* ActivityChecker(void*);

#endif  // ZEB_AGENT_ZEB_TIMERS_H_
