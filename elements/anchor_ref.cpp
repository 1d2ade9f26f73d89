// The stand-in AnchorRef: connection to its element, disconnection, and the
// performance and alert consumers, which record what they receive.
#include "elements/anchor_ref.h"

#include "agent/global_info.h"
#include "agent/uvo_anchor.h"
#include "elements/consumer_log.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_time.h"
#include "foundation/zeb_trace.h"
#include "platform/jol/uvo_log.h"

ZEB_TRACE_UNIT("ZEB.elements.ref")

AnchorRef::AnchorRef() = default;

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

int AnchorRef::UpdatePerfData(CacheItem* record) {
  ConsumerLog::Add("UpdatePerfData", this, record);
  return GetSubnode() != nullptr;
}

int AnchorRef::UpdateErrData(CacheItem* record) {
  ConsumerLog::Add("UpdateErrData", this, record);
  return GetSubnode() != nullptr;
}
