// The element list: finding and making elements, the lookups by name and by
// queue, the shutdown walk, the ageing of ended processes and the snapshot.
#include "elements/stat_be_list.h"

#include <new>

#include "agent/global_info.h"
#include "elements/anchor_ref.h"
#include "elements/element_clock.h"
#include "elements/element_sample.h"
#include "elements/lock_order.h"
#include "elements/stat_be_item.h"
#include "elements/statistics_consumers.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

// Keeps the managed elements on one list and finds or makes them by name. The lookups and passes
// read the first element under the list's lock and then follow the links without it, while
// AddSubnode holds that lock across both search and insertion, so two callers cannot make the same
// name twice. Queue matching, ageing and printing take the item lock of one element at a time. The
// constructor hooks the list into the agent and the destructor undoes that.
ZEB_TRACE_UNIT("ZEB.elements.list")

namespace {

// A process that ended this long ago is dropped even while samples hold
// data for it.
constexpr uint32_t kMostRetainedSeconds = 86400;

StatBEItem* NextOf(StatBEItem* element) { return static_cast<StatBEItem*>(element->link.Next()); }

// Ages the ended processes of one element that their anchors have released;
// the caller holds its item lock.
void AgeElement(StatBEItem* element, const WYDTIMESTAMP& now) {
  auto* ref = static_cast<AnchorRef*>(element->anchorList.First());
  while (ref != nullptr) {
    // Read before the checks below, which may delete ref and its link with it.
    auto* next = static_cast<AnchorRef*>(ref->elementLink.Next());
    if (ref->released) {
      const uint32_t age = ElapsedSeconds(now, ref->endTime);
      // Without data items the process's own retaininterval decides; with them only the 24-hour
      // limit does. With a retaininterval of 600, an empty reference stays at age 600 and goes at
      // 601, while one with data stays through 86400 and goes at 86401.
      if (ref->dataItems.NumItems() == 0) {
        if (age > ref->retaininterval) {
          ZEB_FLOW("Application ended, retain interval expired");
          delete ref;
        }
      } else if (age <= kMostRetainedSeconds) {
        ZEB_FLOW("Application still has samples");
      } else {
        ZEB_FLOW("Application ended over 24 hours ago");
        delete ref;  // deletes its data items first
      }
    }
    ref = next;
  }
}

}  // namespace

StatBEList::StatBEList() {
  elements.SetContainer(this, "Subnode list");
  GInfo.pStatBEList = this;
  SetProcessLinkMaker(NewAnchorRef);
  InstallStatisticsConsumers();
  InstallElementControl(this);
  FindActive();
}

StatBEList::~StatBEList() {
  while (auto* element = static_cast<StatBEItem*>(elements.First())) delete element;
  // Only the list that is registered undoes the hooks, so deleting another instance leaves them in
  // place.
  if (GInfo.pStatBEList == this) {
    GInfo.pStatBEList = nullptr;
    RemoveStatisticsConsumers();
    SetProcessLinkMaker(nullptr);
    InstallElementControl(nullptr);
  }
}

StatBEItem* StatBEList::AddSubnode(const char* name, uint32_t elementType) {
  ElementListHold hold(this);
  return AddItem(name, elementType);
}

int StatBEList::Lock() {
  LockTaking(LockRank::ElementList);
  return elements.Lock();
}

int StatBEList::Unlock() {
  elements.Unlock();
  LockReleased(LockRank::ElementList);
  return 1;
}

StatBEItem* StatBEList::Head() const { return static_cast<StatBEItem*>(elements.First()); }

StatBEItem* StatBEList::AddItem(const char* name, uint32_t elementType) {
  ZEB_ENTRY("StatBEList::AddItem");
  uint32_t highest = 0;
  // From the oldest element: instance numbers count up in order of making.
  for (auto* e = static_cast<StatBEItem*>(elements.Last()); e != nullptr;
       e = static_cast<StatBEItem*>(e->link.Prev())) {
    // Elements that pass this test share one numbering, and the full name is compared only among
    // them. If two of them hold instances 1 and 2 and neither is the wanted element, the new one
    // gets 3; with none the number is 1.
    if (!e->MatchSubnodeString(name)) continue;
    if (e->Match(name)) return e;
    if (e->instance > highest) highest = e->instance;
  }
  auto* element = new (std::nothrow) StatBEItem(name, elementType, highest + 1);
  if (element == nullptr) {
    ZEB_ERROR("StatBEList::AddItem", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return nullptr;
  }
  element->link.AddToList(&elements, 0, element);
  setSubnode(element);
  return element;
}

StatBEItem* StatBEList::First() {
  ElementListHold hold(this);
  return Head();
}

StatBEItem* StatBEList::FindSubnode(const char* text) {
  // An element made during the walk goes in front of the starting point, so this walk does not see
  // it.
  for (StatBEItem* e = First(); e != nullptr; e = NextOf(e))
    if (e->MatchSubnode(text) || e->Match(text)) return e;
  return nullptr;
}

StatBEItem* StatBEList::FindSubnodebyQueue(const char* queue) {
  for (StatBEItem* e = First(); e != nullptr; e = NextOf(e)) {
    e->Lock();
    const int matches = e->MatchQueue(queue);
    // The lock is let go before the element is returned, so the match describes the moment of the
    // test and may no longer hold when the caller uses it.
    e->Unlock();
    if (matches) return e;
  }
  return nullptr;
}

void StatBEList::Terminate() {
  for (StatBEItem* e = First(); e != nullptr; e = NextOf(e)) e->Terminate();
}

void StatBEList::AgeAnchorRef() {
  ZEB_ENTRY("StatBEList::AgeAnchorRef");
  WYDTIMESTAMP now;
  ElementNow(&now);
  for (StatBEItem* e = First(); e != nullptr; e = NextOf(e)) {
    e->Lock();
    AgeElement(e, now);
    e->Unlock();
  }
}

void StatBEList::Print() {
  StatBEItem* first = nullptr;
  {
    // Name, count and first element are read under one hold so that they agree; the hold ends
    // before an item lock is taken.
    ElementListHold hold(this);
    ZEB_FLOW("List = %s", elements.Name());
    ZEB_FLOW("NumItems = %d", static_cast<int>(elements.NumItems()));
    first = static_cast<StatBEItem*>(elements.First());
  }
  for (StatBEItem* e = first; e != nullptr; e = NextOf(e)) {
    e->Lock();
    e->Print();
    e->Unlock();
  }
}
