// Hands each performance and alert record to the AnchorRef of its process.
#include "elements/statistics_consumers.h"

#include "agent/process_consumers.h"
#include "elements/anchor_ref.h"
#include "foundation/dataqueue/zeb_dq_format.h"

namespace {

// Passes performance and alert records on to the AnchorRef of their process. One class serves both
// kinds: each of the two static instances holds a pointer to the AnchorRef method it calls, and
// installing or removing them sets or clears the consumer for each record type.
class StatisticsConsumer : public RecordConsumer {
 public:
  explicit StatisticsConsumer(int (AnchorRef::*entry)(CacheItem*)) : entry_(entry) {}
  void Consume(UvoAnchor*, ProcessLink* link, CacheItem* record) override {
    // A record without a link is dropped. The cast requires that the links in use are AnchorRefs.
    if (link != nullptr) (static_cast<AnchorRef*>(link)->*entry_)(record);
  }

 private:
  int (AnchorRef::*entry_)(CacheItem*);
};

StatisticsConsumer performanceConsumer(&AnchorRef::UpdatePerfData);
StatisticsConsumer alertConsumer(&AnchorRef::UpdateErrData);

}  // namespace

void InstallStatisticsConsumers() {
  SetRecordConsumer(DataPerf, &performanceConsumer);
  SetRecordConsumer(DataError, &alertConsumer);
}

void RemoveStatisticsConsumers() {
  SetRecordConsumer(DataPerf, nullptr);
  SetRecordConsumer(DataError, nullptr);
}
