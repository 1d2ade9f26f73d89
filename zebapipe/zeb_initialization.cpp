// The initialisation thread and the two registration-wait loops: the anchor
// is made (tried again while it cannot be) and published, the configured
// processes are started, the "Activity" timer runs, and both wait loops
// serve registrations until shutdown; then the thread tears everything down
// in order.
#include <signal.h>

#include <new>

#include "agent/global_info.h"
#include "agent/init_anchor.h"
#include "agent/uvo_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/inflight_exchange.h"
#include "platform/jol/jol_settings.h"
#include "platform/jol/uvo_log.h"
#include "zebapipe/zeb_anchor_gate.h"
#include "zebapipe/zeb_main.h"
#include "zebapipe/zeb_timers.h"

ZEB_TRACE_UNIT("ZEB.agent.init")

namespace {

constexpr uint32_t kWaitTerminated = ZEBRC_FAILED_TERMINATED;

// The anchor, or null with *reason set when it cannot be made.
InitAnchor* MakeAnchor(uint32_t* reason) {
  auto* anchor = new (std::nothrow)
      InitAnchor(ZEB_COMMON_SIZE, ZEB_APPLICATION_TABLE_SIZE, ZEB_SUBSYSTEM_TABLE_SIZE,
                 GInfo.dq_size, ZEB_APPLICATION_ENTRIES, ZEB_SUBSYSTEM_ENTRIES, GInfo.max_wait);
  if (anchor == nullptr) {
    *reason = ZEBRC_FAILED_ALLOCATION;
    return nullptr;
  }
  if (!anchor->Valid()) {
    *reason = anchor->Reason();
    delete anchor;
    return nullptr;
  }
  return anchor;
}

// True when start-up is to be abandoned; the caller holds the gate.
bool ShutdownRequested() { return TerminateInProgress || AnchorGate::ShutdownBegun(); }

// Start-up ends because shutdown has begun; made is the anchor made so far.
void AbandonStartUp(InitAnchor* made) {
  ZEB_FLOW("Terminate in progress, abort initialization.");
  delete made;
  zebLogOk();
}

// The anchor. While it cannot be made (the area's key still held by a
// process that keeps the segment attached, say), the agent runs on: the
// failure is reported once, and another attempt follows every activity
// period until one succeeds. Null when shutdown begins first.
InitAnchor* MakeAnchorWhenPossible() {
  bool reported = false;
  for (;;) {
    uint32_t reason = 0;
    InitAnchor* anchor = MakeAnchor(&reason);
    if (anchor != nullptr) {
      if (reported) zebLog(0, "The shared-memory area is made: processes can register now", "");
      return anchor;
    }
    AnchorGate gate;
    if (!reported) {
      ZEB_FLOW("Init thread failed with reason %d\n", static_cast<int>(reason));
      ZEB_ERROR("Initialization", ZEBRC_FAILED_ALLOCATION, reason, ZEB_SEVERITY_ERROR);
      zebLog(1, "The shared-memory area cannot be made: no process can register until it is; "
                "the agent runs on and tries again", "");
      zebLogOk();
      reported = true;
    }
    if (ShutdownRequested() ||
        gate.WaitForShutdown(jol::ScaledPeriod(static_cast<double>(ZEB_ACTIVITY_SECONDS)))) {
      AbandonStartUp(nullptr);
      return nullptr;
    }
  }
}

void ReportThreadFailure(ZebSourcePlace where, int result) {
  ZEB_ERROR_AT(where, "Initialization", ZEBRC_FAILED_THREAD, static_cast<unsigned long>(result),
               ZEB_SEVERITY_ERROR);
}

// Starts both wait loops; true when both run. When the second cannot start,
// the first is ended again.
bool StartWaitThreads(InitAnchor* anchor) {
  int result = ZEB_START_THREAD(anchor->inlineServiceThread, WaitForNewInlineService, anchor);
  if (result != ZEB_THREAD_OK) {
    ReportThreadFailure(ZEB_HERE, result);
    return false;
  }
  result = ZEB_START_THREAD(anchor->subsystemThread, WaitForNewSubsystem, anchor);
  if (result != ZEB_THREAD_OK) {
    ReportThreadFailure(ZEB_HERE, result);
    anchor->Terminate();
    SThreadImpl::WaitThread(anchor->inlineServiceThread);
    return false;
  }
  return true;
}

// Ends what the running agent served, then deletes the anchor.
void TearDown(QNRA_Timerspec*& activityTimer) {
  DeleteTimer(activityTimer);
  WaitForTimerWork();
  if (GInfo.pStatBEList != nullptr) GInfo.pStatBEList->Terminate();
  // Routers of processes that no element links, too.
  TerminateRouters();
  TerminateSubsystems();
  AnchorGate gate;
  delete GInfo.pInitAnchor;
  GInfo.pInitAnchor = nullptr;
}

// One wait loop: passes until terminate (3) or a failure, which ends the
// agent.
void RunWaitLoop(ZebSourcePlace where, InitAnchor* anchor, uint32_t (InitAnchor::*pass)(),
                 const char* routine, const char* awaited) {
  uint32_t result = 0;
  while (result == 0) {
    ZEB_FLOW("Waiting for new %s\n", awaited);
    result = (anchor->*pass)();
    ZEB_FLOW("%s returned %d\n", routine, static_cast<int>(result));
  }
  if (result == kWaitTerminated) return;
  ZEB_ERROR_AT(where, routine, ZEBRC_FAILED_TERMINATED, result, ZEB_SEVERITY_ERROR);
  ShutDownAfterFailure();
}

}  // namespace

