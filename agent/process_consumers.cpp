// The installed process-link maker and record consumers, and what stands in
// for them while none is installed.
#include "agent/process_consumers.h"

#include <atomic>
#include <new>

#include "agent/cache_item.h"
#include "agent/uvo_anchor.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.consumers")

namespace {

// A process that joins no element: nothing keeps it once it has gone.
class UnlinkedProcess : public ProcessLink {
 public:
  int Active(UvoAnchor*) override { return 1; }
  int Inactive() override { return 1; }
  void Release(int) override { delete this; }
  ProcessLink* NewestConnected(UvoAnchor* self, UvoAnchor** owner) override {
    *owner = self;
    return this;
  }
  void Print() const override { ZEB_FLOW("Process linked to no element: %p", this); }
};

ProcessLink* NewUnlinkedProcess() { return new (std::nothrow) UnlinkedProcess; }

std::atomic<ProcessLinkMaker> linkMaker{nullptr};

// Slots by record type; the types consumed are 1 to 5.
constexpr uint32_t kTypeSlots = DataWFlow + 1;
std::atomic<RecordConsumer*> consumers[kTypeSlots];
std::atomic<uint64_t> dropped[kTypeSlots];

constexpr ZebLossKind kNoConsumer = {ZEBRC_FAILED_LOGIC, "ZEBRC_FAILED_LOGIC",
                                     "records dropped: nothing in this agent takes their type"};

}  // namespace

void SetProcessLinkMaker(ProcessLinkMaker maker) { linkMaker = maker; }

ProcessLink* NewProcessLink() {
  ProcessLinkMaker maker = linkMaker;
  return maker != nullptr ? maker() : NewUnlinkedProcess();
}

void SetRecordConsumer(uint32_t type, RecordConsumer* consumer) {
  if (type < kTypeSlots) consumers[type] = consumer;
}

void ConsumeRecord(UvoAnchor* anchor, ProcessLink* link, CacheItem* record) {
  const uint32_t type = record->type;
  RecordConsumer* consumer = type < kTypeSlots ? consumers[type].load() : nullptr;
  if (consumer != nullptr) {
    consumer->Consume(anchor, link, record);
  } else if (type < kTypeSlots) {
    ++dropped[type];
    zebLost(ZEB_HERE, kNoConsumer, anchor->Registration().Who(), 1);
  }
}

uint64_t DroppedRecords(uint32_t type) { return type < kTypeSlots ? dropped[type].load() : 0; }
