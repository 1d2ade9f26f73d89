// The record table of the cache thread: smallest lengths and counts of each
// record type, and the choice of the process that receives a client's
// records.
#include "agent/record_dispatch.h"

#include <cstring>

#include "agent/cache_item.h"
#include "agent/process_consumers.h"
#include "agent/uvo_anchor.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.dispatch")

namespace {

constexpr uint32_t kNoCount = 0xFFFFFFFF;

// One record type. A record needs fixed + count x each bytes, count being the
// u32 at countOffset; the alert record also ends with its text's NUL.
struct RecordRule {
  uint32_t type;
  uint32_t minimum;
  uint32_t countOffset;
  uint64_t fixed;
  uint64_t each;
  int endsWithNul;
  int clientsOnly;
};

// End-to-end: 172 + 1020 per event; performance: 168 + 560 per event; alert:
// the 36-byte header, its data bytes and a NUL-terminated text; workflow: the
// in-flight record, the 812-byte workflow header and 944 per route.
constexpr RecordRule kRules[] = {
    {DataETE, 1192, 32, 172, 1020, 0, 1},
    {DataInFlight, 1532, kNoCount, 1532, 0, 0, 0},
    {DataPerf, 728, 28, 168, 560, 0, 0},
    {DataError, 36, 32, 37, 1, 1, 0},
    {DataWFlow, 2344, 1532 + 4, 2344, 944, 0, 0},
};

const RecordRule* RuleOf(uint32_t type) {
  for (const RecordRule& rule : kRules)
    if (rule.type == type) return &rule;
  return nullptr;
}

int Fits(const RecordRule& rule, const unsigned char* data, uint32_t length) {
  if (length < rule.minimum) {
    ZEB_FLOW("Too little data for data type %X", rule.type);
    return 0;
  }
  if (rule.countOffset != kNoCount) {
    uint32_t count;
    memcpy(&count, data + rule.countOffset, sizeof count);
    if (rule.fixed + count * rule.each > length) {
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
  const RecordRule* rule = RuleOf(type);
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
  const RecordRule& rule = *RuleOf(type);
  Target target = ChooseTarget(anchor);
  if (target.link == nullptr) return;
  if (rule.clientsOnly && !target.anchor->Registration().IsClient())
    ZEB_FLOW("Not a client, ete data ignored");
  else
    ConsumeRecord(target.anchor, target.link, record);
  if (target.anchor != anchor) target.anchor->Unpin();
}
