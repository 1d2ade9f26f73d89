// The cache thread's checks of each record against the length rule of its
// type (foundation/zeb_queue_records.h), and the choice of the process that
// receives a client's records.
#include "agent/record_dispatch.h"

#include <cstring>

#include "agent/cache_item.h"
#include "agent/process_consumers.h"
#include "agent/uvo_anchor.h"
#include "foundation/zeb_queue_records.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.dispatch")

namespace {

// Records that only a client's process may send: the others' are ignored.
int ClientsOnly(uint32_t type) { return type == DataETE; }

int Fits(const QueueRecordLayout& rule, const unsigned char* data, uint32_t length) {
  if (length < rule.minimum) {
    ZEB_FLOW("Too little data for data type %X", rule.type);
    return 0;
  }
  if (rule.countOffset != ZEB_NO_COUNT) {
    uint32_t count;
    memcpy(&count, data + rule.countOffset, sizeof count);
    if (rule.Length(count) > length) {
      ZEB_FLOW("Count %u of data type %X exceeds its %u bytes", count, rule.type, length);
      return 0;
    }
  }
  if (rule.endsWithNul && data[length - 1] != '\0') {
    ZEB_FLOW("Text of data type %X is not terminated", rule.type);
    return 0;
  }
  return 1;
}

// Where a record of anchor's entry goes: normally its own process's link. A
// client's records go to the newest process of the same ObjName that is
// still connected; that anchor is pinned until the record has been handed
// over, so that its link outlives the call.
struct Target {
  UvoAnchor* anchor;
  ProcessLink* link;
};

Target ChooseTarget(UvoAnchor* anchor) {
  Target target = {anchor, anchor->pRef};
  if (target.link != nullptr && anchor->Registration().IsClient())
    target.link = anchor->pRef->NewestConnected(anchor, &target.anchor);
  return target;
}

}  // namespace

int RecordIsComplete(uint32_t type, const unsigned char* data, uint32_t length) {
  const QueueRecordLayout* rule = QueueRecordLayoutOf(type);
  if (rule == nullptr) {
    ZEB_FLOW("Unrecognized data type %X", type);
    return 0;
  }
  return Fits(*rule, data, length);
}

void DispatchRecord(UvoAnchor* anchor, CacheItem* record) {
  const uint32_t type = record->type;
  if (!RecordIsComplete(type, reinterpret_cast<const unsigned char*>(record->data),
                        record->length))
    return;
  Target target = ChooseTarget(anchor);
  if (target.link == nullptr) return;
  if (ClientsOnly(type) && !target.anchor->Registration().IsClient())
    ZEB_FLOW("Not a client, ete data ignored");
  else
    ConsumeRecord(target.anchor, target.link, record);
  if (target.anchor != anchor) target.anchor->Unpin();
}
