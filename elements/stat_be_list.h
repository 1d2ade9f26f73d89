// StatBEList: every managed element of the agent.
//
// A thin stand-in until the managed-element registry arrives: finding or
// creating an element by name, the shutdown of every element's processes,
// the activity check's work (which does nothing yet) and the snapshot trace.
#ifndef ZEB_ELEMENTS_STAT_BE_LIST_H_
#define ZEB_ELEMENTS_STAT_BE_LIST_H_

#include <cstdint>

#include "foundation/zeb_locked_list.h"

class StatBEItem;

class StatBEList {
 public:
  // Stores itself in GInfo.pStatBEList; from now on the core links each
  // accepted process to its element through an AnchorRef.
  StatBEList();
  // Deletes every element; clears GInfo.pStatBEList and the AnchorRef
  // maker. Only when no router runs.
  ~StatBEList();
  StatBEList(const StatBEList&) = delete;
  StatBEList& operator=(const StatBEList&) = delete;

  // The element of that name, created (type elementType) when there is none.
  // Null when it cannot be allocated.
  StatBEItem* AddSubnode(const char* name, uint32_t elementType);
  // The element of that name, or null.
  StatBEItem* FindSubnode(const char* name);
  // The directory's startup pass: finds or adds the element and keeps the
  // startup record's name as its start group. 1 when the element exists.
  int StartSubnode(const char* startGroup, const char* elementName, uint32_t elementType);
  // The automatic start pass over every element (process control; for now
  // it starts nothing). Returns 1.
  int StartSubnode(int force, int bySubsystem, const char* subsystem, const char* subsystemId);
  // StatBEItem::Terminate for every element.
  void Terminate();
  // Work of the 60-second activity check: drops the references of ended
  // processes that have been kept long enough, and tests whether each
  // registered process still lives.
  void AgeAnchorRef();
  void TestInlineServices();
  void Print();

 private:
  // The caller holds the list's lock.
  StatBEItem* Find(const char* name);

  LockedList elements;  // "Subnode list", newest first
};

// The element list's entry points for the directory client, through
// GInfo.pStatBEList; 0 (nothing done) while there is no list.
int StartSubnode(const char* startGroup, const char* elementName, uint32_t elementType);
int StartSubnode(int force, int bySubsystem, const char* subsystem, const char* subsystemId);

#endif  // ZEB_ELEMENTS_STAT_BE_LIST_H_
