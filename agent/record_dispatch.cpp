// The cache thread's checks of each record against the length rule of its
// type (foundation/dataqueue/zeb_queue_records.h), and the choice of the process that
// receives a client's records.
#include "agent/record_dispatch.h"

#include <algorithm>

#include <cstring>
#include <iterator>
#include <string>

#include "agent/cache_item.h"
#include "agent/process_consumers.h"
#include "agent/uvo_anchor.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.dispatch")

namespace {

// The operator log's kinds of dropped records, by record type (0: a type
// that carries no event).
constexpr ZebLossKind kMalformed[] = {
    {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ", "records of an unknown type dropped"},
    {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
     "end-to-end records dropped: shorter than their type or event count needs"},
    {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
     "in-flight records dropped: shorter than their type needs"},
    {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
     "performance records dropped: shorter than their type or event count needs"},
    {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
     "alert records dropped: shorter than their type or data length needs, or text unended"},
    {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
     "workflow records dropped: shorter than their type or route count needs"},
};
static_assert(std::size(kMalformed) == DataWFlow + 1);

const ZebLossKind& MalformedKind(uint32_t type) {
  return kMalformed[QueueRecordLayoutOf(type) != nullptr ? type : 0];
}

// What a process says it lost (its DataLost records), by cause.
struct WriterLoss {
  uint32_t ZebLostRecords::*count;
  ZebLossKind kind;
};
constexpr WriterLoss kWriterLosses[] = {
    {&ZebLostRecords::NoRoom,
     {ZEBRC_FAILED_DQ_NOROOM, "ZEBRC_FAILED_DQ_NOROOM",
      "records lost: no room in its data queue nor in its local cache"}},
    {&ZebLostRecords::TooLarge,
     {ZEBRC_FAILED_DQ_TOOSMALL, "ZEBRC_FAILED_DQ_TOOSMALL",
      "records lost: longer than its data queue carries"}},
    {&ZebLostRecords::EndedAgent,
     {ZEBRC_FAILED_TERMINATED, "ZEBRC_FAILED_TERMINATED",
      "records lost: left by an ended agent in a queue that could not be taken over, or read by "
      "it and not handed over"}},
    {&ZebLostRecords::Unregistered,
     {ZEBRC_FAILED_TERMINATED, "ZEBRC_FAILED_TERMINATED",
      "records dropped: written before the process could register with an agent"}},
    {&ZebLostRecords::WriteFailed,
     {ZEBRC_FAILED_DQ_WRITE, "ZEBRC_FAILED_DQ_WRITE",
      "records lost: a write into its data queue failed"}},
    {&ZebLostRecords::AreaRepairs,
     {ZEBRC_FAILED_SHM_READ, "ZEBRC_FAILED_SHM_READ",
      "repairs of the shared area: the process found the application table's lists damaged "
      "and rebuilt them"}},
};
constexpr ZebLossKind kShortCount = {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
                                     "lost-record counts dropped: too short"};

// Logs the losses that the process of anchor counted and sent.
void ReportWriterLosses(UvoAnchor* anchor, const CacheItem* record) {
  ZebLostRecords lost{};
  if (record->length < ZEB_LOST_RECORDS_FIRST_SIZE) {
    zebLost(ZEB_HERE, kShortCount, anchor->Registration().Who(), 1);
    return;
  }
  memcpy(&lost, record->data, std::min<size_t>(record->length, sizeof lost));
  // Traced before it is logged: an agent killed from here until the report
  // counts as handed over may have logged or kept any of its kinds' counts,
  // and the report is counted lost too.
  std::string byKind;
  for (const WriterLoss& loss : kWriterLosses) byKind += " " + std::to_string(lost.*loss.count);
  ZEB_FLOW("Loss report of %llu records, by kind:%s",
           static_cast<unsigned long long>(LostRecordsCounted(lost)), byKind.c_str());
  const std::string who = anchor->Registration().Who();
  for (const WriterLoss& loss : kWriterLosses) zebLost(ZEB_HERE, loss.kind, who, lost.*loss.count);
  // Kept before the report counts as handed over: its writer counts it lost
  // with an agent killed until then, never after.
  zebKeepLosses();
}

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
  if (type == DataLost) {
    ReportWriterLosses(anchor, record);
    return;
  }
  if (!RecordIsComplete(type, reinterpret_cast<const unsigned char*>(record->data),
                        record->length)) {
    zebLost(ZEB_HERE, MalformedKind(type), anchor->Registration().Who(), 1);
    return;
  }
  Target target = ChooseTarget(anchor);
  if (target.link == nullptr) return;
  if (ClientsOnly(type) && !target.anchor->Registration().IsClient())
    ZEB_FLOW("Not a client, ete data ignored");
  else
    ConsumeRecord(target.anchor, target.link, record);
  if (target.anchor != anchor) target.anchor->Unpin();
}
