// Routing and receipt of in-flight events between the processes of this
// agent and the agents of other hosts.
#include "inflight/inflight_routing.h"

#include <cstring>
#include <new>
#include <vector>

#include "agent/agent_http_list.h"
#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "elements/anchor_ref.h"
#include "elements/data_item.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_detail.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_xml.h"
#include "platform/jol/uvo_log.h"

// Wraps each in-flight event, and the workflow block that may come with it, in reference-counted
// holders and brings it to the message lists of a client process. An event raised by a client goes
// straight into that process's lists under its element's lock. Another event goes by its Catcher
// field: to InflightReceive when the field equals this agent's own address list, otherwise out as
// XML. Incoming XML is turned back into the same holders and joins at InflightReceive. A record's
// index is settled before it is offered or sent, and each bracket opened here stays open until
// that is done.
ZEB_TRACE_UNIT("ZEB.inflight.route")

namespace {

InflightMessageList* MessagesOf(InflightDataList* list) { return static_cast<InflightMessageList*>(list); }

// A view of the holder's own bytes, not a copy: a write through it, as in SettleIndex, is seen by
// whoever else reads the holder.
WYDINFLIGHT_4* RecordOf(CacheItem* item) { return reinterpret_cast<WYDINFLIGHT_4*>(item->data); }

// A CLOSE_THEME event orders with index 0: its record says so before any
// list can see it.
void SettleIndex(CacheItem* inflight) {
  WYDINFLIGHT_4* record = RecordOf(inflight);
  if (record->ET == ZEB_CLOSE_THEME && record->I != 0) {
    ZEB_FLOW("Close Theme Event received, adjusting index");
    record->I = 0;
  }
}

// A new holder of a copy of length bytes, in its bracket; null when it
// cannot be allocated (traced with what).
CacheItem* NewHolder(const char* bytes, uint32_t length, uint32_t type, const char* holderTrace,
                     const char* dataTrace) {
  auto* item = new (std::nothrow) CacheItem;
  if (item == nullptr) {
    ZEB_FLOW("%s", holderTrace);
    return nullptr;
  }
  // The bracket stays open on success, so the caller must close it with EndAddUsers; on failure it
  // is closed here.
  BeginAddUsers(item);
  item->data = new (std::nothrow) char[length];
  if (item->data == nullptr) {
    ZEB_FLOW("%s", dataTrace);
    EndAddUsers(item);
    return nullptr;
  }
  // With null bytes the buffer stays uninitialised, for a caller that fills it itself, as
  // XMLInflightReceive does through the parser.
  if (bytes != nullptr) memcpy(item->data, bytes, length);
  item->type = type;
  item->length = length;
  return item;
}

// The event of a process: into its client's lists under its element's lock
// when it is a client, else routed on.
void Route(AnchorRef* ref, StatBEItem* element, CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra) {
  // A client's own event never looks at Catcher. The other branch holds no element lock, because
  // InflightReceive may take the lock of a different element.
  if (ref->registration.IsClient()) {
    MessageId id;
    MakeMessageId(RecordOf(inflight), &id);
    ElementHold hold(element);
    OfferEvent(ref, workflow, inflight, extra, &id, SampleInflight, 0);
  } else {
    InflightSend(workflow, inflight, extra);
  }
}

// The elements of the list, newest first, taken under its lock.
std::vector<StatBEItem*> Elements(StatBEList* list) {
  // Only the pointers are gathered under the list's lock, which ends with this function, so the
  // caller can lock one element after another without holding it.
  std::vector<StatBEItem*> elements;
  ElementListHold hold(list);
  for (StatBEItem* element = list->Head(); element != nullptr;
       element = static_cast<StatBEItem*>(element->link.Next()))
    elements.push_back(element);
  return elements;
}

}  // namespace

// Offers the event to every matching list without stopping at the first taker, and returns the
// combined answers, nonzero when one of them took it. The callers here hold the lock of ref's
// element during the call.
int OfferEvent(AnchorRef* ref, CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra, const MessageId* id,
               SampleValues kind, int last) {
  int taken = 0;
  for (auto* item = static_cast<DataItem*>(ref->dataItems.First()); item != nullptr;
       item = static_cast<DataItem*>(item->processLink.Next())) {
    if (item->intervalized && item->kind == kind && item->Inflight() != nullptr)
      taken |= MessagesOf(item->Inflight())->UpdateWorkflowData(workflow, inflight, extra, id, DataSample, last);
  }
  // The kind also picks the anchor's own list: SampleInflight gives ownInflight, SampleEteCompD
  // gives ownEte, and other kinds reach the data items only.
  InflightDataList* own = kind == SampleInflight ? ref->ownInflight : kind == SampleEteCompD ? ref->ownEte : nullptr;
  if (own != nullptr) taken |= MessagesOf(own)->UpdateWorkflowData(workflow, inflight, extra, id, DataAnchor, last);
  return taken;
}

