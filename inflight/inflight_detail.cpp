// The display item of one hop: how up to three cached events, or one route
// of a workflow block, become its names, label, row kind, times and sizes.
#include "inflight/inflight_detail.h"

#include <strings.h>

#include "agent/global_info.h"
#include "foundation/base/zeb_error.h"
#include "foundation/dataqueue/zeb_record_trace.h"
#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_cache.h"

// Turns one hop of a message's path into a display row. FormatData takes the client's event plus
// either an opening event or a workflow route, picks the row kind and label from a table indexed
// by event type, then fills names, sizes and times from whichever events are present. The item is
// also the running state of a path: elapsed and accumulated times left by one call feed the next,
// so hops must be formatted in path order on the same item. Finished values are copied between
// items without their list links, and a running elapsed time can be recomputed later.
ZEB_TRACE_UNIT("ZEB.inflight.detail")

const char* const Commentary[ZEB_COMMENTARY_COUNT] = {
    "_[Put_Request]",
    "_[Put_Datagram]",
    "_[Get_Response]",
    "_[Peek_Response]",
    "_[Get_Request,_No_Put]",
    "_[Get_Request,_Put_Response]",
    "_[Get_Request,_Pending_Put]",
    "_[Get_Datagram,_No_Put]",
    "_[Get_Datagram,_Put_Datagram]",
    "_[Get_Datagram,_Pending_Put]",
    "_[Peek_Request,_No_Put]",
    "_[Peek_Request,_Put_Response]",
    "_[Peek_Request,_Pending_Put]",
    "_[Peek_Datagram,_No_Put]",
    "_[Peek_Datagram,_Put_Datagram]",
    "_[Peek_Datagram,_Pending_Put]",
    "_[Interpret,_No_Put]",
    "_[Interpret,_Put]",
    "_[Interpret,_Pending_Put]",
    "_[Pending_Get,_No_Put]",
    "_[Pending_Get,_Exception]",
    "_[Pending_Get,_Put_Request]",
    "_[Pending_Get,_Put_Datagram]",
    "_[Pending_Get,_Put_Response]",
    "_[Get_Pending,_Put]",
    "_[Get,_Put_Pending]",
    "_[Get,_Put]",
    "_[Get,_No_Put]",
    "_[Get_Response_Pending]",
    "_[Get/Put_Pending]",
};

