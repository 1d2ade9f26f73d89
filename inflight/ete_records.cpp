// End-to-end records: every event of a client's end-to-end record becomes
// an in-flight event, offered to the end-to-end lists of the client's
// process and of its samples.
#include <cstring>
#include <new>

#include "agent/agent_http_list.h"
#include "agent/cache_item.h"
#include "elements/anchor_ref.h"
#include "elements/stat_be_item.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_detail.h"
#include "inflight/inflight_routing.h"
#include "platform/wyd/wyd_records.h"

// Splits one end-to-end record into separate in-flight events, each a cache item paired with its
// own ExtraInflight. UpdateEteData finds and holds the element, Ete2Workflow bounds the event
// count and builds the pairs, and Ete2Inflight fills them from the record. Each pair is then
// offered to the three sample kinds under one message id. The creator's references end with each
// pass of the loop, so a pair outlives it only where a reference was taken.
ZEB_TRACE_UNIT("ZEB.inflight.ete")

namespace {

const WYDETEEVENT_5* EventOf(const WYDETEDTL_5* ete, uint32_t index) {
  // The events lie back to back from Events[0]. Nothing is checked here: index must be below the
  // count that Ete2Workflow has limited.
  return reinterpret_cast<const WYDETEEVENT_5*>(ete->Events[0] + size_t{index} * sizeof(WYDETEEVENT_5));
}

// The sample kinds that take end-to-end events, in the order they are offered.
constexpr SampleValues kEteKinds[] = {SampleEteCompD, SampleEteCompS, SampleEteData};

}  // namespace

int UpdateEteData(AnchorRef* ref, CacheItem* record) {
  ZEB_ENTRY("AnchorRef::UpdateEteData");
  StatBEItem* element = ref->GetSubnode();
  // The result is 1 with or without an element; a record without one is passed over.
  if (element == nullptr) return 1;
  ElementHold hold(element);
  Ete2Workflow(ref, record);
  return 1;
}

void Ete2Inflight(const WYDETEDTL_5* ete, uint32_t index, const AnchorRef* ref, WYDINFLIGHT_4* rec,
                  ExtraInflight* extra) {
  const WYDETEEVENT_5* e = EventOf(ete, index);
  // Fields that are not set below, and the rest of each text field, start as zeros.
  memset(rec, 0, sizeof *rec);
  rec->V = 4;
  rec->I = 0;
  rec->ET = e->Type;
  rec->TS = e->TS;
  rec->TM = e->TM;
  rec->ML = e->ML;
  rec->MF = e->MF;
  // Theme id and service belong to the whole record and repeat in each of its events; the other
  // texts come from the event, the registration or the HTTP list.
  memcpy(rec->TI, ete->ThemeId, sizeof rec->TI);
  CopyText(rec->S, ete->Service);
  CopyText(rec->C, e->Component);
  CopyText(rec->Catcher, HttpList, sizeof HttpList);
  CopyText(rec->Tag, e->Tag);
  CopyText(rec->FN, e->FormatName);
  rec->IS = ref->registration.process.InitTime.seconds;
  rec->IM = ref->registration.process.InitTime.milliseconds;
  CopyText(rec->CN, ref->registration.ObjName, sizeof ref->registration.ObjName);
  CopyText(rec->CBS, e->BusinessService);
  CopyText(rec->CBF, e->BusinessFlow);
  CopyText(rec->CON, e->Operation);
  extra->env = e->Environment;
  CopyText(extra->node, e->Node, sizeof e->Node);
  CopyText(extra->element, e->Element);
}

void Ete2Workflow(AnchorRef* ref, CacheItem* item) {
  const auto* ete = reinterpret_cast<const WYDETEDTL_5*>(item->data);
  // No field of the record may be read before its length is known to reach the events.
  if (item->length < offsetof(WYDETEDTL_5, Events)) return;
  // A trailing partial event is not counted. With room for two and a half events and a Count of 5,
  // whole is 2 and two events are converted.
  uint32_t whole = uint32_t((item->length - offsetof(WYDETEDTL_5, Events)) / sizeof(WYDETEEVENT_5));
  uint32_t count = ete->Count < whole ? ete->Count : whole;
  if (count == 0) return;
  // Needs count above 0, or count - 1 would wrap. The time of the last event becomes the receive
  // time of all events of the record.
  const WYDETEEVENT_5* lastEvent = EventOf(ete, count - 1);
  WYDTIMESTAMP lastTime = {lastEvent->TS, lastEvent->TM};

  for (uint32_t i = 0; i < count; ++i) {
    auto* extra = new (std::nothrow) ExtraInflight;
    if (extra == nullptr) {
      ZEB_FLOW("Failed to allocate ExtraInflight");
      // Only this event is lost; the loop goes on with the next one.
      continue;
    }
    BeginAddUsers(extra);
    extra->SetReceived(lastTime);
    auto* event = new (std::nothrow) CacheItem;
    if (event == nullptr) {
      ZEB_FLOW("Failed to allocate CacheItem");
      EndAddUsers(extra);
      continue;
    }
    BeginAddUsers(event);
    event->data = new (std::nothrow) char[sizeof(WYDINFLIGHT_4)];
    if (event->data == nullptr) {
      ZEB_FLOW("Failed to allocate WYDINFLIGHT");
    } else {
      int last = i == count - 1 ? 1 : 0;
      event->type = DataInFlight;
      event->length = sizeof(WYDINFLIGHT_4);
      auto* rec = reinterpret_cast<WYDINFLIGHT_4*>(event->data);
      Ete2Inflight(ete, i, ref, rec, extra);
      MessageId id;
      // The id is made from the filled record, so this must follow Ete2Inflight.
      MakeMessageId(rec, &id);
      for (SampleValues kind : kEteKinds) OfferEvent(ref, nullptr, event, extra, &id, kind, last);
    }
    // Reached with and without data, so both creator's references end on either path.
    EndAddUsers(event);
    EndAddUsers(extra);
  }
}
