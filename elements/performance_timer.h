// The "Performance" timer of each online element: the agent's main module
// owns the framework's timers and installs how an element arms and cancels
// its own. Without them (tests of the elements alone) no timer runs.
#ifndef ZEB_ELEMENTS_PERFORMANCE_TIMER_H_
#define ZEB_ELEMENTS_PERFORMANCE_TIMER_H_

struct QNRA_Timerspec;

// Arms a timer named name with the period and user data into timer,
// replacing one that timer holds.
using TimerCreate = void (*)(const char* name, QNRA_Timerspec*& timer, unsigned long seconds,
                             void* userData);
// Cancels and frees the timer, when set, and clears the pointer.
using TimerDelete = void (*)(QNRA_Timerspec*& timer);

void SetPerformanceTimers(TimerCreate create, TimerDelete remove);

// Arms the element's timer (user data: the element) for seconds.
void CreatePerformanceTimer(QNRA_Timerspec*& timer, unsigned long seconds, void* element);
void DeletePerformanceTimer(QNRA_Timerspec*& timer);

#endif  // ZEB_ELEMENTS_PERFORMANCE_TIMER_H_
