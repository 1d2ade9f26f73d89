// Connecting to the agent and writing through the registration.
#include "exit/exit_connect.h"

#include <new>

#include "exit/exit_anchor.h"
#include "exit/exit_error.h"
#include "exit/exit_info.h"
#include "foundation/zeb_reason.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBS.connect")

namespace {

// Connects when not connected; true when connected then.
bool Connected(ExitInfo* exitInfo) {
  if (!exitInfo->connected) exit_init(exitInfo);
  return exitInfo->connected != 0;
}

// A call through the registration failed: the connection is dropped, and
// the next call tries to register anew. When the registration has ended (3)
// while its agent runs on, that agent ended it and freed the entry: it is
// reported, and the process may register with the same agent again.
// Otherwise the agent is gone or replaced (its area and locks may be gone
// with it), and only another agent is registered with.
void Disconnect(ExitInfo* exitInfo, const char* function, uint32_t result) {
  exitInfo->connected = 0;
  if (result != ZEBRC_FAILED_TERMINATED || !exitInfo->anchor->AgentServesOn(exitInfo)) return;
  ZEB_FLOW("Registration ended by the agent");
  EXIT_ERROR(exitInfo, function, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_ERROR);
  exitInfo->ForgetAgent();
}

// Reports records that will never reach the agent.
void ReportLost(ExitInfo* exitInfo, const char* function, uint32_t records) {
  if (records == 0) return;
  ZEB_FLOW("Data lost, %u records not written", records);
  EXIT_ERROR(exitInfo, function, ZEBRC_FAILED_DQ_NOROOM, records, ZEB_SEVERITY_ERROR);
}

// Without a connection a record waits in the local cache of the last
// registration, for the next one to take over; a process that never
// registered has none, and its record is dropped.
uint32_t KeepForNext(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  if (exitInfo->anchor == nullptr) return ZEBRC_FAILED_TERMINATED;
  return exitInfo->anchor->Keep(exitInfo, type, data, length);
}

// The registration refused the record because it has ended: the record
// goes once more through a new registration, if one can be had at once,
// else it waits for the next one.
uint32_t WriteAgain(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  Disconnect(exitInfo, "exit_data", ZEBRC_FAILED_TERMINATED);
  exit_init(exitInfo);
  if (exitInfo->connected) {
    uint32_t result = exitInfo->anchor->write(exitInfo, type, data, length);
    if (result != ZEBRC_FAILED_TERMINATED) return result;
    Disconnect(exitInfo, "exit_data", result);
  }
  return KeepForNext(exitInfo, type, data, length);
}

}  // namespace

void exit_init(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_init");
  ProcInfo agent(exitInfo->agent);
  ZEB_FLOW("Attempting connection");
  auto* anchor = new (std::nothrow) InlineServiceAnchor(exitInfo);
  if (anchor != nullptr && anchor->Valid()) {
    ZEB_FLOW("UVO connection succeeded");
    if (exitInfo->anchor != nullptr) {
      // Records that the ended registration's agent never read, and those
      // that it kept, go out through this one.
      ReportLost(exitInfo, "exit_init", anchor->AdoptRecords(exitInfo, *exitInfo->anchor));
      delete exitInfo->anchor;
    }
    exitInfo->anchor = anchor;
    exitInfo->connected = 1;
    return;
  }
  ZEB_FLOW("UVO connection failed");
  delete anchor;
  exitInfo->agent = agent;
}

void exit_data(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  ZEB_ENTRY("exit_data");
  uint32_t result = 0;
  if (!Connected(exitInfo)) {
    result = KeepForNext(exitInfo, type, data, length);
  } else {
    result = exitInfo->anchor->write(exitInfo, type, data, length);
    if (result == ZEBRC_FAILED_TERMINATED) result = WriteAgain(exitInfo, type, data, length);
  }
  if (result == ZEBRC_FAILED_TERMINATED) {
    ZEB_FLOW("Data dropped, never registered");
    return;
  }
  if (result == ZEBRC_FAILED_DQ_NOROOM) {
    ZEB_FLOW("Data lost, data queue full");
  } else if (result == ZEB_DQ_CACHED) {
    ZEB_FLOW("Data queued, data queue full");
  } else if (result != 0) {
    // Reported where it failed; the connection stays.
    ZEB_FLOW("Data lost, reason %u", result);
  }
}

void exit_controls(ExitInfo* exitInfo, WYDSMCTRL_3* ctl) {
  ZEB_ENTRY("exit_controls");
  if (!Connected(exitInfo)) return;
  if (uint32_t result = exitInfo->anchor->GetCtrl(exitInfo, ctl); result != 0)
    Disconnect(exitInfo, "exit_controls", result);
  ZEB_FLOW("Performance Flag = %X", ctl->PerfType);
  ZEB_FLOW("ETE Style        = %X", ctl->EteStyle);
  ZEB_FLOW("Inflight Style   = %X", ctl->InFlight);
}

void exit_check_term(ExitInfo* exitInfo, uint32_t* terminate) {
  ZEB_ENTRY("exit_check_term");
  if (!Connected(exitInfo)) return;
  if (uint32_t result = exitInfo->anchor->CheckTerm(exitInfo, terminate); result != 0)
    Disconnect(exitInfo, "exit_check_term", result);
}

void exit_term(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_term");
  if (exitInfo->connected) exitInfo->anchor->raiseTerminate(exitInfo);
  if (exitInfo->anchor != nullptr) {
    const uint32_t unread = exitInfo->connected ? 0 : exitInfo->anchor->TakeUnread(exitInfo);
    ReportLost(exitInfo, "exit_term", unread + exitInfo->anchor->CachedRecords());
  }
  delete exitInfo->anchor;
  exitInfo->anchor = nullptr;
  exitInfo->connected = 0;
}
