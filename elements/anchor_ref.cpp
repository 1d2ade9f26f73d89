// An AnchorRef's life: connection to its element, disconnection, deletion.
#include "elements/anchor_ref.h"

#include <cstring>
#include <new>

#include "agent/global_info.h"
#include "agent/uvo_anchor.h"
#include "elements/data_item.h"
#include "elements/data_performance.h"
#include "elements/element_clock.h"
#include "elements/ils_process.h"
#include "elements/split_network.h"
#include "elements/inflight_data_list.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/stat_ref.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_log.h"

// Ties one connected process to its element and keeps the element's counts in step. Active copies
// the registration, links the object to its anchor and its element and joins the samples already
// on the element; Inactive unlinks it from the anchor alone, so the element can still be found
// until the destructor runs. Both partners are reached through the containers of the link's lists,
// which makes the order of linking and unlinking matter. Active, Inactive, Release and
// NewestConnected work with the element held.
ZEB_TRACE_UNIT("ZEB.elements.ref")

namespace {

// Drops the started processes of element that are this registration's
// process: it has connected.
void DropStartedRecords(StatBEItem* element, InlineServiceInfo& registration) {
  auto* process = static_cast<ILSProcess*>(element->processList.First());
  while (process != nullptr) {
    // The successor is read first because the record may be deleted below.
    auto* next = static_cast<ILSProcess*>(process->link.Next());
    if (process->process.IsSame(&registration.process)) {
      delete process;
      DecrementCount(element->started);
    }
    process = next;
  }
}

}  // namespace

ProcessLink* NewAnchorRef() { return new (std::nothrow) AnchorRef; }

AnchorRef::AnchorRef()
    : ownEte(NewInflightList(SampleEteCompD, this)),
      ownInflight(NewInflightList(SampleInflight, this)) {
  dataItems.SetContainer(this, "AnchorRef DataItem list");
}

// Deletes the data items first; the loop ends only because a deleted item leaves the list. The
// element is fetched while elementLink is still linked, and the performance data are copied into
// the element's total before they are deleted.
AnchorRef::~AnchorRef() {
  while (auto* item = static_cast<DataItem*>(dataItems.First())) delete item;
  StatBEItem* element = GetSubnode();
  if (element != nullptr) {
    if (ownPerformance != nullptr && element->elementTotal != nullptr)
      element->elementTotal->Copy(ownPerformance);
    element->Offline();
    elementLink.RemoveFromList();
  }
  delete ownPerformance;
  if (anchorLink.List() != nullptr) anchorLink.RemoveFromList();
  delete ownInflight;
  delete ownEte;
}

// Returns 0, with nothing linked or counted, when there is no element list or AddSubnode gives no
// element; otherwise 1.
int AnchorRef::Active(UvoAnchor* anchor) {
  ZEB_ENTRY("AnchorRef::Active");
  const InlineServiceInfo& info = anchor->Registration();
  // One byte longer than the field, so that a name filling all of ObjName still has room for its
  // NUL.
  char name[sizeof info.ObjName + 1];
  UVO_CopyUnpad(name, info.ObjName, sizeof info.ObjName);
  StatBEItem* element =
      GInfo.pStatBEList != nullptr ? GInfo.pStatBEList->AddSubnode(name, info.ElementType) : nullptr;
  if (element == nullptr) return 0;

  element->Lock();
  registration = info;
  const ProcessLimits& limits = anchor->Limits();
  etemessages = limits.etemessages;
  alertsmax = limits.alertsmax;
  inflightmessages = limits.inflightmessages;
  retaininterval = limits.retaininterval;
  DropStartedRecords(element, registration);
  // Uses up one termination that was waiting for a process to connect. With 2 waiting and 0
  // terminating, this connection leaves 1 and 1; terminateRequested lets Inactive take back its
  // share.
  if (element->terminateWhenConnected != 0) {
    anchor->TerminateILS();
    terminateRequested = 1;
    --element->terminateWhenConnected;
    ++element->terminating;
  }
  anchorLink.AddToList(anchor->AnchorList(), 0, this);
  // Must come before JoinSamples, which finds the element through this link.
  elementLink.AddToList(&element->anchorList, 0, this);
  ++element->connected;
  GInfo.pStatBEList->AddInlineService(&registration.process, name, registration.ElementType);
  // The first registration that is not a client creates the element's total; later ones find it
  // there. A failed allocation leaves it null, which the destructor allows for.
  if (registration.ElementType != ZEB_CLIENT && element->elementTotal == nullptr)
    element->elementTotal = new (std::nothrow) DataPerformance(&registration.process.InitTime);
  JoinSamples();
  element->Online(registration.ElementType, registration.InitDtl.SMCtrl.PerfInterval);
  element->Unlock();
  return 1;
}

