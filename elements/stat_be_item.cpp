// The stand-in element: its name, item lock, anchor list and shutdown walk.
#include "elements/stat_be_item.h"

#include <cstdio>
#include <cstring>

#include "agent/uvo_anchor.h"
#include "elements/anchor_ref.h"
#include "foundation/zeb_thread_pool.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.item")

StatBEItem::StatBEItem(const char* elementName, uint32_t type) : elementType(type) {
  snprintf(name, sizeof name, "%s", elementName);
  anchorList.SetContainer(this, "StatBEItem Anchor List");
  itemLock.Init("Item");
}

StatBEItem::~StatBEItem() {
  Lock();
  while (auto* ref = static_cast<AnchorRef*>(anchorList.First())) delete ref;
  Unlock();
}

int StatBEItem::Match(const char* other) const { return strcmp(name, other) == 0; }

int StatBEItem::Lock() {
  itemLock.Lock();
  return 1;
}

int StatBEItem::Unlock() {
  itemLock.Unlock();
  return 1;
}

void StatBEItem::Terminate() {
  ZEB_ENTRY("StatBEItem::Terminate");
  Lock();
  auto* ref = static_cast<AnchorRef*>(anchorList.First());
  while (ref != nullptr) {
    UvoAnchor* anchor = ref->GetAnchor();
    if (anchor == nullptr) {
      ref = static_cast<AnchorRef*>(ref->elementLink.Next());
      continue;
    }
    zebThreadHandle router;
    anchor->Terminate(router);
    Unlock();
    SThreadImpl::WaitThread(router);
    Lock();
    ref = static_cast<AnchorRef*>(anchorList.First());
  }
  Unlock();
}

void StatBEItem::Print() const {
  ZEB_FLOW("Element = %s, ElementType = %u, connected = %u, AnchorRefs = %u", name, elementType,
           connected, anchorList.NumItems());
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next()))
    ref->Print();
}
