// The stand-in AnchorRef: connection to its element, disconnection, release
// and the choice of a client's newest connected process.
#include "elements/anchor_ref.h"

#include <cstring>
#include <new>

#include "agent/global_info.h"
#include "agent/uvo_anchor.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_time.h"
#include "foundation/zeb_trace.h"
#include "platform/jol/uvo_log.h"

ZEB_TRACE_UNIT("ZEB.elements.ref")

AnchorRef::AnchorRef() = default;

ProcessLink* NewAnchorRef() { return new (std::nothrow) AnchorRef; }

AnchorRef::~AnchorRef() {
  if (anchorLink.List() != nullptr) anchorLink.RemoveFromList();
  if (elementLink.List() != nullptr) elementLink.RemoveFromList();
}

int AnchorRef::Active(UvoAnchor* anchor) {
  ZEB_ENTRY("AnchorRef::Active");
  const InlineServiceInfo& info = anchor->Registration();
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
  anchorLink.AddToList(anchor->AnchorList(), 0, this);
  elementLink.AddToList(&element->anchorList, 0, this);
  ++element->connected;
  element->Unlock();
  return 1;
}

int AnchorRef::Inactive() {
  ZEB_ENTRY("AnchorRef::Inactive");
  StatBEItem* element = GetSubnode();
  if (element != nullptr) {
    element->Lock();
    --element->connected;
    if (anchorLink.List() != nullptr) anchorLink.RemoveFromList();
    GetTime(&endTime);
    element->Unlock();
  }
  return retaininterval == 0;
}

void AnchorRef::Release(int drop) {
  StatBEItem* element = GetSubnode();
  if (element == nullptr) {
    delete this;
  } else if (drop) {
    element->Lock();
    delete this;
    element->Unlock();
  }
}

ProcessLink* AnchorRef::NewestConnected(UvoAnchor* self, UvoAnchor** owner) {
  *owner = self;
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return this;
  const InlineServiceInfo& info = self->Registration();
  ProcessLink* newest = this;
  element->Lock();
  for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
    UvoAnchor* anchor = ref->GetAnchor();
    if (anchor == nullptr ||
        memcmp(ref->registration.ObjName, info.ObjName, sizeof info.ObjName) != 0)
      continue;
    if (anchor != self) anchor->Pin();
    *owner = anchor;
    newest = ref;
    break;
  }
  element->Unlock();
  return newest;
}

StatBEItem* AnchorRef::GetSubnode() const {
  return static_cast<StatBEItem*>(elementLink.ListContainer());
}

UvoAnchor* AnchorRef::GetAnchor() const {
  return static_cast<UvoAnchor*>(anchorLink.ListContainer());
}

void AnchorRef::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("etemessages = %u, alertsmax = %u, inflightmessages = %u, retaininterval = %u",
           etemessages, alertsmax, inflightmessages, retaininterval);
  registration.Print();
}
