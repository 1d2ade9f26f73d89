// StatBEList: every managed element of the agent, newest first, and the
// restart file of the processes the agent knows. One instance, made by the
// agent's loader (GInfo.pStatBEList). Elements are never removed while the
// agent runs, so the list's lock is held only to read its first element and
// while an element is found or made; a walk goes on without it.
#ifndef ZEB_ELEMENTS_STAT_BE_LIST_H_
#define ZEB_ELEMENTS_STAT_BE_LIST_H_

#include <cstdint>

#include "agent/element_control.h"
#include "elements/restart_file.h"
#include "foundation/base/zeb_locked_list.h"

class StatBEItem;
class ProcInfo;

class StatBEList final : public ElementControl {
 public:
  // Stores itself in GInfo.pStatBEList (from now on the core links each
  // accepted process to its element through an AnchorRef, and hands it the
  // automation commands and the subsystems' reports), then reads the
  // restart file.
  StatBEList();
  // Deletes every element; clears GInfo.pStatBEList, the AnchorRef maker and
  // the element control. Only when no router runs and no sample is bound.
  ~StatBEList();
  StatBEList(const StatBEList&) = delete;
  StatBEList& operator=(const StatBEList&) = delete;

  // The element of that name, made (of elementType) when there is none and
  // bound to the samples that select it. Null when it cannot be allocated.
  StatBEItem* AddSubnode(const char* name, uint32_t elementType);
  // AddSubnode's work; the caller holds the list's lock.
  StatBEItem* AddItem(const char* name, uint32_t elementType);
  // The first element whose subnode name or element name is text, or null.
  StatBEItem* FindSubnode(const char* text);
  // The first element whose newest process has queue as its input queue.
  StatBEItem* FindSubnodebyQueue(const char* queue);
  // The newest element; the rest of the list follows from its link.
  StatBEItem* First();
  // The list's lock, for a caller that must keep elements from being made
  // while it works (no element is made while it is held); Head reads the
  // newest element under it.
  int Lock();
  int Unlock();
  StatBEItem* Head() const;

  // Agent shutdown: StatBEItem::Terminate for every element.
  void Terminate();
  // The activity pass: deletes the references of ended processes whose
  // retention has run out (at the latest 24 hours after their end).
  void AgeAnchorRef();
  void Print();

  // The restart file: read at start, rewritten by the activity pass, one
  // record appended for each process started or connected.
  void FindActive();
  // Also drops started processes that have ended, raises terminate for
  // connected ones that have died and brings each auto-started element that
  // fell below its minimum back to it.
  void TestInlineServices();
  // The caller holds the element's item lock.
  void AddInlineService(ProcInfo* process, const char* name, uint32_t elementType);

  // The directory's startup pass: finds or adds the element and keeps the
  // startup record's name as its start group (a new group clears the
  // auto-started flag). 1 when the element exists.
  int StartSubnode(const char* startGroup, const char* elementName, uint32_t elementType);
  // The automatic start pass over every element that is not a client and
  // has a start group. Returns 1.
  int StartSubnode(int force, int bySubsystem, const char* subsystem, const char* subsystemId);

  // Automation commands (ElementControl): each returns the command result.
  uint32_t StartSubnodebyName(const char* name) override;
  uint32_t StartSubnodebyQueue(const char* queue) override;
  uint32_t StopSubnodebyName(const char* name) override;
  uint32_t StopSubnodebyQueue(const char* queue) override;
  uint32_t UpdateCostbyName(const char* name, uint32_t op, uint32_t value) override;
  uint32_t UpdateCostbyQueue(const char* queue, uint32_t op, uint32_t value) override;
  uint32_t UpdateAvailabilitybyName(const char* name, uint32_t op) override;
  uint32_t UpdateAvailabilitybyQueue(const char* queue, uint32_t op) override;
  uint32_t EteTrace(const char* name, TraceControl* control) override;
  uint32_t InflightTrace(const char* name, TraceControl* control) override;

  // Reports of platform subsystems (ElementControl).
  // CleanProcessByTime, then the auto-start pass for that subsystem.
  void SubsystemConnected(const WYDTIMESTAMP* time, const char* subsystem,
                          const char* subsystemId) override;
  void FindProcessByHandle(const ZebHandle* handle, const char* subsystem,
                           const char* subsystemId) override;
  void FindProcessById(const ZebId* id, const char* subsystem, const char* subsystemId) override;
  // Drops the subsystem's started processes recorded before time, and
  // their queued start commands, and the subsystem-run processes of this
  // host that have ended.
  void CleanProcessByTime(const WYDTIMESTAMP* time, const char* subsystem,
                          const char* subsystemId);

 private:
  // The element named by name (FindSubnode; with fallback, one the
  // directory knows is made) or by queue; null after the report of 40.
  StatBEItem* CommandElement(const char* name, bool byQueue, bool fromDirectory,
                             const char* function);
  uint32_t Start(const char* text, bool byQueue);
  uint32_t Stop(const char* text, bool byQueue);
  uint32_t Cost(const char* text, bool byQueue, uint32_t op, uint32_t value);
  uint32_t Availability(const char* text, bool byQueue, uint32_t op);
  uint32_t Trace(const char* name, TraceControl* control, bool ete);

  LockedList elements;  // "Subnode list", newest first
  RestartFile restartFile;
};

// The element list's entry points for the directory client, through
// GInfo.pStatBEList; 0 (nothing done) while there is no list.
int StartSubnode(const char* startGroup, const char* elementName, uint32_t elementType);
int StartSubnode(int force, int bySubsystem, const char* subsystem, const char* subsystemId);

// Holds the element list's lock for a scope.
class ElementListHold {
 public:
  explicit ElementListHold(StatBEList* list) : list_(list) { list_->Lock(); }
  ~ElementListHold() { list_->Unlock(); }
  ElementListHold(const ElementListHold&) = delete;
  ElementListHold& operator=(const ElementListHold&) = delete;

 private:
  StatBEList* list_;
};

#endif  // ZEB_ELEMENTS_STAT_BE_LIST_H_
