// The stand-in element list.
#include "elements/stat_be_list.h"

#include <cstdio>
#include <new>

#include "agent/global_info.h"
#include "elements/anchor_ref.h"
#include "elements/stat_be_item.h"
#include "foundation/zeb_error.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.list")

StatBEList::StatBEList() {
  elements.SetContainer(this, "Subnode list");
  GInfo.pStatBEList = this;
  SetProcessLinkMaker(NewAnchorRef);
}

StatBEList::~StatBEList() {
  while (auto* element = static_cast<StatBEItem*>(elements.First())) delete element;
  if (GInfo.pStatBEList == this) {
    GInfo.pStatBEList = nullptr;
    SetProcessLinkMaker(nullptr);
  }
}

StatBEItem* StatBEList::AddSubnode(const char* name, uint32_t elementType) {
  elements.Lock();
  StatBEItem* element = Find(name);
  if (element == nullptr) {
    element = new (std::nothrow) StatBEItem(name, elementType);
    if (element != nullptr)
      element->link.AddToList(&elements, 0, element);
    else
      ZEB_ERROR("StatBEList::AddItem", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
  }
  elements.Unlock();
  return element;
}

int StatBEList::StartSubnode(const char* startGroup, const char* elementName,
                             uint32_t elementType) {
  StatBEItem* element = AddSubnode(elementName, elementType);
  if (element == nullptr) return 0;
  element->Lock();
  snprintf(element->startGroup, sizeof element->startGroup, "%s", startGroup);
  element->Unlock();
  return 1;
}

int StatBEList::StartSubnode(int force, int bySubsystem, const char* subsystem,
                             const char* subsystemId) {
  ZEB_ARGS("force = %d, bySubsystem = %d, subsystem = %s, subsystemId = %s", force, bySubsystem,
           subsystem, subsystemId);
  return 1;
}

int StartSubnode(const char* startGroup, const char* elementName, uint32_t elementType) {
  StatBEList* list = GInfo.pStatBEList;
  return list != nullptr ? list->StartSubnode(startGroup, elementName, elementType) : 0;
}

int StartSubnode(int force, int bySubsystem, const char* subsystem, const char* subsystemId) {
  StatBEList* list = GInfo.pStatBEList;
  return list != nullptr ? list->StartSubnode(force, bySubsystem, subsystem, subsystemId) : 0;
}

StatBEItem* StatBEList::FindSubnode(const char* name) {
  elements.Lock();
  StatBEItem* element = Find(name);
  elements.Unlock();
  return element;
}

StatBEItem* StatBEList::Find(const char* name) {
  for (auto* e = static_cast<StatBEItem*>(elements.First()); e != nullptr;
       e = static_cast<StatBEItem*>(e->link.Next()))
    if (e->Match(name)) return e;
  return nullptr;
}

void StatBEList::Terminate() {
  elements.Lock();
  auto* element = static_cast<StatBEItem*>(elements.First());
  elements.Unlock();
  // Elements are never removed while the agent runs, so the walk goes on
  // without the list's lock.
  for (; element != nullptr; element = static_cast<StatBEItem*>(element->link.Next()))
    element->Terminate();
}

void StatBEList::Print() {
  elements.Lock();
  ZEB_FLOW("List = %s", elements.Name());
  ZEB_FLOW("NumItems = %d", static_cast<int>(elements.NumItems()));
  for (auto* e = static_cast<StatBEItem*>(elements.First()); e != nullptr;
       e = static_cast<StatBEItem*>(e->link.Next())) {
    e->Lock();
    e->Print();
    e->Unlock();
  }
  elements.Unlock();
}
