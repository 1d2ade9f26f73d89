// Ending the agent process after a failure.
#include "agent/process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_trace.h"

// Leaves the failure status in the trace and operator log before ending the process.
ZEB_TRACE_UNIT("ZEB.agent.exit")

void EndAgentProcess() {
  ZEB_FLOW("Process Exit with %X", ZEB_FAILURE_EXIT_STATUS);
  char text[32];
  snprintf(text, sizeof text, "Process Exiting %d", ZEB_FAILURE_EXIT_STATUS);
  zebLog(1, text, "zebapipe");
  // _exit skips atexit handlers and static destructors, so running threads never see statics
  // destroyed.
  _exit(ZEB_FAILURE_EXIT_STATUS);
}