namespace {

// Lies outside the label range 0 to 29, because 0 is itself a valid client label (SEND_REQUEST
// uses it).
constexpr uint8_t kNone = 0xFF;

// How the event type of a hop's opening event shows: base kind and label,
// and whether a lone send moves into the closing place. A receipt's label
// depends on its closing event: closed by CLOSE_THEME, closed by another,
// open in an in-flight list, open elsewhere. A send of the client itself
// (component "$$Client") has base kind 1, depth 0 and its own label.
struct Opening {
  uint8_t base;
  // When 1, the opening event supplies the sent side of the row and the received side has no event
  // of its own.
  uint8_t moved;
  uint8_t closedByTheme;
  uint8_t closed;
  uint8_t openInflight;
  uint8_t open;
  uint8_t clientLabel;
};

constexpr Opening Fixed(uint8_t base, uint8_t label, uint8_t moved) {
  return {base, moved, label, label, label, label, kNone};
}
// In the table the theme label equals the open one: a receipt closed by CLOSE_THEME reads as
// having no put. For RCVE_REQUEST, a SEND_REPLY gives 5, CLOSE_THEME gives 4, and no closing event
// gives 6 in an in-flight list and 4 elsewhere.
constexpr Opening Receipt(uint8_t theme, uint8_t closed, uint8_t openInflight, uint8_t open) {
  return {ZEB_ROW_HOP, 0, theme, closed, openInflight, open, kNone};
}
constexpr Opening Send(uint8_t label, uint8_t clientLabel) {
  return {ZEB_ROW_HOP, 1, label, label, label, label, clientLabel};
}

// Indexed by event type 0 to 23; a type above 23 reads as 0.
constexpr Opening kOpenings[24] = {
    Fixed(ZEB_ROW_HOP, 23, 1),                  // 0
    Send(22, 1),                                // 1 SEND_DGRAM
    Send(21, 0),                                // 2 SEND_REQUEST
    Fixed(ZEB_ROW_HOP, 23, 1),                  // 3 SEND_REPLY
    Receipt(7, 8, 9, 7),                        // 4 RCVE_DGRAM
    Receipt(4, 5, 6, 4),                        // 5 RCVE_REQUEST
    Fixed(ZEB_ROW_CLIENT_RECEIPT, 2, 0),        // 6 RCVE_REPLY
    Fixed(ZEB_ROW_HOP, 24, 1),                  // 7 BRIDGE_SEND_DGRAM
    Fixed(ZEB_ROW_HOP, 24, 1),                  // 8 BRIDGE_SEND_REQUEST
    Fixed(ZEB_ROW_HOP, 24, 1),                  // 9 BRIDGE_SEND_REPLY
    Receipt(27, 26, 25, 27),                    // 10 BRIDGE_RCVE_DGRAM
    Receipt(27, 26, 25, 27),                    // 11 BRIDGE_RCVE_REQUEST
    Receipt(27, 26, 25, 27),                    // 12 BRIDGE_RCVE_REPLY
    Fixed(ZEB_ROW_CLIENT_RECEIPT, 2, 0),        // 13 RCVE_NOTIFY
    Fixed(ZEB_ROW_HOP, 23, 1),                  // 14 SEND_NOTIFY
    Receipt(27, 26, 25, 27),                    // 15 BRIDGE_RCVE_NOTIFY
    Fixed(ZEB_ROW_HOP, 24, 1),                  // 16 BRIDGE_SEND_NOTIFY
    Receipt(16, 17, 18, 16),                    // 17 INTERPRET_MESSAGE
    Fixed(ZEB_ROW_HOP, 20, 1),                  // 18 SEND_EXCEPTION
    Receipt(10, 11, 12, 10),                    // 19 PEEK_REQUEST
    Fixed(ZEB_ROW_CLIENT_RECEIPT, 3, 0),        // 20 PEEK_REPLY
    Fixed(ZEB_ROW_CLIENT_RECEIPT, 3, 0),        // 21 PEEK_NOTIFY
    Receipt(13, 14, 15, 13),                    // 22 PEEK_DGRAM
    Fixed(ZEB_ROW_HOP, 19, 1),                  // 23 CLOSE_THEME
};

// The stamp in the event's own record. Elapsed times are measured from the receive time in the
// event's context instead, so the two kinds of time should not be mixed.
WYDTIMESTAMP EventTime(const ZEBINFLIGHT* event) {
  const WYDINFLIGHT_4* record = event->Inflight();
  return {record->TS, record->TM};
}

// The receive time of event's context less start.
WYDTIMESTAMP SinceStart(const ZEBINFLIGHT* event, const WYDTIMESTAMP& start) {
  WYDTIMESTAMP received = event->extra->Received();
  return TimeDiff(&received, &start);
}

// The scan is bounded by WYD_TEXT_SIZE, and the length test keeps the pointer from starting before
// the text when it has fewer than 10 characters.
bool EndsWithCloseTheme(const char* text) {
  size_t length = strnlen(text, WYD_TEXT_SIZE);
  return length >= 10 && strncmp(text + length - 10, "CLOSETHEME", 10) == 0;
}

// Accepts null because a hop may lack its first, second or next event.
void TraceEvent(const char* label, const ZEBINFLIGHT* event) {
  if (event == nullptr) return;
  ZEB_FLOW("%s", label);
  TraceInflight(event->Inflight());
}

}  // namespace

