// Performance intake: a process's performance record is paired with the
// element's pending requests and folded into every store that watches the
// process; an element's "Performance" timer rolls its stores over.
#include <algorithm>
#include <cstdint>
#include <new>

#include "agent/cache_item.h"
#include "elements/anchor_ref.h"
#include "elements/data_item.h"
#include "elements/data_performance.h"
#include "elements/element_clock.h"
#include "elements/perf_record.h"
#include "elements/stat_be_item.h"
#include "elements/stat_ref.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.intake")

namespace {

constexpr ZebLossKind kNoCompleteEvent = {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
                                          "performance records dropped: no complete event"};

}  // namespace

int AnchorRef::UpdatePerfData(CacheItem* item) {
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return 0;
  PerfRecord record;
  if (!record.Read(item->data, item->length)) {
    ZEB_FLOW("Performance record of %u bytes holds no complete event, dropped", item->length);
    zebLost(ZEB_HERE, kNoCompleteEvent, registration.Who(), 1);
    return 0;
  }
  // What needs no element state is made before the lock is taken.
  const bool request = (record.flags & ZEB_PERF_REQUEST) != 0;
  WYDTIMESTAMP now = {0, 0};
  if (request) ElementNow(&now);
  const PerfRecordKeys keys(record);

  ElementHold hold(element);
  WYDTIMESTAMP serviceTime = {0, 0};
  unsigned matched = 0;
  if (request) {
    // Requests older than twice the longest service time seen get no
    // response any more.
    if (ownPerformance != nullptr && element->maxServiceTime != 0)
      element->pendingRequests.Age(now, uint64_t{element->maxServiceTime} * 2);
    element->pendingRequests.Add(record.themeId, record.firstTime, record.lastTime);
  } else {
    matched = element->pendingRequests.Pair(record.themeId, record.lastTime, &serviceTime) ==
              Pairing::kMatched;
  }
  if (ownPerformance == nullptr) {
    ownPerformance = new (std::nothrow) DataPerformance(&registration.process.InitTime);
    if (ownPerformance == nullptr)
      ZEB_ERROR("AnchorRef::UpdatePerfData", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
  }
  const uint64_t longest = uint64_t{serviceTime.seconds} + 1;
  if (matched && element->maxServiceTime < longest)
    element->maxServiceTime = static_cast<uint32_t>(std::min<uint64_t>(longest, UINT32_MAX));
  if (ownPerformance != nullptr)
    ownPerformance->UpdatePerfData(this, keys, record, &serviceTime, matched);
  // A client's interactive samples read the process's own store, just
  // updated; every other sample of the process has a store of its own.
  const bool client = element->elementType == ZEB_CLIENT;
  for (auto* data = static_cast<DataItem*>(dataItems.First()); data != nullptr;
       data = static_cast<DataItem*>(data->processLink.Next())) {
    if (!IsPerformanceKind(data->kind) || (client && !data->intervalized)) continue;
    if (DataPerformance* store = data->Performance())
      store->UpdatePerfData(this, keys, record, &serviceTime, matched);
  }
  return 1;
}

void StatBEItem::ResetPerfCurrent() {
  ZEB_ENTRY("StatBEItem::ResetPerfCurrent");
  WYDTIMESTAMP now;
  ElementNow(&now);
  ElementHold hold(this);
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next()))
    if (ref->ownPerformance != nullptr) ref->ownPerformance->ResetDetailCurrent(&now);
  if (elementType == ZEB_CLIENT) return;
  // Intervalized samples roll their own stores over at each sample.
  for (auto* statRef = static_cast<StatRef*>(sampleList.First()); statRef != nullptr;
       statRef = static_cast<StatRef*>(statRef->elementLink.Next()))
    if (!statRef->intervalized && statRef->sharedTotal != nullptr)
      statRef->sharedTotal->ResetDetailCurrent(&now);
  if (elementTotal != nullptr) elementTotal->ResetDetailCurrent(&now);
}