void AnchorRef::JoinSamples() {
  StatBEItem* element = GetSubnode();
  for (auto* statRef = static_cast<StatRef*>(element->sampleList.First()); statRef != nullptr;
       statRef = static_cast<StatRef*>(statRef->elementLink.Next())) {
    if (IsElementLevelKind(statRef->kind)) continue;
    // The new item is not kept here; the destructor finds it through dataItems. A failed
    // allocation is reported and the loop goes on, so Active still succeeds without that item.
    if (new (std::nothrow) DataItem(this, statRef) == nullptr)
      ZEB_ERROR("AnchorRef::Active", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
  }
}

// Returns 1 when nothing needs the object any longer: it has no element, or it has neither data
// items nor a retain interval. With 2 data items and a retaininterval of 0 the result is 0.
int AnchorRef::Inactive() {
  ZEB_ENTRY("AnchorRef::Inactive");
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return 1;
  ElementHold hold(element);
  DecrementCount(element->connected);
  if (anchorLink.List() != nullptr) anchorLink.RemoveFromList();
  ElementNow(&endTime);
  if (terminateRequested) DecrementCount(element->terminating);
  if (registration.process.IsProcessActive()) {
    // It only left the agent: it runs on as a started process.
    if (auto* process = new (std::nothrow) ILSProcess(&registration.process)) {
      // The process counts as started again, and an unfinished termination goes back to waiting,
      // so that its next connection requests it anew.
      ++element->started;
      if (terminateRequested) ++element->terminateWhenConnected;
      process->link.AddToList(&element->processList, 0, process);
    }
  } else if (element->restartPending != 0) {
    // The pending restart is taken off before the attempt and put back when StartSubnode returns
    // 0, so it is not lost.
    --element->restartPending;
    int result = 0;
    if (element->StartSubnode(result) == 0) ++element->restartPending;
  }
  return dataItems.NumItems() == 0 && retaininterval == 0;
}

// Without an element the object is deleted whatever drop says. Otherwise the hold covers the
// destructor's work on the element; it is a local that refers to the element, so it outlives this
// object.
void AnchorRef::Release(int drop) {
  StatBEItem* element = GetSubnode();
  if (element == nullptr) {
    delete this;
    return;
  }
  ElementHold hold(element);
  if (drop)
    delete this;
  else
    released = true;
}

// Gives the first entry in list order that still has an anchor and whose whole ObjName field
// equals that of self, or this object with self as owner when there is none.
ProcessLink* AnchorRef::NewestConnected(UvoAnchor* self, UvoAnchor** owner) {
  *owner = self;
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return this;
  const InlineServiceInfo& info = self->Registration();
  ElementHold hold(element);
  for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
    UvoAnchor* anchor = ref->GetAnchor();
    if (anchor == nullptr ||
        memcmp(ref->registration.ObjName, info.ObjName, sizeof info.ObjName) != 0)
      continue;
    // Pinned under the hold that Inactive also takes before it unlinks an anchor. Self is not
    // pinned, so a caller must compare owner with self to know whether it has a pin to give back.
    if (anchor != self) anchor->Pin();
    *owner = anchor;
    return ref;
  }
  return this;
}

// Converts the registration's texts at the first call and returns the same columns from then on; a
// registration changed later would not show in them.
const ProcessColumns& AnchorRef::Columns() {
  if (!columnsMade_) {
    SecondsToString(columns_.initTime, &registration.process.InitTime);
    long transport;
    SplitNetwork(registration.InitDtl.InputQueueName, columns_.high, sizeof columns_.high,
                 columns_.low, sizeof columns_.low, columns_.subnet, sizeof columns_.subnet,
                 transport);
    columns_.transport = static_cast<int32_t>(transport);
    columnsMade_ = true;
  }
  return columns_;
}

StatBEItem* AnchorRef::GetSubnode() const {
  return static_cast<StatBEItem*>(elementLink.ListContainer());
}

// Null once Inactive has unlinked the object, so callers must test the result.
UvoAnchor* AnchorRef::GetAnchor() const {
  return static_cast<UvoAnchor*>(anchorLink.ListContainer());
}

void AnchorRef::Print() const {
  ZEB_FLOW("this = %p, anchor = %p, element = %p", static_cast<const void*>(this),
           static_cast<const void*>(GetAnchor()), static_cast<const void*>(GetSubnode()));
  ZEB_FLOW("etemessages = %u, alertsmax = %u, inflightmessages = %u, retaininterval = %u",
           etemessages, alertsmax, inflightmessages, retaininterval);
  ZEB_FLOW("terminate requested = %u, end time = %u.%03u, released = %d", terminateRequested,
           endTime.seconds, endTime.milliseconds, released ? 1 : 0);
  registration.Print();
  if (UvoAnchor* anchor = GetAnchor()) anchor->Print();
  if (ownPerformance != nullptr) ownPerformance->Print();
  ownAlerts.Print();
  for (auto* item = static_cast<const DataItem*>(dataItems.First()); item != nullptr;
       item = static_cast<const DataItem*>(item->processLink.Next()))
    item->Print();
}