void* Initialization(void*) {
  ZEB_ENTRY("Initialization");
  signal(SIGPIPE, SIG_IGN);
  // A file that reaches the size limit fails its write (the restart file
  // reports it) instead of ending the agent.
  signal(SIGXFSZ, SIG_IGN);
  {
    AnchorGate gate;
    if (ShutdownRequested()) {
      AbandonStartUp(nullptr);
      return nullptr;
    }
  }
  ListInterfaces();
  InitAnchor* anchor = MakeAnchorWhenPossible();
  if (anchor == nullptr) return nullptr;

  QNRA_Timerspec* activityTimer = nullptr;
  bool serving = false;
  {
    AnchorGate gate;
    if (ShutdownRequested()) {
      AbandonStartUp(anchor);
      return nullptr;
    }
    GInfo.pInitAnchor = anchor;
    if (GInfo.pZebInit != nullptr) GInfo.pZebInit->AutoStart(0, 1, "none", "");
    CreateTimer("Activity", activityTimer, ZEB_ACTIVITY_SECONDS, nullptr);
    serving = StartWaitThreads(anchor);
  }
  zebLogOk();
  // Once the operator log writes through (until then its lines wait in
  // memory, and would go with a killed agent after the file of kept sums
  // dropped them): what an agent killed before it could log them left of
  // its sums of losses is logged.
  zebKeepLossSums(QNUVO_log_file() + ".sums");
  if (serving) {
    zebLog(0, "Vesk Linkwell UVO - Initialization Complete", "");
    SThreadImpl::WaitThread(anchor->inlineServiceThread);
    SThreadImpl::WaitThread(anchor->subsystemThread);
  } else {
    ShutDownAfterFailure();
  }
  TearDown(activityTimer);
  return nullptr;
}

void* WaitForNewInlineService(void* anchor) {
  ZEB_ENTRY("WaitForNewInlineService");
  RunWaitLoop(ZEB_HERE, static_cast<InitAnchor*>(anchor), &InitAnchor::WaitForNewInlineService,
              "WaitForNewInlineService", "inline service");
  return nullptr;
}

void* WaitForNewSubsystem(void* anchor) {
  ZEB_ENTRY("WaitForNewSubsystem");
  RunWaitLoop(ZEB_HERE, static_cast<InitAnchor*>(anchor), &InitAnchor::WaitForNewSubsystem,
              "WaitForNewSubsystem", "subsystem");
  return nullptr;
}
