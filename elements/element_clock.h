// The clock of the managed elements: the end time of a process and the ages
// and retention that are measured from it. GetTime by default; tests set
// another.
#ifndef ZEB_ELEMENTS_ELEMENT_CLOCK_H_
#define ZEB_ELEMENTS_ELEMENT_CLOCK_H_

#include <cstdint>

#include "platform/wyd/wyd_types.h"

using ElementClock = void (*)(WYDTIMESTAMP* now);

// Installs clock; null restores GetTime.
void SetElementClock(ElementClock clock);
void ElementNow(WYDTIMESTAMP* now);

// Whole seconds from then to now; 0 when then is later than now (the clock
// was set back), so that a step back never makes a time look ancient.
uint32_t ElapsedSeconds(const WYDTIMESTAMP& now, const WYDTIMESTAMP& then);

#endif  // ZEB_ELEMENTS_ELEMENT_CLOCK_H_
