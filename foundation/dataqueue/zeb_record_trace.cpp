// Event type names and trace dumps of in-flight and workflow records.
#include "foundation/dataqueue/zeb_record_trace.h"

#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

// Turns event type numbers into names and writes records to the flow trace field by field. Both
// trace functions test the unit's flow level first, so with it off they return before reading the
// record. TraceInflight gets its event name through EventName, so a type outside the table is
// still traced. TraceWorkflow also takes a byte length, and reads no more routes than both that
// length and the record's own count allow.
ZEB_TRACE_UNIT("ZEB.record")

const char* const Events[ZEB_EVENT_COUNT] = {
    "Bogus",
    "SEND_DGRAM",
    "SEND_REQUEST",
    "SEND_REPLY",
    "RCVE_DGRAM",
    "RCVE_REQUEST",
    "RCVE_REPLY",
    "BRIDGE_SEND_DGRAM",
    "BRIDGE_SEND_REQUEST",
    "BRIDGE_SEND_REPLY",
    "BRIDGE_RCVE_DGRAM",
    "BRIDGE_RCVE_REQUEST",
    "BRIDGE_RCVE_REPLY",
    "RCVE_NOTIFY",
    "SEND_NOTIFY",
    "BRIDGE_RCVE_NOTIFY",
    "BRIDGE_SEND_NOTIFY",
    "INTERPRET_MESSAGE",
    "SEND_EXCEPTION",
    "PEEK_REQUEST",
    "PEEK_REPLY",
    "PEEK_NOTIFY",
    "PEEK_DGRAM",
    "CLOSE_THEME",
};

namespace {
// Text fields are printed at most to their width: the platform's terminator
// is not relied on.
constexpr int kW = static_cast<int>(WYD_TEXT_SIZE);
}  // namespace

const char* EventName(uint32_t type) {
  // The type is unsigned, so one comparison covers the whole range: 23 gives the last name, 24 and
  // above give Unknown.
  return type < ZEB_EVENT_COUNT ? Events[type] : "Unknown";
}

// No length is passed, so r must point to a whole record whenever the flow level is on.
void TraceInflight(const WYDINFLIGHT_4* r) {
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  PrintThemeId(r->TI);
  ZEB_FLOW("Version         = %X", r->V);
  ZEB_FLOW("EventType       = %s", EventName(r->ET));
  ZEB_FLOW("Index           = %X", r->I);
  ZEB_FLOW("MsgLen          = %X", r->ML);
  ZEB_FLOW("MsgFormat       = %X", r->MF);
  ZEB_FLOW("Service         = %.*s", kW, r->S);
  ZEB_FLOW("Component       = %.*s", kW, r->C);
  ZEB_FLOW("QueueName       = %.*s", kW, r->Q);
  ZEB_FLOW("Catcher         = %.*s", kW, r->Catcher);
  ZEB_FLOW("Tag             = %.*s", kW, r->Tag);
  ZEB_FLOW("FormatName      = %.*s", kW, r->FN);
  ZEB_FLOW("Client          = %.*s", kW, r->CN);
  ZEB_FLOW("MsgName         = %.*s", kW, r->MN);
  // The record keeps each time as two separate fields, while TimePrint takes a pointer to a
  // WYDTIMESTAMP, so each pair is put together in a local first.
  WYDTIMESTAMP stamp = {r->TS, r->TM};
  TimePrint("TimeStamp       = %s", &stamp);
  WYDTIMESTAMP init = {r->IS, r->IM};
  TimePrint("InitTime        = %s", &init);
}

void TraceWorkflow(const WYDWFLOW_5* f, size_t length) {
  // A block shorter than the header is skipped without a trace. This also keeps the unsigned
  // subtraction for the route count below from wrapping.
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW) || length < sizeof(WYDWFLOW_5)) return;
  ZEB_FLOW("Version         = %X", f->SCV);
  ZEB_FLOW("NumRoutes       = %X", f->SCN);
  ZEB_FLOW("Options         = %X", f->Options);
  ZEB_FLOW("Service         = %.*s", kW, f->Service);
  ZEB_FLOW("CurComponent    = %.*s", kW, f->CurComponent);
  ZEB_FLOW("AuditName       = %.*s", kW, f->AuditName);
  ZEB_FLOW("BusinessService = %.*s", kW, f->BusinessService);
  ZEB_FLOW("BusinessFlow    = %.*s", kW, f->BusinessFlow);
  ZEB_FLOW("Operation       = %.*s", kW, f->Operation);
  // The division drops a route that is cut off: with room for two and a half routes after the
  // header, present is 2.
  size_t present = (length - sizeof(WYDWFLOW_5)) / sizeof(WYDWROUTE_4);
  if (f->SCN > present)
    ZEB_FLOW("Only %zu of %u routes lie within the block", present, f->SCN);
  // Both bounds are needed: with 5 routes announced and 2 present, only indexes 0 and 1 are read.
  for (uint32_t i = 0; i < f->SCN && i < present; ++i) {
    const WYDWROUTE_4* r = wydWorkflowRoute(f, i);
    ZEB_FLOW("Route Type[%X]      = %X", i, r->SCRRT);
    ZEB_FLOW("TargetQueue[%X]     = %.*s", i, kW, r->SCRTQ);
    ZEB_FLOW("TargetElement[%X]   = %.*s", i, kW, r->SCRTE);
    ZEB_FLOW("TargetComponent[%X] = %.*s", i, kW, r->SCRTC);
    ZEB_FLOW("Route Flags[%X]     = %X", i, r->SCRRF);
    ZEB_FLOW("Node Version[%X]    = %X", i, r->SCRNV);
    ZEB_FLOW("TargetCodePage[%X]  = %.*s", i, kW, r->SCRTP);
    ZEB_FLOW("BusinessService[%X] = %.*s", i, kW, r->SCRBS);
    ZEB_FLOW("BusinessFlow[%X]    = %.*s", i, kW, r->SCRBF);
    ZEB_FLOW("Operation[%X]       = %.*s", i, kW, r->SCRON);
  }
}
