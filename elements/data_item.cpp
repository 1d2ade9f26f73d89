// Data items: the choice, making and deletion of the holder a sample reads
// for one process.
#include "elements/data_item.h"

#include <atomic>
#include <new>

#include "agent/uvo_anchor.h"
#include "elements/anchor_ref.h"
#include "elements/data_performance.h"
#include "elements/element_clock.h"
#include "elements/element_sample.h"
#include "elements/err_data_list.h"
#include "elements/inflight_data_list.h"
#include "elements/stat_be_item.h"
#include "elements/stat_ref.h"
#include "foundation/base/zeb_trace.h"

// Gives a sample the object from which it reads one process's statistics. The constructor links
// the item into both lists, then borrows the process's own holder, shares the sample's total or
// allocates a new holder; the destructor deletes the holder only when the item owns it. The two
// links are also the way back to the AnchorRef and the StatRef, so code that asks for either must
// run while its link is in place. Callers reach the holder through one accessor per holder type.
ZEB_TRACE_UNIT("ZEB.elements.dataitem")

namespace {

// Atomic because items of different elements are made under different item locks. The first item
// gets 1.
std::atomic<uint64_t> lastSerial{0};

int IsEteKind(SampleValues kind) {
  return kind == SampleEteCompS || kind == SampleEteCompD || kind == SampleEteData;
}

int IsUadvisorSample(const StatRef* statRef) {
  const ElementSample* sample = statRef->GetSample();
  return sample != nullptr && sample->IsUadvisor();
}

// The element type that decides the holder: the element's, else (a StatRef
// not yet bound) the process's.
uint32_t ElementTypeOf(const AnchorRef* ref, const StatRef* statRef) {
  const StatBEItem* element = statRef->GetSubnode();
  return element != nullptr ? element->elementType : ref->registration.ElementType;
}

}  // namespace

DataItem::DataItem(AnchorRef* ref, StatRef* statRef)
    : serial(++lastSerial), intervalized(statRef->intervalized), kind(statRef->kind) {
  // Both links come before the holder is chosen: SwitchCollection reaches the sample through
  // sampleLink.
  processLink.AddToList(&ref->dataItems, 1, this);
  sampleLink.AddToList(&statRef->dataItems, 1, this);
  if (IsPerformanceKind(kind)) {
    MakePerformanceHolder(ref, statRef);
    return;
  }
  if (kind == SampleAlerts) {
    if (intervalized) {
      // The cast selects the variant's ErrDataList alternative, the type that Alerts and the
      // destructor ask for.
      holder_ = static_cast<ErrDataList*>(new (std::nothrow) DataAlert);
      owned_ = 1;
    } else {
      holder_ = static_cast<ErrDataList*>(&ref->ownAlerts);
    }
    return;
  }
  if (IsEteKind(kind) || kind == SampleInflight) {
    if (intervalized) {
      SwitchCollection(ref, 1);
      holder_ = NewInflightList(kind, ref);
      owned_ = 1;
    } else {
      holder_ = kind == SampleInflight ? ref->ownInflight : ref->ownEte;
    }
  }
}

void DataItem::MakePerformanceHolder(AnchorRef* ref, StatRef* statRef) {
  const WYDTIMESTAMP* start = &ref->registration.process.InitTime;
  if (ref->ownPerformance == nullptr) ref->ownPerformance = new (std::nothrow) DataPerformance(start);
  DataPerformance* holder = nullptr;
  if (ElementTypeOf(ref, statRef) != ZEB_CLIENT) {
    // The first process to join makes the total and starts it from what the element has gathered;
    // each process then adds its own counts on top. With 10 messages in elementTotal and processes
    // holding 3 and 4, the total reaches 17.
    if (statRef->sharedTotal == nullptr) {
      statRef->sharedTotal = new (std::nothrow) DataPerformance(start);
      const StatBEItem* element = statRef->GetSubnode();
      if (statRef->sharedTotal != nullptr && element != nullptr && element->elementTotal != nullptr)
        statRef->sharedTotal->Copy(element->elementTotal);
    }
    holder = statRef->sharedTotal;
    if (holder != nullptr && ref->ownPerformance != nullptr) holder->Copy(ref->ownPerformance);
  } else if (!intervalized) {
    holder = ref->ownPerformance;
  } else {
    holder = new (std::nothrow) DataPerformance(start);
    owned_ = 1;
    if (holder != nullptr && ref->ownPerformance != nullptr) holder->Copy(ref->ownPerformance);
  }
  if (intervalized && holder != nullptr) {
    WYDTIMESTAMP now;
    ElementNow(&now);
    // Moves the merged counts from the current interval into the history, so that the sample's
    // interval starts empty at this moment.
    holder->ResetDetailCurrent(&now);
  }
  holder_ = holder;
}

DataItem::~DataItem() {
  if (sampleLink.List() != nullptr) sampleLink.RemoveFromList();
  if (owned_) {
    if (auto* perf = std::get_if<DataPerformance*>(&holder_)) delete *perf;
    if (auto* list = std::get_if<InflightDataList*>(&holder_)) delete *list;
    if (auto* alerts = std::get_if<ErrDataList*>(&holder_)) delete *alerts;
  }
  // Read through processLink, which is why that link is the last to go.
  AnchorRef* ref = GetAnchorRef();
  if (switchedOn_ && ref != nullptr) SwitchCollection(ref, 0);
  holder_ = std::monostate{};
  if (processLink.List() != nullptr) processLink.RemoveFromList();
}

void DataItem::SwitchCollection(AnchorRef* ref, int on) {
  if (kind != SampleEteCompS && kind != SampleEteCompD && kind != SampleInflight) return;
  UvoAnchor* anchor = ref->GetAnchor();
  if (anchor == nullptr) return;
  // Only switching on looks at the sample; the destructor has already unlinked sampleLink when it
  // switches off.
  if (on && IsUadvisorSample(GetStatRef())) return;
  if (kind == SampleInflight)
    anchor->UpdateInflight(on);
  else
    anchor->UpdateEte(on, kind == SampleEteCompD ? 1 : 0);
  // Stays 0 after the early returns of a switch-on, so the destructor switches off only what this
  // item switched on.
  switchedOn_ = on;
}

AnchorRef* DataItem::GetAnchorRef() const {
  return static_cast<AnchorRef*>(processLink.ListContainer());
}

StatRef* DataItem::GetStatRef() const { return static_cast<StatRef*>(sampleLink.ListContainer()); }

DataPerformance* DataItem::Performance() const {
  // get_if gives null when holder_ has another type; a failed allocation left a null pointer of
  // the right type. Both come out as null.
  auto* perf = std::get_if<DataPerformance*>(&holder_);
  return perf != nullptr ? *perf : nullptr;
}

InflightDataList* DataItem::Inflight() const {
  auto* list = std::get_if<InflightDataList*>(&holder_);
  return list != nullptr ? *list : nullptr;
}

ErrDataList* DataItem::Alerts() const {
  auto* alerts = std::get_if<ErrDataList*>(&holder_);
  return alerts != nullptr ? *alerts : nullptr;
}

int DataItem::HasHolder() const {
  return Performance() != nullptr || Inflight() != nullptr || Alerts() != nullptr;
}

void DataItem::Print() const {
  ZEB_FLOW("DataItem = %p, DataType = %u, SampleType = %d, owned = %d",
           static_cast<const void*>(this), intervalized, static_cast<int>(kind), owned_);
  if (const DataPerformance* perf = Performance()) perf->Print();
  if (const InflightDataList* list = Inflight()) list->Print();
  if (const ErrDataList* alerts = Alerts()) alerts->Print();
}
