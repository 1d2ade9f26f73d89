// The element list's process control: the automatic start pass and the
// startup records' elements, the automation commands by element or queue
// name (start, stop, cost, availability, trace) and the reports of platform
// subsystems about the processes they start and see end.
#include <cstdio>
#include <cstring>

#include "agent/command_report.h"
#include "agent/global_info.h"
#include "agent/trace_control.h"
#include "agent/uvo_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "elements/anchor_ref.h"
#include "elements/ils_process.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.commands")

namespace {

StatBEItem* NextOf(StatBEItem* element) { return static_cast<StatBEItem*>(element->link.Next()); }

ILSProcess* NextOf(ILSProcess* process) { return static_cast<ILSProcess*>(process->link.Next()); }

ILSProcess* FirstProcess(StatBEItem* element) {
  return static_cast<ILSProcess*>(element->processList.First());
}

// Runs work on every element under its item lock; the list's lock is held
// only to read the first element (elements are never removed).
template <class Work>
void ForEachElement(StatBEList* list, Work work) {
  // The hold ends with each pass of the loop body, before NextOf reads the link, so this loop
  // never holds two elements' locks at once. A return inside work leaves only the current element;
  // the pass goes on with the next.
  for (StatBEItem* element = list->First(); element != nullptr; element = NextOf(element)) {
    ElementHold hold(element);
    work(element);
  }
}

}  // namespace

