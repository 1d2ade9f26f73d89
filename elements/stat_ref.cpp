// Statistics references: binding a sample to an element, unbinding it, and
// producing the sample's rows for the element with the retention of ended
// processes' data.
#include "elements/stat_ref.h"

#include <new>

#include "elements/anchor_ref.h"
#include "elements/data_item.h"
#include "elements/data_performance.h"
#include "elements/element_clock.h"
#include "elements/element_sample.h"
#include "elements/err_data_list.h"
#include "elements/inflight_data_list.h"
#include "elements/lock_order.h"
#include "elements/stat_be_item.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

// Binds a sample to an element and produces its rows. SetSubnode puts the StatRef on the element's
// list and makes one data item per process, GetData walks those items, and ClearSubnode undoes the
// binding. All three work under the element's item lock, but an in-flight list may release it
// midway, after which GetData finds its place again by serial number. Rows are produced before the
// retention check, so data that has just run out is still reported once.
ZEB_TRACE_UNIT("ZEB.elements.statref")

namespace {

// Indexed by sample kind. GetData also uses it as a filter: a kind outside the performance range
// with a null entry here, or beyond the end, yields no rows from the data items. Entries 6, 7, 9
// and 10 are set.
const char* const kKindTraces[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Getting ETE Summary data",
    "Getting ETE Detail data", nullptr, "Getting Alert data", "Getting Inflight data"};

// The pause of one data item's in-flight list: lets go of the element's
// lock and, once it has it again, looks whether the data item is still
// there (another thread may drop an ended process's data meanwhile).
class ItemBreak : public SampleBreak {
 public:
  ItemBreak(StatBEItem* element, const StatRef* statRef, uint64_t serial)
      : element_(element), statRef_(statRef), serial_(serial) {}

  bool Pause(const std::function<void()>& outside) override {
    element_->Unlock();
    outside();
    element_->Lock();
    paused_ = true;
    // Asking for the item after serial_ - 1 gives the first one numbered serial_ or higher. For
    // serial 7 it asks after 6: getting 7 means the item is still there, getting 9 or null means
    // it has gone. The old pointer is not touched, since it may be dangling.
    const DataItem* item = statRef_->DataItemAfter(serial_ - 1);
    alive_ = item != nullptr && item->serial == serial_;
    return alive_;
  }
  bool Paused() const { return paused_; }
  bool Alive() const { return alive_; }
  uint64_t Serial() const { return serial_; }

 private:
  StatBEItem* element_;
  const StatRef* statRef_;
  uint64_t serial_;
  bool paused_ = false;
  bool alive_ = true;
};

}  // namespace

int IsElementLevelKind(SampleValues kind) {
  return kind == SampleEteStatus || kind == SampleSvrStatus || kind == SampleInstances;
}

int IsPerformanceKind(SampleValues kind) { return kind >= SampleMsgSize && kind <= SampleTfcCnts; }

StatRef::StatRef() { dataItems.SetContainer(this, "StatRef DataItem list"); }

StatRef::~StatRef() {
  delete sharedTotal;
  // After ClearSubnode or a failed SetSubnode the link is already off its list, so each link is
  // tested before it is removed.
  if (elementLink.List() != nullptr) elementLink.RemoveFromList();
  if (sampleLink.List() != nullptr) sampleLink.RemoveFromList();
}

int StatBEItem::SetSubnode(StatRef* statRef) {
  ZEB_ENTRY("StatBEItem::SetSubnode");
  ElementHold hold(this);
  statRef->elementLink.AddToList(&sampleList, 0, statRef);
  if (IsElementLevelKind(statRef->kind)) return 1;
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
    // The pointer is not kept here because the new item is reached through the lists. If one
    // allocation fails, the items already made are deleted and the StatRef leaves the element, so
    // a return of 0 means it is not bound at all.
    if (new (std::nothrow) DataItem(ref, statRef) != nullptr) continue;
    ZEB_ERROR("StatBEItem::SetSubnode", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    while (auto* item = static_cast<DataItem*>(statRef->dataItems.First())) delete item;
    statRef->elementLink.RemoveFromList();
    return 0;
  }
  return 1;
}

int StatRef::ClearSubnode() {
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return 0;
  // The element is looked up before its lock can be taken. The items are deleted while elementLink
  // is still in place, and after the removal GetSubnode no longer leads to the element.
  ElementHold hold(element);
  while (auto* item = static_cast<DataItem*>(dataItems.First())) delete item;
  elementLink.RemoveFromList();
  return 1;
}

