// The agent's framework timers (foundation/startup/zeb_timers.h arms them and runs
// their work) and the work routine of each name:
//
//   "Directory"    checkTime seconds  DirectoryChecker  directory reconnect, auto-start
//   "Activity"     60 seconds         ActivityChecker   age references, test processes,
//                                                        queued subsystem commands,
//                                                        idle pool threads
//   "Performance"  per element        PerfHandler       roll the element's interval over
//   "Http"         60 seconds         HttpHandler       resend queued in-flight data
#ifndef ZEB_ZEBAPIPE_ZEB_TIMERS_H_
#define ZEB_ZEBAPIPE_ZEB_TIMERS_H_

#include "foundation/startup/zeb_timers.h"

// The table of the agent's timer names and their work, which the loader
// hands to SetTimerWork.
std::span<const ZebTimerWork> AgentTimerWork();

// The timers' work routines; each returns null.
void* PerfHandler(void* element);
void* DirectoryChecker(void*);
void* ActivityChecker(void*);

#endif  // ZEB_ZEBAPIPE_ZEB_TIMERS_H_
