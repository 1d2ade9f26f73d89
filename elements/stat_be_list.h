// StatBEList: every managed element of the agent, newest first, and the
// restart file of the processes the agent knows. One instance, made by the
// agent's loader (GInfo.pStatBEList). Elements are never removed while the
// agent runs, so the list's lock is held only to read its first element and
// while an element is found or made; a walk goes on without it.
#ifndef ZEB_ELEMENTS_STAT_BE_LIST_H_
#define ZEB_ELEMENTS_STAT_BE_LIST_H_

#include <cstdint>

#include "foundation/zeb_locked_list.h"

class StatBEItem;
class ProcInfo;

class StatBEList {
 public:
  // Stores itself in GInfo.pStatBEList (from now on the core links each
  // accepted process to its element through an AnchorRef), then reads the
  // restart file.
  StatBEList();
  // Deletes every element; clears GInfo.pStatBEList and the AnchorRef maker.
  // Only when no router runs and no sample is bound.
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
  void TestInlineServices();
  void AddInlineService(ProcInfo* process, const char* name, uint32_t elementType);

  // The directory's startup pass: finds or adds the element and keeps the
  // startup record's name as its start group (a new group clears the
  // auto-started flag). 1 when the element exists.
  int StartSubnode(const char* startGroup, const char* elementName, uint32_t elementType);
  // The automatic start pass over every element. Returns 1.
  int StartSubnode(int force, int bySubsystem, const char* subsystem, const char* subsystemId);

 private:
  LockedList elements;  // "Subnode list", newest first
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