// Puts the element into the start group, creating the element when AddSubnode does so; 0 means
// there is no element to work on.
int StatBEList::StartSubnode(const char* startGroup, const char* elementName,
                             uint32_t elementType) {
  StatBEItem* element = AddSubnode(elementName, elementType);
  if (element == nullptr) return 0;
  char group[ZEB_ELEMENT_NAME_SIZE];
  // Cut before the comparison, so that an overlong group name equals its stored, cut form.
  // Compared uncut, it would look changed at every call and clear autoStarted each time.
  snprintf(group, sizeof group, "%.*s", static_cast<int>(ZEB_ELEMENT_NAME_MAX), startGroup);
  ElementHold hold(element);
  // Only a real change of group clears autoStarted; a repeated record for the same group leaves
  // the element's start state alone.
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
  ForEachElement(this, [&](StatBEItem* element) {
    // Clients and elements without a start group take no part in the pass.
    if (element->elementType == ZEB_CLIENT || element->startGroup[0] == '\0') return;
    // Each element gets a fresh result, which is then dropped: one element's failure neither stops
    // the pass nor changes its return value of 1.
    int result = 0;
    element->AutoStartSubnode(result, force, bySubsystem, subsystem, subsystemId);
  });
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

// Finds the element a command names and reports when there is none, so callers return
// ZEBRC_CMD_NAME_NOTFOUND without reporting again. With fromDirectory, a name that CheckName
// accepts gets an element on the spot. A queue name never does, since AddSubnode needs an element
// name.
StatBEItem* StatBEList::CommandElement(const char* text, bool byQueue, bool fromDirectory,
                                       const char* function) {
  StatBEItem* element = byQueue ? FindSubnodebyQueue(text) : FindSubnode(text);
  if (element == nullptr && fromDirectory && !byQueue && GInfo.pZebInit != nullptr &&
      GInfo.pZebInit->CheckName(text))
    element = AddSubnode(text, ZEB_BUSINESS_ELEMENT);
  if (element == nullptr) ZEB_REPORT_COMMAND(function, ZEBRC_CMD_NAME_NOTFOUND, text);
  return element;
}

// The one command that passes fromDirectory, so it can start an element the list does not hold
// yet.
uint32_t StatBEList::Start(const char* text, bool byQueue) {
  constexpr char kFunction[] = "StatBEList::StartSubnode";
  StatBEItem* element = CommandElement(text, byQueue, true, kFunction);
  if (element == nullptr) return ZEBRC_CMD_NAME_NOTFOUND;
  ElementHold hold(element);
  if (element->elementType != ZEB_BUSINESS_ELEMENT)
    return ZEB_REPORT_COMMAND(kFunction, ZEBRC_CMD_NOT_SERVER, element->name);
  // An element that is to run its minimum and was never brought there is;
  // otherwise one more process starts, never beyond the maximum.
  int result = 0;
  if (element->AutoStartSubnode(result, 0, 0, "", "") == 0) {
    // Cleared so that the code returned comes from StartSubnode alone, not from the automatic
    // start that did nothing.
    result = 0;
    element->StartSubnode(result);
  }
  return static_cast<uint32_t>(result);
}

// An unknown name is only reported here; stopping does not create an element.
uint32_t StatBEList::Stop(const char* text, bool byQueue) {
  constexpr char kFunction[] = "StatBEList::StopSubnode";
  StatBEItem* element = CommandElement(text, byQueue, false, kFunction);
  if (element == nullptr) return ZEBRC_CMD_NAME_NOTFOUND;
  ElementHold hold(element);
  if (element->elementType != ZEB_BUSINESS_ELEMENT)
    return ZEB_REPORT_COMMAND(kFunction, ZEBRC_CMD_NOT_SERVER, element->name);
  int result = 0;
  element->StopSubnode(result);
  return static_cast<uint32_t>(result);
}

// The text is resolved to an element first because UpdateCost works by element name: a command by
// queue passes on element->name, not the queue. The lookup also decides the order of errors: an
// unknown name gives ZEBRC_CMD_NAME_NOTFOUND even when pZebInit is null.
uint32_t StatBEList::Cost(const char* text, bool byQueue, uint32_t op, uint32_t value) {
  constexpr char kFunction[] = "StatBEList::UpdateCost";
  StatBEItem* element = CommandElement(text, byQueue, false, kFunction);
  if (element == nullptr) return ZEBRC_CMD_NAME_NOTFOUND;
  if (GInfo.pZebInit == nullptr)
    return ZEB_REPORT_COMMAND(kFunction, ZEBRC_CMD_LDAP_NOTAVAIL, element->name);
  int result = 0;
  GInfo.pZebInit->UpdateCost(element->name, element->elementType, op, value, result);
  return static_cast<uint32_t>(result);
}

uint32_t StatBEList::Availability(const char* text, bool byQueue, uint32_t op) {
  constexpr char kFunction[] = "StatBEList::UpdateAvailability";
  StatBEItem* element = CommandElement(text, byQueue, false, kFunction);
  if (element == nullptr) return ZEBRC_CMD_NAME_NOTFOUND;
  if (GInfo.pZebInit == nullptr)
    return ZEB_REPORT_COMMAND(kFunction, ZEBRC_CMD_LDAP_NOTAVAIL, element->name);
  // Stays 0, and is returned as such, unless UpdateAvailability sets it.
  int result = 0;
  GInfo.pZebInit->UpdateAvailability(element->name, element->elementType, op, result);
  return static_cast<uint32_t>(result);
}

uint32_t StatBEList::Trace(const char* name, TraceControl* control, bool ete) {
  StatBEItem* element = FindSubnode(name);
  if (element == nullptr) return ZEBRC_CMD_NAME_NOTFOUND;  // without report
  ElementHold hold(element);
  // The type is tested before activity, so an inactive element that is no client still answers
  // ZEBRC_CMD_NOT_CLIENT.
  if (element->elementType != ZEB_CLIENT)
    return ZEB_REPORT_COMMAND(ete ? "StatBEList::EteTrace" : "StatBEList::InflightTrace",
                              ZEBRC_CMD_NOT_CLIENT, "");
  // Returned without a report, unlike the wrong type above.
  if (!element->IsActive()) return ZEB_CMD_NOT_ACTIVE;
  if (ete)
    element->UpdateEteControlData(control);
  else
    element->UpdateInflightControlData(control);
  return 0;
}

uint32_t StatBEList::StartSubnodebyName(const char* name) { return Start(name, false); }
uint32_t StatBEList::StartSubnodebyQueue(const char* queue) { return Start(queue, true); }
uint32_t StatBEList::StopSubnodebyName(const char* name) { return Stop(name, false); }
uint32_t StatBEList::StopSubnodebyQueue(const char* queue) { return Stop(queue, true); }

uint32_t StatBEList::UpdateCostbyName(const char* name, uint32_t op, uint32_t value) {
  return Cost(name, false, op, value);
}

uint32_t StatBEList::UpdateCostbyQueue(const char* queue, uint32_t op, uint32_t value) {
  return Cost(queue, true, op, value);
}

uint32_t StatBEList::UpdateAvailabilitybyName(const char* name, uint32_t op) {
  return Availability(name, false, op);
}

uint32_t StatBEList::UpdateAvailabilitybyQueue(const char* queue, uint32_t op) {
  return Availability(queue, true, op);
}

uint32_t StatBEList::EteTrace(const char* name, TraceControl* control) {
  return Trace(name, control, true);
}

uint32_t StatBEList::InflightTrace(const char* name, TraceControl* control) {
  return Trace(name, control, false);
}

void StatBEList::CleanProcessByTime(const WYDTIMESTAMP* time, const char* subsystem,
                                    const char* subsystemId) {
  ZEB_ENTRY("StatBEList::CleanProcessByTime");
  ForEachElement(this, [&](StatBEItem* element) {
    for (ILSProcess* process = FirstProcess(element); process != nullptr;) {
      // Taken before the record can be dropped, as its link must not be read after DropStarted.
      ILSProcess* next = NextOf(process);
      if (process->process.IsPidOld(time, subsystem, subsystemId)) {
        // Purged while the record still exists, because the token that identifies its commands is
        // read from it.
        PurgeCommandsOnSubsystem(subsystem, subsystemId, process->process.Token());
        element->DropStarted(process);
      } else if (SubsystemProcessEnded(process->process)) {
        // Ended while the subsystem reported to no agent.
        element->DropStarted(process);
      }
      process = next;
    }
  });
}

void StatBEList::SubsystemConnected(const WYDTIMESTAMP* time, const char* subsystem,
                                    const char* subsystemId) {
  // The cleaning comes first, so that the start pass meets process lists already rid of the
  // records from before this connection.
  CleanProcessByTime(time, subsystem, subsystemId);
  if (GInfo.pZebInit != nullptr) GInfo.pZebInit->AutoStart(1, 1, subsystem, subsystemId);
}

// Handles a subsystem's report on a start: the first record with this handle, in whichever
// element, takes the outcome. The loop is written out rather than run through ForEachElement
// because a return must end the whole search, not just one element's turn.
void StatBEList::FindProcessByHandle(const ZebHandle* handle, const char* subsystem,
                                     const char* subsystemId) {
  ZEB_ENTRY("StatBEList::FindProcessByHandle");
  for (StatBEItem* element = First(); element != nullptr; element = NextOf(element)) {
    ElementHold hold(element);
    for (ILSProcess* process = FirstProcess(element); process != nullptr;
         process = NextOf(process)) {
      if (!process->process.IsHandleSame(handle)) continue;
      // The subsystem could not start the program: no process to count.
      if (handle->id.IdType == ZebIdUnix && PidOf(&handle->id) <= 0) {
        // A Unix id with pid 0 or -1, for example, lands here; other id types go on as started.
        // The record can be dropped without saving its successor because the search ends.
        element->DropStarted(process);
        element->StartFailed(0);
        return;
      }
      element->StartSucceeded();
      process->process.CompleteId(handle);
      // The process may have connected before its start was reported.
      for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
           ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
        // A connected process is already in anchorList, so its started record goes; kept, the
        // process would stand in both lists. It needs no AddInlineService either, hence the return
        // before that call.
        if (ref->registration.process.IsIdSame(&handle->id, subsystem, subsystemId)) {
          element->DropStarted(process);
          return;
        }
      }
      // Known from now on, also to an agent that restarts before the next
      // rewrite of the restart file.
      AddInlineService(&process->process, element->name, element->elementType);
      return;
    }
  }
}

// Handles the end of a process. Unlike the search by handle it does not stop at a match: every
// element is visited, and both its started records and its connected processes with this id are
// dealt with.
void StatBEList::FindProcessById(const ZebId* id, const char* subsystem, const char* subsystemId) {
  ZEB_ENTRY("StatBEList::FindProcessById");
  ForEachElement(this, [&](StatBEItem* element) {
    for (ILSProcess* process = FirstProcess(element); process != nullptr;) {
      // Saved first for the same reason as in CleanProcessByTime: the loop goes on after a drop.
      ILSProcess* next = NextOf(process);
      // A record still waiting for its start report has no identity yet.
      if (!process->process.Skip() && process->process.IsIdSame(id, subsystem, subsystemId))
        element->DropStarted(process);
      process = next;
    }
    for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
         ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
      // May be null, in which case there is nothing to signal and the reference is passed over. A
      // connected process is not removed here but told through raiseTerminate.
      UvoAnchor* anchor = ref->GetAnchor();
      if (anchor != nullptr && ref->registration.process.IsIdSame(id, subsystem, subsystemId))
        anchor->raiseTerminate();
    }
  });
}
