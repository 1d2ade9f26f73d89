// Stand-ins of process control and the restart file until they are built:
// no process is started, no file is read or written; the directory's
// startup pass only registers elements and their start groups. A dead
// process is still noticed by its router, through the reader Notify that
// its death raises.
#include <cstdio>
#include <cstring>

#include "agent/global_info.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.control")

int StatBEItem::StartSubnode(int&) {
  ZEB_FLOW("No start for %s: process control is not available", name);
  return 0;
}

void StatBEList::FindActive() { ZEB_ENTRY("StatBEList::FindActive"); }

void StatBEList::TestInlineServices() { ZEB_ENTRY("StatBEList::TestInlineServices"); }

void StatBEList::AddInlineService(ProcInfo*, const char*, uint32_t) {
  ZEB_ENTRY("StatBEList::AddInlineService");
}

int StatBEList::StartSubnode(const char* startGroup, const char* elementName,
                             uint32_t elementType) {
  StatBEItem* element = AddSubnode(elementName, elementType);
  if (element == nullptr) return 0;
  char group[ZEB_ELEMENT_NAME_SIZE];
  snprintf(group, sizeof group, "%.*s", static_cast<int>(ZEB_ELEMENT_NAME_MAX), startGroup);
  ElementHold hold(element);
  if (strcmp(element->startGroup, group) != 0) {
    memcpy(element->startGroup, group, sizeof group);
    element->autoStarted = 0;
  }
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
