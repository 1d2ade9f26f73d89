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

// The registration has ended (a call was refused with 3). When its agent
// runs on, that agent ended it and freed the entry: it is reported, and the
// process may register with the same agent again. Otherwise the agent is
// gone or replaced, and only another agent is registered with.
void Disconnect(ExitInfo* exitInfo, const char* function) {
  exitInfo->connected = 0;
  if (!exitInfo->anchor->AgentServesOn(exitInfo)) return;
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

// The registration refused the record because it has ended: the record
// goes once more through a new registration, if one can be had at once.
// A record that still finds none is lost, and reported.
uint32_t WriteAgain(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  Disconnect(exitInfo, "exit_data");
  exit_init(exitInfo);
  if (exitInfo->connected) {
    uint32_t result = exitInfo->anchor->write(exitInfo, type, data, length);
    if (result != ZEBRC_FAILED_TERMINATED) return result;
    Disconnect(exitInfo, "exit_data");
  }
  EXIT_ERROR(exitInfo, "exit_data", ZEBRC_FAILED_TERMINATED, type, ZEB_SEVERITY_ERROR);
  return ZEBRC_FAILED_TERMINATED;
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
      // Records that the ended registration kept go out through this one.
      ReportLost(exitInfo, "exit_init", anchor->AdoptCache(*exitInfo->anchor));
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
  if (!Connected(exitInfo)) return;
  uint32_t result = exitInfo->anchor->write(exitInfo, type, data, length);
  if (result == ZEBRC_FAILED_TERMINATED) result = WriteAgain(exitInfo, type, data, length);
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
  if (exitInfo->anchor->GetCtrl(exitInfo, ctl) == ZEBRC_FAILED_TERMINATED)
    Disconnect(exitInfo, "exit_controls");
  ZEB_FLOW("Performance Flag = %X", ctl->PerfType);
  ZEB_FLOW("ETE Style        = %X", ctl->EteStyle);
  ZEB_FLOW("Inflight Style   = %X", ctl->InFlight);
}

void exit_check_term(ExitInfo* exitInfo, uint32_t* terminate) {
  ZEB_ENTRY("exit_check_term");
  if (!Connected(exitInfo)) return;
  if (exitInfo->anchor->CheckTerm(exitInfo, terminate) == ZEBRC_FAILED_TERMINATED)
    Disconnect(exitInfo, "exit_check_term");
}

void exit_term(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_term");
  if (exitInfo->connected) exitInfo->anchor->raiseTerminate(exitInfo);
  if (exitInfo->anchor != nullptr)
    ReportLost(exitInfo, "exit_term", exitInfo->anchor->CachedRecords());
  delete exitInfo->anchor;
  exitInfo->anchor = nullptr;
  exitInfo->connected = 0;
}
