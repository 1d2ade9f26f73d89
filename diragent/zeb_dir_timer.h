// The directory agent's one timer: "Performance", one per connected server,
// every 300 seconds. Each expiry samples the server on a pool thread, so
// that the server's pair stays current and a broken connection is noticed;
// the sample gives no table row.
#ifndef ZEB_DIRAGENT_ZEB_DIR_TIMER_H_
#define ZEB_DIRAGENT_ZEB_DIR_TIMER_H_

#include <span>

#include "foundation/startup/zeb_timers.h"

// The table of the agent's timer names and their work, which the loader
// hands to SetTimerWork.
std::span<const ZebTimerWork> DirTimerWork();

// The work of "Performance": with the server's mutex held, a sample into
// the server's pair. Returns null.
void* PerfHandler(void* server);

#endif  // ZEB_DIRAGENT_ZEB_DIR_TIMER_H_
