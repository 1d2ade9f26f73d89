// The in-flight tracking as the agent core and the element registry see it:
// the maker of the end-to-end and in-flight lists, and the consumers of the
// in-flight, workflow and end-to-end records of registered processes.
#include <new>

#include "agent/cache_item.h"
#include "agent/process_consumers.h"
#include "elements/anchor_ref.h"
#include "elements/inflight_data_list.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_routing.h"

namespace {

InflightDataList* MakeList(SampleValues kind, AnchorRef* owner) {
  return new (std::nothrow) InflightMessageList(kind, owner);
}

// Hands each record of its type to one of the tracking's entries.
class TrackingConsumer : public RecordConsumer {
 public:
  explicit TrackingConsumer(int (*entry)(AnchorRef*, CacheItem*)) : entry_(entry) {}
  void Consume(UvoAnchor*, ProcessLink* link, CacheItem* record) override {
    if (link != nullptr) entry_(static_cast<AnchorRef*>(link), record);
  }

 private:
  int (*entry_)(AnchorRef*, CacheItem*);
};

TrackingConsumer inflightConsumer(UpdateInflightData);
TrackingConsumer workflowConsumer(UpdateWorkflowData);
TrackingConsumer eteConsumer(UpdateEteData);

}  // namespace

void InstallInflightTracking() {
  SetInflightListMaker(MakeList);
  SetRecordConsumer(DataInFlight, &inflightConsumer);
  SetRecordConsumer(DataWFlow, &workflowConsumer);
  SetRecordConsumer(DataETE, &eteConsumer);
}

void RemoveInflightTracking() {
  SetRecordConsumer(DataInFlight, nullptr);
  SetRecordConsumer(DataWFlow, nullptr);
  SetRecordConsumer(DataETE, nullptr);
  SetInflightListMaker(nullptr);
}