int StatRef::GetData() {
  ZEB_ENTRY("StatRef::GetData");
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return 0;
  WYDTIMESTAMP now;
  ElementNow(&now);
  ElementHold hold(element);

  if (IsElementLevelKind(kind)) {
    ZEB_FLOW("Getting Server Status, ETE Status, or Instance");
    const ElementSample* sample = GetSample();
    // An element that is offline gives rows only to a node request; a StatRef on no sample counts
    // as not being one.
    if (!element->IsOnline() && (sample == nullptr || !sample->IsNodeRequest())) return 0;
    if (kind == SampleEteStatus)
      return element->elementType == ZEB_CLIENT ? element->GetEteStatusData(this) : 0;
    if (kind == SampleSvrStatus)
      return element->elementType != ZEB_CLIENT ? element->GetStatData(this) : 0;
    return element->GetInstanceData(this);
  }

  int produced = 0;
  // For anything but a client the rows come from the shared total, not from the single processes.
  // The data items are still walked, though only to apply retention, and this happens even when
  // the element is offline. A client's performance kinds go through the loop below.
  if (IsPerformanceKind(kind) && element->elementType != ZEB_CLIENT) {
    if (sharedTotal != nullptr && element->IsOnline()) {
      ZEB_FLOW("Getting grand total performance data");
      produced = sharedTotal->GetPerfDetail(this, nullptr, &now);
    }
    for (auto* item = static_cast<DataItem*>(dataItems.First()); item != nullptr;) {
      auto* next = static_cast<DataItem*>(item->sampleLink.Next());
      RetentionCheck(item, now);
      item = next;
    }
    return produced;
  }

  for (auto* item = static_cast<DataItem*>(dataItems.First()); item != nullptr;) {
    auto* next = static_cast<DataItem*>(item->sampleLink.Next());
    if (!item->HasHolder()) {
      ZEB_FLOW("Null data pointer!");
      break;
    }
    AnchorRef* ref = item->GetAnchorRef();
    int rows = 0;
    bool alive = true;
    if (IsPerformanceKind(kind)) {
      // A process with PerfType 0 gives no performance rows, but its item still goes through the
      // retention check.
      if (ref->registration.InitDtl.SMCtrl.PerfType != 0) {
        ZEB_FLOW("Getting performance data");
        rows = item->Performance()->GetPerfDetail(this, ref, &now);
      }
    } else if (kind < static_cast<int>(sizeof kKindTraces / sizeof kKindTraces[0]) &&
               kKindTraces[kind] != nullptr) {
      ZEB_FLOW("%s", kKindTraces[kind]);
      if (kind == SampleAlerts) {
        rows = item->Alerts()->GetErrData(this, &ref->registration);
      } else {
        // The list lets go of the lock between slices of its messages: then
        // the next data item is found again by its serial.
        ItemBreak pause(element, this, item->serial);
        rows = item->Inflight()->GetInflightData(this, &ref->registration, pause);
        // The next pointer read before the pause may belong to an item deleted meanwhile, so it is
        // looked up afresh. This works even if the current item itself has gone.
        if (pause.Paused()) next = DataItemAfter(pause.Serial());
        alive = pause.Alive();
        if (!alive) ZEB_FLOW("The data item went while the lock was let go");
      }
    }
    if (rows != 0) produced = 1;
    // An item lost during the pause must not be touched again, so its retention check is skipped.
    if (alive) RetentionCheck(item, now);
    item = next;
  }
  return produced;
}

// Relies on the list running in ascending serial order. With serials 3, 5 and 8, the argument 0
// gives 3, 5 gives 8, and 8 gives null.
DataItem* StatRef::DataItemAfter(uint64_t serial) const {
  auto* item = static_cast<DataItem*>(dataItems.First());
  while (item != nullptr && item->serial <= serial) item = static_cast<DataItem*>(item->sampleLink.Next());
  return item;
}

void StatRef::RetentionCheck(DataItem* item, const WYDTIMESTAMP& now) {
  AnchorRef* ref = item->GetAnchorRef();
  if (!ref->released) return;
  // The limit itself still counts as retained: with a retaininterval of 300 the item stays at 300
  // seconds and goes at 301.
  if (ElapsedSeconds(now, ref->endTime) <= ref->retaininterval) return;
  delete item;
  // Counted after the item is deleted, so the reference goes along with its last data item; while
  // other samples still hold data for the process, it stays.
  if (ref->dataItems.NumItems() == 0) delete ref;
}

StatBEItem* StatRef::GetSubnode() const {
  return static_cast<StatBEItem*>(elementLink.ListContainer());
}

ElementSample* StatRef::GetSample() const {
  return static_cast<ElementSample*>(sampleLink.ListContainer());
}

void StatRef::Print() const {
  ZEB_FLOW("StatRef = %p", static_cast<const void*>(this));
  ZEB_FLOW("DataType = %d", static_cast<int>(intervalized));
  ZEB_FLOW("SampleType = %d", static_cast<int>(kind));
  ZEB_FLOW("Element = %p, Sample = %p", static_cast<const void*>(GetSubnode()),
           static_cast<const void*>(GetSample()));
  for (auto* item = static_cast<const DataItem*>(dataItems.First()); item != nullptr;
       item = static_cast<const DataItem*>(item->sampleLink.Next()))
    item->Print();
}