// Exact match, not prefix: the character after the match must be the terminator. Requiring length
// below size keeps that read inside the field, so a text as long as the field never matches.
int FieldIs(const char* field, const char* text, size_t size) {
  size_t length = strlen(text);
  return length < size && strncmp(field, text, length) == 0 && field[length] == '\0' ? 1 : 0;
}

// Copies the values only; the new item is in no list until its creator inserts it.
InflightDetailItem::InflightDetailItem(const InflightDetailItem* other)
    : DisplayValues(*other), leavesNext(other->leavesNext) {}

// Assigns through the base class so that this item's link, and with it its place in a list, stays
// untouched.
void InflightDetailItem::Take(const InflightDetailItem& other) {
  static_cast<DisplayValues&>(*this) = other;
  leavesNext = other.leavesNext;
}

InflightDetailItem::~InflightDetailItem() {
  if (link.List() != nullptr) link.RemoveFromList();
}

// client must not be null; first, second and next may be. The caller sets branch beforehand, since
// it is read here, and leaves previousElapsed and accumulatedApplTime as the preceding hop left
// them. now is read only when the elapsed time is still running.
void InflightDetailItem::FormatData(const ZEBINFLIGHT* client, const WorkflowRoute& route, const ZEBINFLIGHT* first,
                                    const ZEBINFLIGHT* second, const ZEBINFLIGHT* next, const InlineServiceInfo*,
                                    int firstPath, const WYDTIMESTAMP* now, uint32_t itemDepth, SampleValues kind) {
  const WYDINFLIGHT_4* clientRecord = client->Inflight();
  start = {clientRecord->TS, clientRecord->TM};
  // Both flags are only ever raised below, so a value from the preceding hop has to be cleared
  // here.
  elapsedRunning = 0;
  leavesNext = 0;
  if (GInfo.IsUnitTest("trace inflight")) {
    ZEB_FLOW("Unit Test: %s", "trace inflight");
    TraceEvent("Inflight Client", client);
    TraceEvent("Inflight 1", first);
    TraceEvent("Inflight 2", second);
    TraceEvent("Inflight Next", next);
  }

  uint32_t base = ZEB_ROW_HOP;
  bool pending = false;
  if (first != nullptr) {
    const WYDINFLIGHT_4* opening = first->Inflight();
    CopyText(element, first->extra->element);
    CopyText(node, first->extra->node);
    CopyText(formatName, opening->FN);
    CopyText(component, opening->C);
    env = first->extra->env;
    const Opening& rule = kOpenings[opening->ET < 24 ? opening->ET : 0];
    depth = itemDepth;
    base = rule.base;
    // Only SEND_DGRAM and SEND_REQUEST carry a client label; from any other component they show as
    // ordinary hops.
    if (rule.clientLabel != kNone && FieldIs(opening->C, ZEB_CLIENT_COMPONENT)) {
      base = ZEB_ROW_CLIENT_SEND;
      depth = 0;
      commentary = rule.clientLabel;
    } else if (second != nullptr) {
      commentary = second->Inflight()->ET == ZEB_CLOSE_THEME ? rule.closedByTheme : rule.closed;
    } else {
      commentary = kind == SampleInflight ? rule.openInflight : rule.open;
    }
    // This must follow the label choice, which still needs the second event as passed in. From
    // here on a send is the closing event, so its queue, size and time land on the sent side; a
    // null first now means either a send or a route without an event.
    if (rule.moved) {
      second = first;
      first = nullptr;
    }
  } else {
    env = 0;
    CopyText(formatName, clientRecord->FN);
    if (route.block != nullptr && route.index < route.routes) {
      const WYDWROUTE_4* target = wydWorkflowRoute(route.block, route.index);
      CopyText(element, target->SCRTE);
      CopyText(component, target->SCRTC);
      CopyText(businessService, route.block->Service);
      CopyText(businessFlow, route.block->Service);
      bool toClient = FieldIs(target->SCRTC, ZEB_CLIENT_COMPONENT) != 0;
      bool left = false;
      if (toClient) {
        base = ZEB_ROW_CLIENT_RECEIPT;
        commentary = 28;
        queue[0] = '\0';
      } else {
        base = ZEB_ROW_HOP;
        commentary = 29;
        CopyText(queue, "Unknown");
        // The next event belongs to this route only if a further route follows and the event's
        // component matches that route's. With routes A and B, at index 0 a next event from B
        // confirms the hop to A; at index 1 no route follows, so a next event is left for a later
        // row.
        left = next != nullptr &&
               (route.index + 1 >= route.routes ||
                strncmp(next->Inflight()->C, wydWorkflowRoute(route.block, route.index + 1)->SCRTC,
                        WYD_TEXT_SIZE) != 0);
      }
      CopyText(messageName, "Unknown");
      CopyText(operation, "Unknown");
      responseType = 2;
      uint32_t nextType = next != nullptr ? next->Inflight()->ET : 0;
      // Types 13 and 21, RCVE_NOTIFY and PEEK_NOTIFY, do not confirm a route either, so the row
      // stays pending.
      pending = next == nullptr || left || nextType == 13 || nextType == 21;
      if (pending) {
        node[0] = '\0';
        // Records that next was seen but not used, which also keeps its times out of the steps
        // below.
        leavesNext = next != nullptr;
      } else {
        CopyText(node, "WORLD");
      }
    } else {
      // With no opening event a route covered by the block is required. Otherwise the error is
      // reported and the row is still completed as a pending hop, its texts emptied so that none
      // from an earlier fill remain.
      ZEB_FLOW("Logic Error - bad workflow pointer");
      ZEB_ERROR("InflightDetailItem::FormatData", ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
      element[0] = component[0] = businessService[0] = businessFlow[0] = '\0';
      queue[0] = messageName[0] = operation[0] = '\0';
      base = ZEB_ROW_HOP;
      pending = true;
      responseType = 2;
    }
  }

  // Only a hop with both its receipt and its closing event has a processing time; a moved send has
  // first null and counts as zero.
  if (first != nullptr && second != nullptr) {
    WYDTIMESTAMP closed = EventTime(second);
    WYDTIMESTAMP opened = EventTime(first);
    applTime = TimeDiff(&closed, &opened);
    accumulatedApplTime = TimeSum(&accumulatedApplTime, &applTime);
  } else {
    applTime = TimeZero();
  }

  if (first != nullptr) {
    bytesReceived = first->Inflight()->ML;
    receivedTime = EventTime(first);
  } else {
    bytesReceived = 0;
    // A client send starts the path, so it has no receive time. Other rows without a receipt
    // borrow the time of the closing event, or of the next one if it was not left over.
    if (base == ZEB_ROW_CLIENT_SEND)
      receivedTime = TimeZero();
    else if (second != nullptr)
      receivedTime = EventTime(second);
    else if (next != nullptr && !leavesNext)
      receivedTime = EventTime(next);
    else
      receivedTime = TimeZero();
  }

  if (second != nullptr) {
    const WYDINFLIGHT_4* closing = second->Inflight();
    CopyText(queue, closing->Q);
    CopyText(messageName, closing->MN);
    CopyText(operation, closing->CON);
    CopyText(businessService, closing->CBS[0] != '\0' ? closing->CBS : closing->S);
    // Falls back on businessService, which therefore has to be filled first.
    CopyText(businessFlow, closing->CBF[0] != '\0' ? closing->CBF : businessService);
    bytesSent = closing->ML;
    sentTime = EventTime(second);
    // 1 for the notify sends, 3 for CLOSE_THEME, 0 for any other closing event.
    responseType = closing->ET == 14 || closing->ET == 16 ? 1 : closing->ET == ZEB_CLOSE_THEME ? 3 : 0;
    elapsed = base == ZEB_ROW_CLIENT_SEND ? TimeZero() : SinceStart(second, start);
  } else {
    bytesSent = 0;
    if (first != nullptr) {
      const WYDINFLIGHT_4* opening = first->Inflight();
      const char* filler = base == ZEB_ROW_CLIENT_RECEIPT ? "" : "Unknown";
      CopyText(queue, filler);
      CopyText(messageName, filler);
      CopyText(operation, filler);
      CopyText(businessService, opening->CBS[0] != '\0' ? opening->CBS : opening->S);
      CopyText(businessFlow, opening->CBF[0] != '\0' ? opening->CBF : businessService);
      responseType = opening->ET == 6 || opening->ET == 12 ? 0 : opening->ET == 13 || opening->ET == 15 ? 1 : 2;
    }
    if (base == ZEB_ROW_CLIENT_RECEIPT) {
      sentTime = TimeZero();
      if (first != nullptr) {
        elapsed = SinceStart(first, start);
      } else {
        // The reply has not arrived, so elapsed grows with the clock; the flag lets
        // RecalcElapsedTime refresh it.
        elapsedRunning = 1;
        elapsed = TimeDiff(now, &start);
      }
    } else if (next != nullptr && !leavesNext) {
      // Without a closing event of its own, the hop takes the next event as evidence of when the
      // message was sent on.
      sentTime = EventTime(next);
      elapsed = SinceStart(next, start);
    } else {
      sentTime = TimeZero();
      // A branch ended by CLOSETHEME gets no further event, and a left-over next event shows that
      // the message moved on, so the clock must not run for this row.
      if (EndsWithCloseTheme(branch) || leavesNext) {
        elapsed = TimeZero();
      } else {
        elapsedRunning = 1;
        elapsed = TimeDiff(now, &start);
      }
    }
  }

  if (first == nullptr && second == nullptr && next == nullptr) {
    transit = TimeZero();
  } else {
    // Transit is the smaller of two estimates, and TimeBig stands for one that cannot be made.
    // With previousElapsed 2 s, a receipt 5 s after start gives x = 3; a closing event at 9 s with
    // 3 s of processing gives y = 9 - 3 - 2 = 4, so transit is 3 s.
    WYDTIMESTAMP x = TimeBig();
    if (first != nullptr) {
      WYDTIMESTAMP since = SinceStart(first, start);
      x = TimeDiff(&since, &previousElapsed);
    }
    WYDTIMESTAMP y = TimeBig();
    if (second != nullptr || next != nullptr) {
      WYDTIMESTAMP inner = TimeDiff(&elapsed, &applTime);
      y = TimeDiff(&inner, &previousElapsed);
    }
    transit = TimeCompare(&x, &y) < 0 ? x : y;
  }

  // Has to come after transit, which needs the preceding hop's value.
  previousElapsed = elapsed;
  memcpy(themeId, clientRecord->TI, sizeof themeId);
  rowType = base + (firstPath ? ZEB_ROW_FIRST_PATH : 0) + (pending ? ZEB_ROW_PENDING : 0);
}

// Changes elapsed alone, and only on rows whose hop was still open; transit keeps the value worked
// out when the row was formatted.
void DisplayValues::RecalcElapsedTime(const WYDTIMESTAMP* now) {
  if (elapsedRunning == 1) elapsed = TimeDiff(now, &start);
}

void InflightDetailItem::Print() const {
  if (!ZEB_DUMPING()) return;
  ZEB_FLOW("InflightDetailItem = %p, rowType = %u, depth = %u, commentary = %u", static_cast<const void*>(this),
           rowType, depth, commentary);
  ZEB_FLOW("node = %s, element = %s, component = %s, branch = %s", node, element, component, branch);
  ZEB_FLOW("service = %s, flow = %s, operation = %s", businessService, businessFlow, operation);
  TimePrint("received = %s", &receivedTime);
  TimePrint("sent = %s", &sentTime);
  TimePrint("elapsed = %s", &elapsed);
}
