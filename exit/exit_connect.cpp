// Connecting to the agent and writing through the registration.
#include "exit/exit_connect.h"

#include <new>

#include "exit/exit_anchor.h"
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

}  // namespace

void exit_init(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_init");
  ProcInfo agent(exitInfo->agent);
  ZEB_FLOW("Attempting connection");
  auto* anchor = new (std::nothrow) InlineServiceAnchor(exitInfo);
  if (anchor != nullptr && anchor->Valid()) {
    ZEB_FLOW("UVO connection succeeded");
    delete exitInfo->anchor;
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
  if (result == ZEBRC_FAILED_DQ_NOROOM) {
    ZEB_FLOW("Data lost, data queue full");
  } else if (result == ZEB_DQ_CACHED) {
    ZEB_FLOW("Data queued, data queue full");
  } else if (result != 0) {
    ZEB_FLOW("Data lost, reason %u", result);
    exitInfo->connected = 0;
  }
}

void exit_controls(ExitInfo* exitInfo, WYDSMCTRL_3* ctl) {
  ZEB_ENTRY("exit_controls");
  if (!Connected(exitInfo)) return;
  if (exitInfo->anchor->GetCtrl(exitInfo, ctl) != 0) exitInfo->connected = 0;
  ZEB_FLOW("Performance Flag = %X", ctl->PerfType);
  ZEB_FLOW("ETE Style        = %X", ctl->EteStyle);
  ZEB_FLOW("Inflight Style   = %X", ctl->InFlight);
}

void exit_check_term(ExitInfo* exitInfo, uint32_t* terminate) {
  ZEB_ENTRY("exit_check_term");
  if (!Connected(exitInfo)) return;
  if (exitInfo->anchor->CheckTerm(exitInfo, terminate) != 0) exitInfo->connected = 0;
}

void exit_term(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_term");
  if (exitInfo->connected) exitInfo->anchor->raiseTerminate(exitInfo);
  delete exitInfo->anchor;
  exitInfo->anchor = nullptr;
  exitInfo->connected = 0;
}
