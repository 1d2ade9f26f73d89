// The work of the agent's timers, each run on a pool thread of its own at
// every expiry, and the table of the timers' names and work.
#include "agent/global_info.h"
#include "agent/init_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/inflight_exchange.h"
#include "zebapipe/zeb_timers.h"

ZEB_TRACE_UNIT("ZEB.agent.timerwork")

std::span<const ZebTimerWork> AgentTimerWork() {
  static constexpr ZebTimerWork kTimerWork[] = {
      {"Performance", PerfHandler, "PerfHandler"},
      {"Activity", ActivityChecker, "ActivityChecker"},
      {"Directory", DirectoryChecker, "DirectoryChecker"},
      {"Http", HttpHandler, "HttpHandler"},
  };
  return kTimerWork;
}

void* PerfHandler(void* element) {
  ZEB_ENTRY("PerfHandler");
  if (element != nullptr) static_cast<StatBEItem*>(element)->ResetPerfCurrent();
  return nullptr;
}

void* DirectoryChecker(void*) {
  ZEB_ENTRY("DirectoryChecker");
  ZebInit* directory = GInfo.pZebInit;
  if (directory == nullptr) return nullptr;
  directory->LdapConnect();
  directory->AutoStart(0, 0, "", "");
  return nullptr;
}

void* ActivityChecker(void*) {
  ZEB_ENTRY("ActivityChecker");
  // The words of the shared area that the agent owns, restored when another
  // process of its group changed them. The anchor outlives the timer.
  if (InitAnchor* anchor = GInfo.pInitAnchor) anchor->CheckOwnWords();
  if (StatBEList* elements = GInfo.pStatBEList) {
    elements->AgeAnchorRef();
    elements->TestInlineServices();
  }
  SendQueuedCommands();
  // Losses summed during the last minute reach the log even when no further
  // loss of their kind comes.
  zebFlushLosses(false);
  SThreadImpl::StopFreeThreads();
  return nullptr;
}
