// The subsystem anchor list: process-start commands by subsystem name, the
// activity check's resend, the purge of queued commands and the end of the
// subsystem routers.
#include <condition_variable>
#include <mutex>

#include "agent/global_info.h"
#include "agent/uvo_subsystem_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.commands")

namespace {

// The running subsystem routers, and whether shutdown has begun (read and
// set under the list lock).
struct SubsystemRouters {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool terminating = false;
};

SubsystemRouters& Routers() {
  static SubsystemRouters* routers = new SubsystemRouters;  // routers may outlive statics
  return *routers;
}

// Holds the list lock for a scope; the list exists from the agent's set-up on.
class ListHold {
 public:
  ListHold() : list_(GInfo.pSubsystemList) {
    if (list_ != nullptr) list_->Lock();
  }
  ~ListHold() {
    if (list_ != nullptr) list_->Unlock();
  }
  ListHold(const ListHold&) = delete;
  ListHold& operator=(const ListHold&) = delete;

  UvoSubsystemAnchor* First() const {
    return list_ != nullptr ? static_cast<UvoSubsystemAnchor*>(list_->First()) : nullptr;
  }

 private:
  LockedList* list_;
};

UvoSubsystemAnchor* Next(UvoSubsystemAnchor* anchor) {
  return static_cast<UvoSubsystemAnchor*>(anchor->listLink.Next());
}

// The oldest registration of these names; the caller holds the list lock.
UvoSubsystemAnchor* Find(const ListHold& list, const char* subsystem, const char* subsystemId) {
  for (UvoSubsystemAnchor* anchor = list.First(); anchor != nullptr; anchor = Next(anchor))
    if (anchor->Matches(subsystem, subsystemId)) return anchor;
  return nullptr;
}

}  // namespace

unsigned long StartProcessOnSubsystem(const char* subsystem, const char* subsystemId,
                                      ZebCommand* cmd) {
  ZEB_ENTRY("StartProcessOnSubsystem");
  ListHold list;
  UvoSubsystemAnchor* anchor = Find(list, subsystem, subsystemId);
  if (anchor == nullptr) {
    ZEB_FLOW("No subsystem %s %s", subsystem, subsystemId);
    return ZEB_NO_SUBSYSTEM;
  }
  return anchor->SendCommand(cmd);
}

void SendQueuedCommands() {
  ZEB_ENTRY("SendQueuedCommands");
  ListHold list;
  for (UvoSubsystemAnchor* anchor = list.First(); anchor != nullptr; anchor = Next(anchor))
    anchor->SendCommands();
}

void PurgeCommandsOnSubsystem(const char* subsystem, const char* subsystemId, uint32_t key) {
  ZEB_ENTRY("PurgeCommandsOnSubsystem");
  ListHold list;
  if (UvoSubsystemAnchor* anchor = Find(list, subsystem, subsystemId)) anchor->PurgeCommands(key);
}

void TerminateSubsystems() {
  ZEB_ENTRY("TerminateSubsystems");
  SubsystemRouters& routers = Routers();
  for (;;) {
    zebThreadHandle router;
    {
      ListHold list;
      routers.terminating = true;
      UvoSubsystemAnchor* anchor = list.First();
      if (anchor == nullptr) break;
      anchor->Terminate(router);
    }
    // The router takes the list lock to leave the list.
    SThreadImpl::WaitThread(router);
  }
  std::unique_lock<std::mutex> hold(routers.mutex);
  routers.ended.wait(hold, [&routers] { return routers.running == 0; });
  ListHold list;
  routers.terminating = false;
}

void JoinSubsystemList(UvoSubsystemAnchor* anchor) {
  anchor->listLink.AddToList(GInfo.pSubsystemList, 1, anchor);
  zebThreadHandle router;
  if (Routers().terminating) anchor->Terminate(router);
}

void LeaveSubsystemList(UvoSubsystemAnchor* anchor) {
  ListHold list;
  anchor->listLink.RemoveFromList();
}

SubsystemRouterRun::SubsystemRouterRun() {
  SubsystemRouters& routers = Routers();
  std::lock_guard<std::mutex> hold(routers.mutex);
  ++routers.running;
}

SubsystemRouterRun::~SubsystemRouterRun() {
  SubsystemRouters& routers = Routers();
  std::lock_guard<std::mutex> hold(routers.mutex);
  if (--routers.running == 0) routers.ended.notify_all();
}
