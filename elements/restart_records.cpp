// The element list's records in the restart file: the processes found
// running at start, the rewrite of the activity pass (which also drops the
// started processes that have ended, ends the routers of connected processes
// that died and brings auto-started elements back to their minimum) and the
// record of each process started or connected.
#include <cstring>
#include <new>

#include "agent/uvo_anchor.h"
#include "elements/anchor_ref.h"
#include "elements/ils_process.h"
#include "elements/restart_file.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.restart")

namespace {

StatBEItem* NextOf(StatBEItem* element) { return static_cast<StatBEItem*>(element->link.Next()); }

// 1 when the element already has a started process of that identity.
int HasStarted(StatBEItem* element, const ProcInfo* process) {
  for (auto* known = static_cast<ILSProcess*>(element->processList.First()); known != nullptr;
       known = static_cast<ILSProcess*>(known->link.Next()))
    if (known->process.IsIdSame(process)) return 1;
  return 0;
}

// An auto-started element whose processes died below its minimum is brought
// back to it, unless its starts keep failing and it waits for its next try;
// the caller holds its item lock.
void KeepMinimum(StatBEItem* element) {
  if (!element->autoStarted || element->autoStart != 1 || element->elementType == ZEB_CLIENT ||
      element->Potential() >= element->minInstances)
    return;
  if (element->startPassesToWait > 0) {
    --element->startPassesToWait;
    ZEB_FLOW("%s: below its minimum, next start try in %u passes", element->name,
             element->startPassesToWait + 1);
    return;
  }
  ZEB_FLOW("%s: below its minimum (%u), restarting", element->name, element->minInstances);
  int result = 0;
  element->AutoStartSubnode(result, 1, 0, "", "");
}

}  // namespace

void StatBEList::FindActive() {
  ZEB_ENTRY("StatBEList::FindActive");
  for (ILSFile& record : restartFile.Read()) {
    record.Print();
    if (record.ElementType < ZEB_BUSINESS_ELEMENT || record.ElementType > ZEB_CLIENT) {
      ZEB_FLOW("ElementType %u of a restart record refused", record.ElementType);
      continue;
    }
    char name[ZEB_RESTART_NAME_SIZE];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(ZEB_ELEMENT_NAME_MAX), record.Name);
    // The element is made whether or not its process still runs.
    StatBEItem* element = AddSubnode(name, record.ElementType);
    record.process.NotChild();
    if (element == nullptr || !record.IsPidValid() || !record.IsProcessActive() ||
        SubsystemProcessEnded(record.process))
      continue;
    ElementHold hold(element);
    if (HasStarted(element, &record.process)) continue;
    if (auto* process = new (std::nothrow) ILSProcess(&record.process)) {
      process->link.AddToList(&element->processList, 0, process);
      ++element->started;
    }
  }
}

void StatBEList::TestInlineServices() {
  ZEB_ENTRY("StatBEList::TestInlineServices");
  // A pass that finds the previous one's rewrite still running (a slow
  // disk) leaves the file to it.
  const bool rewriting = restartFile.Collect();
  std::vector<ILSFile> records;
  for (StatBEItem* element = First(); element != nullptr; element = NextOf(element)) {
    ElementHold hold(element);
    for (auto* process = static_cast<ILSProcess*>(element->processList.First());
         process != nullptr;) {
      auto* next = static_cast<ILSProcess*>(process->link.Next());
      if (!process->process.Skip()) {
        if (process->process.IsProcessActive())
          records.emplace_back(element->name, element->elementType, &process->process);
        else
          element->DropStarted(process);
      }
      process = next;
    }
    for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
         ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
      UvoAnchor* anchor = ref->GetAnchor();
      if (anchor == nullptr || ref->registration.process.Skip()) continue;
      if (ref->registration.process.IsProcessActive())
        records.emplace_back(element->name, element->elementType, &ref->registration.process);
      else
        anchor->raiseTerminate();  // its router notices the dead process
    }
    KeepMinimum(element);
  }
  if (rewriting) restartFile.Rewrite(std::move(records));
}

void StatBEList::AddInlineService(ProcInfo* process, const char* name, uint32_t elementType) {
  ZEB_ENTRY("StatBEList::AddInlineService");
  if (process->Skip()) return;
  restartFile.Append(ILSFile(name, elementType, process), "StatBEList::AddInlineService");
}
