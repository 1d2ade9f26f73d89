// The process-wide state of an agent's life that the foundation's threads and
// the program share: the termination flags, the request events and the
// Trace mutex.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_AGENT_STATE_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_AGENT_STATE_H_

#include <atomic>

#include "foundation/base/zeb_event.h"
#include "foundation/base/zeb_mutex.h"

// Set to 1 once the program's zeb_main has returned; every foundation thread
// leaves its loop when it sees it.
extern std::atomic<int> TerminateFlag;

// 1 while a framework shutdown requested by the termination thread is not
// yet acknowledged; the program clears it once the framework's main loop has
// returned, and may read it to abandon its start-up.
extern std::atomic<int> TerminateInProgress;

// One event per request: toggle the dynamic trace, take a snapshot, shut the
// agent down. They exist before main runs and live until the process ends,
// so that any thread may post them at any time.
extern ZebEvent* const TraceNotify;
extern ZebEvent* const SnapshotNotify;
extern ZebEvent* const TerminateNotify;

// "Trace": serialises trace switching and snapshots. Held from start-up
// until the program has registered its trace stores (TraceUnlock).
extern ZebMutex* const TraceMutex;

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_AGENT_STATE_H_