// Returns 0 only when ref has no element; a failed allocation is reported and still gives 1. The
// caller's record is used as the holder without a copy, so settling the index changes it in place.
int UpdateInflightData(AnchorRef* ref, CacheItem* record) {
  ZEB_ENTRY("AnchorRef::UpdateInflightData");
  StatBEItem* element = ref->GetSubnode();
  if (element == nullptr) return 0;
  const WYDINFLIGHT_4* rec = RecordOf(record);
  auto* extra = new (std::nothrow) ExtraInflight(&ref->registration, WYDTIMESTAMP{rec->TS, rec->TM});
  if (extra == nullptr) {
    ZEB_ERROR("AnchorRef::UpdateInflightData", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return 1;
  }
  BeginAddUsers(extra);
  SettleIndex(record);
  Route(ref, element, nullptr, record, extra);
  EndAddUsers(extra);
  return 1;
}

// The record carries the event and, directly behind it, its workflow block; each is copied into a
// holder of its own. Returns 0 for a missing element, a short record or a failed holder, but 1
// when only the ExtraInflight could not be made.
int UpdateWorkflowData(AnchorRef* ref, CacheItem* record) {
  ZEB_ENTRY("AnchorRef::UpdateWorkflowData");
  StatBEItem* element = ref->GetSubnode();
  // This check also keeps the subtraction below from wrapping round. The block's copy runs to the
  // end of the record, so routes behind its fixed part come along.
  if (element == nullptr || record->length < sizeof(WYDINFLIGHT_4) + sizeof(WYDWFLOW_5)) return 0;
  CacheItem* workflow = NewHolder(record->data + sizeof(WYDINFLIGHT_4), record->length - sizeof(WYDINFLIGHT_4),
                                  DataWFlow, "Failed to allocate CacheItem for workflow",
                                  "Failed to allocate memory for workflow");
  if (workflow == nullptr) return 0;
  CacheItem* inflight = NewHolder(record->data, sizeof(WYDINFLIGHT_4), DataWFlow,
                                  "Failed to allocate CacheItem for Inflight", "Failed to allocate memory for Inflight");
  if (inflight == nullptr) {
    EndAddUsers(workflow);
    return 0;
  }
  const WYDINFLIGHT_4* rec = RecordOf(inflight);
  auto* extra = new (std::nothrow) ExtraInflight(&ref->registration, WYDTIMESTAMP{rec->TS, rec->TM});
  if (extra == nullptr) {
    ZEB_FLOW("Failed to allocate ExtraInflight");
  } else {
    BeginAddUsers(extra);
    SettleIndex(inflight);
    Route(ref, element, workflow, inflight, extra);
    EndAddUsers(extra);
  }
  EndAddUsers(inflight);
  EndAddUsers(workflow);
  return 1;
}

void InflightSend(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra) {
  const WYDINFLIGHT_4* record = RecordOf(inflight);
  // Either setting forces the XML path even for an event meant for this agent.
  for (const char* setting : {"force xml", "http bypass"}) {
    if (GInfo.IsUnitTest(setting)) {
      ZEB_FLOW("Unit Test: %s", setting);
      XMLInflightSend(workflow, inflight, extra);
      return;
    }
  }
  if (strncmp(record->Catcher, HttpList, sizeof record->Catcher) != 0) {
    XMLInflightSend(workflow, inflight, extra);
    return;
  }
  if (GInfo.pStatBEList != nullptr) InflightReceive(GInfo.pStatBEList, workflow, inflight, extra);
}

void XMLInflightSend(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra) {
  WYDINFLIGHT_4* record = RecordOf(inflight);
  auto* block = workflow != nullptr ? reinterpret_cast<WYDWFLOW_5*>(workflow->data) : nullptr;
  char* text = nullptr;
  int length = 0;
  if (!Inflight2XML(record, extra, block, &text, &length)) return;
  auto* payload = new (std::nothrow) CacheItem;
  if (payload == nullptr) {
    ZEB_FLOW("Failed to allocate CacheItem");
    // The text belongs to this function until payload->data takes it.
    delete[] text;
    return;
  }
  BeginAddUsers(payload);
  payload->type = DataXML;
  payload->data = text;
  payload->length = uint32_t(length);
  if (ZEB_DUMPING()) TRC1_Dump(zebTraceUnit, __LINE__, "XML Data", text, size_t(length) < 1024 ? size_t(length) : 1024);
  // The bypass hands the text to the receiving side within this call, so both conversions run
  // without HTTP; "force xml" alone still ends in HttpSend.
  if (GInfo.IsUnitTest("http bypass")) {
    ZEB_FLOW("Unit Test: %s", "http bypass");
    XMLInflightReceive(text, uint32_t(length));
  } else {
    char destination[WYD_TEXT_SIZE];
    // Catcher may fill its field without a terminator; the copy is cut to fit and terminated.
    CopyText(destination, record->Catcher);
    HttpSend(payload, destination);
  }
  EndAddUsers(payload);
}

void XMLInflightReceive(const char* text, unsigned long length) {
  ZEB_ENTRY("XMLInflightReceive");
  // The parser takes an int, so a length above 2147483647 is refused before the cast could change
  // it.
  if (length > uint64_t(INT32_MAX)) {
    ZEB_FLOW("Failed to parse XML data");
    return;
  }
  CacheItem* inflight = NewHolder(nullptr, sizeof(WYDINFLIGHT_4), DataInFlight, "Failed to allocate CacheItem",
                                  "Failed to allocate WYDINFLIGHT");
  if (inflight == nullptr) return;
  auto* extra = new (std::nothrow) ExtraInflight;
  if (extra == nullptr) {
    ZEB_FLOW("Failed to allocate ExtraInflight");
    EndAddUsers(inflight);
    return;
  }
  BeginAddUsers(extra);
  WYDWFLOW_5* block = nullptr;
  if (!XML2Inflight(text, int(length), RecordOf(inflight), extra, block)) {
    ZEB_FLOW("Failed to parse XML data");
  } else if (block == nullptr) {
    SettleIndex(inflight);
    if (GInfo.pStatBEList != nullptr) InflightReceive(GInfo.pStatBEList, nullptr, inflight, extra);
  } else {
    auto* workflow = new (std::nothrow) CacheItem;
    if (workflow == nullptr) {
      ZEB_FLOW("Failed to allocate Workflow CacheItem");
      // No holder has taken the block yet, so it is freed here.
      FreeWorkflow(block);
    } else {
      BeginAddUsers(workflow);
      workflow->type = DataWFlow;
      // The fixed part plus SCN route entries: with SCN 3, sizeof(WYDWFLOW_5) + 3 *
      // sizeof(WYDWROUTE_4).
      workflow->length = uint32_t(sizeof(WYDWFLOW_5) + size_t{block->SCN} * sizeof(WYDWROUTE_4));
      workflow->data = reinterpret_cast<char*>(block);
      SettleIndex(inflight);
      if (GInfo.pStatBEList != nullptr) InflightReceive(GInfo.pStatBEList, workflow, inflight, extra);
      EndAddUsers(workflow);
    }
  }
  EndAddUsers(extra);
  EndAddUsers(inflight);
}

// An event that names its client (CN and a nonzero IS) goes to that process alone; otherwise the
// client elements are tried in turn. The result is 1 even when nobody takes the event.
int InflightReceive(StatBEList* list, CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra) {
  ZEB_ENTRY("StatBEList::InflightReceive");
  const WYDINFLIGHT_4* record = RecordOf(inflight);
  MessageId id;
  MakeMessageId(record, &id);
  if (record->CN[0] != '\0' && record->IS != 0) {
    char name[WYD_TEXT_SIZE];
    UVO_CopyUnpad(name, record->CN, int(strnlen(record->CN, sizeof record->CN - 1)));
    StatBEItem* element = list->FindSubnode(name);
    if (element == nullptr) {
      ZEB_FLOW("Client subnode not found");
      return 1;
    }
    WYDTIMESTAMP start = {record->IS, record->IM};
    ElementHold hold(element);
    for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
         ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
      // The name finds the element and the start time picks the process among its anchors. If none
      // matches, or the match declines, the other clients are not tried.
      if (TimeCompare(&ref->registration.process.InitTime, &start) == 0) {
        OfferEvent(ref, workflow, inflight, extra, &id, SampleInflight, 0);
        break;
      }
    }
    return 1;
  }
  for (StatBEItem* element : Elements(list)) {
    if (element->elementType != ZEB_CLIENT) continue;
    ElementHold hold(element);
    for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
         ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
      // The first process to take the event ends the search, and returning releases the element's
      // lock.
      if (OfferEvent(ref, workflow, inflight, extra, &id, SampleInflight, 0)) return 1;
    }
  }
  return 1;
}
