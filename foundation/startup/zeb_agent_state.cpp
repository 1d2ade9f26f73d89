// The agent's process-wide state.
#include "foundation/startup/zeb_agent_state.h"

std::atomic<int> TerminateFlag{0};
std::atomic<int> TerminateInProgress{0};

// Never deleted: threads of the program may still post them while the
// process ends.
ZebEvent* const TraceNotify = new ZebEvent;
ZebEvent* const SnapshotNotify = new ZebEvent;
ZebEvent* const TerminateNotify = new ZebEvent;

ZebMutex* const TraceMutex = new ZebMutex;
