// The managed elements' installed.
#include "elements/element_clock.h"

#include <atomic>

#include "foundation/base/zeb_time.h"

namespace {

// Every ElementNow call loads the current clock function from this atomic and runs it, so one
// thread may swap the clock while others read the time.
std::atomic<ElementClock> installed{GetTime};

}  // namespace

void SetElementClock(ElementClock replacement) {
  installed = replacement != nullptr ? replacement : GetTime;
}

void ElementNow(WYDTIMESTAMP* now) { installed.load()(now); }

uint32_t ElapsedSeconds(const WYDTIMESTAMP& now, const WYDTIMESTAMP& then) {
  if (TimeCompare(&now, &then) < 0) return 0;
  return TimeDiffSec(&now, &then);
}
