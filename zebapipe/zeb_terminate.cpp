// The agent's shutdown after the framework's main loop has ended, and its
// exit value.
#include <atomic>

#include "agent/global_info.h"
#include "agent/init_anchor.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/startup/zeb_startup.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/inflight_exchange.h"
#include "zebapipe/zeb_anchor_gate.h"
#include "zebapipe/zeb_main.h"
#include "zebapipe/zeb_timers.h"

ZEB_TRACE_UNIT("ZEB.agent.terminate")

namespace {

std::atomic<int> exitValue{0};

}  // namespace

int AgentExitValue() { return exitValue; }

void RecordFailure() { exitValue = ZEB_EXIT_FAILURE; }

void ShutDownAfterFailure() {
  RecordFailure();
  TerminateNotify->post();
}

void Terminate() {
  ZEB_ENTRY("Terminate");
  // The termination thread stops repeating its shutdown request.
  TerminateInProgress = 0;
  // Start-up that has not yet published the anchor abandons itself; start-up
  // that is publishing it finishes first.
  {
    AnchorGate gate;
    AnchorGate::BeginShutdown();
  }
  StopInflight();
  {
    AnchorGate gate;
    if (GInfo.pInitAnchor != nullptr) GInfo.pInitAnchor->Terminate();
  }
  // The initialisation thread ends the routers and deletes the anchor.
  SThreadImpl::WaitThread(GInfo.initThread);
  // The framework has cancelled every timer when jolmain returns; their
  // last work threads end before the agent does.
  WaitForTimerWork();
  DeleteTimer(GInfo.pDirectoryTimer);
  // Every record has been read: what is still summed is logged now.
  zebFlushLosses(true);
}
