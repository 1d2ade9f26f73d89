// StatBEItem: one managed element of the platform (a business element, a
// bridge or a client application) and one subnode of the framework. It
// holds the element's process counts, its connected and ended processes
// (AnchorRef), the table samples bound to it (StatRef), its started
// processes that have not connected yet (ILSProcess), the directory values
// it caches and its performance timer and total.
//
// The item lock ("Item") guards everything in the element and everything
// that hangs from it. Elements are never removed while the agent runs.
#ifndef ZEB_ELEMENTS_STAT_BE_ITEM_H_
#define ZEB_ELEMENTS_STAT_BE_ITEM_H_

#include <cstdint>

#include "elements/pending_requests.h"
#include "elements/subnode_name.h"
#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_mutex.h"
#include "platform/wyd/wyd_types.h"

class DataPerformance;
class ILSProcess;
class StatRef;
struct QNRA_Timerspec;
struct TraceControl;

// An element name, or a start group name, is at most this many characters.
inline constexpr unsigned ZEB_ELEMENT_NAME_MAX = 132;
inline constexpr unsigned ZEB_ELEMENT_NAME_SIZE = 136;

class StatBEItem {
 public:
  // A new, offline element; the name is cut at 132 characters.
  StatBEItem(const char* name, uint32_t elementType, uint32_t instance);
  // Deletes the AnchorRefs and started processes it still holds and
  // detaches the samples still bound to it.
  ~StatBEItem();
  StatBEItem(const StatBEItem&) = delete;
  StatBEItem& operator=(const StatBEItem&) = delete;

  // 1 when name is this element's name: compared over 132 characters, case
  // sensitively, trailing blanks not counting.
  int Match(const char* name) const;
  // 1 when text is this element's subnode name (at most 32 characters).
  int MatchSubnode(const char* text) const;
  // 1 when name gives the same subnode prefix as this element's name.
  int MatchSubnodeString(const char* name) const;
  // 1 when queue names the input queue of the element's newest process, as
  // a whole or by its low part.
  int MatchQueue(const char* queue) const;

  // The caller holds the item lock. Registers the subnode with the
  // framework when the connected count is exactly 1, and (re)arms the
  // performance timer when the interval changes. Returns 1.
  int Online(uint32_t elementType, uint32_t perfInterval);
  // The caller holds the item lock. When the last AnchorRef is going away:
  // deregisters the subnode, deletes the timer and the element total.
  // Returns 1.
  int Offline();

  // The item lock; 1.
  int Lock();
  int Unlock();

  // Agent shutdown: ends the router of every connected process, the item
  // lock released around each wait, until none is connected.
  void Terminate();

  uint32_t IsOnline() const { return online; }
  uint32_t IsActive() const { return connected > 0; }
  // The number of processes the element will have once everything pending
  // has happened, never below 0.
  uint32_t Potential() const;

  // Binds a sample to this element (takes the item lock): links statRef and
  // joins it to every process. 1, or 0 when a data item could not be made
  // (the StatRef is then unbound again).
  int SetSubnode(StatRef* statRef);

  // Row producers of the element-level tables; the caller (StatRef::GetData)
  // holds the item lock. 1 when a row passed the table's row test.
  int GetStatData(StatRef* statRef);
  int GetEteStatusData(StatRef* statRef);
  int GetInstanceData(StatRef* statRef);

  // Hands a trace control to every connected process; the caller holds the
  // item lock. Return 1.
  int UpdateEteControlData(const TraceControl* control);
  int UpdateInflightControlData(const TraceControl* control);

  // Work of the element's "Performance" timer: closes the current interval
  // of its statistics.
  void ResetPerfCurrent();

  // Process control. The caller holds the item lock; result starts at 0
  // and is set (with a report) only on failure.
  // Drops the started processes that no longer run.
  void VerifyProcesses();
  // Drops one started process: unlinked, deleted, counted out.
  void DropStarted(ILSProcess* process);
  // Starts one process when the counts allow it: 1 when one was started.
  int StartProcess(uint32_t max, const char* envStyle, const char* program,
                   const char* parameters, const char* subsystem, const char* subsystemId,
                   int& result);
  // A start of the element's program failed (it could not be run, here or
  // by its subsystem): the first of a row is reported (error the start's
  // errno, 0 when unknown), later ones are only traced, and the
  // keep-minimum lets twice as many activity passes go by before each next
  // try (at most kMaxStartBackoff). A start that succeeds ends the row.
  void StartFailed(unsigned long error);
  void StartSucceeded();
  // One step towards min: cancels a restart, asks a connected process to
  // terminate, or marks a started one for termination when it connects.
  void StopProcess(uint32_t min);
  // Starts one more process when the start record allows it; 1 when result
  // is 0 afterwards.
  int StartSubnode(int& result);
  // Stops one process when the start record allows it; 1 when result is 0
  // afterwards.
  int StopSubnode(int& result);
  // The auto-start of the element: up to its minimum when its start record
  // asks for it. With bySubsystem only when the record names that
  // subsystem. 1 when at least one process was started.
  int AutoStartSubnode(int& result, int force, int bySubsystem, const char* subsystemName,
                       const char* subsystemIdName);

  void Print() const;

  // Process counts (never below 0).
  uint32_t restartPending = 0;          // to start once a terminating one has gone
  uint32_t terminateWhenConnected = 0;  // started ones to stop when they connect
  uint32_t terminating = 0;             // connected ones asked to terminate
  uint32_t started = 0;                 // started, not yet connected (process list)
  uint32_t connected = 0;               // connected through an anchor
  uint32_t online = 0;                  // 1 while the subnode is registered
  // Starts that failed in a row, and the activity passes the keep-minimum
  // lets go by before it tries to start the element's program again.
  uint32_t failedStarts = 0;
  uint32_t startPassesToWait = 0;

  GenericList anchorList;      // AnchorRef, newest first: connected and retained
  GenericList sampleList;      // StatRef of the samples bound to the element
  GenericList processList;     // ILSProcess, newest first
  PendingRequests pendingRequests;  // requests waiting for their responses

  char name[ZEB_ELEMENT_NAME_SIZE] = {};
  uint32_t elementType;
  char subnodeName[ZEB_SUBNODE_NAME_MAX + 4] = {};
  uint32_t instance;
  uint32_t autoStarted = 0;
  char startGroup[ZEB_ELEMENT_NAME_SIZE] = {};  // startup record that lists it

  // Directory values (cost and availability 100 and 1 until read).
  WYDTIMESTAMP dynamicReadTime = {0, 0};
  uint32_t dynamicModCount = 0xFFFFFFFF;
  uint32_t cost = 100;
  uint32_t availability = 1;
  void* startRecord = nullptr;
  WYDTIMESTAMP startReadTime = {0, 0};
  uint32_t startModCount = 0xFFFFFFFF;
  uint32_t minInstances = 0;
  uint32_t maxInstances = 0;
  uint32_t autoStart = 0;
  const char* program = nullptr;
  const char* parameters = nullptr;
  const char* environmentStyle = nullptr;
  char* subsystem = nullptr;
  char* subsystemId = nullptr;

  QNRA_Timerspec* perfTimer = nullptr;
  uint32_t currentInterval = 0;  // seconds
  uint32_t maxServiceTime = 0;
  DataPerformance* elementTotal = nullptr;  // types 1 and 2, while processes are known

  GenericItem link;  // on the element list

 private:
  // The start record and cost and availability as the directory holds them
  // now (re-read when it changed).
  void RefreshDirectoryValues();
  // The start record as the directory holds it now; 1 when there is one.
  int RefreshStartRecord();

  // The prefix of the subnode name, as derived from the element name.
  char prefix_[ZEB_SUBNODE_NAME_MAX + 1] = {};
  ZebMutex itemLock;
};

// Holds an element's item lock for a scope.
class ElementHold {
 public:
  explicit ElementHold(StatBEItem* element) : element_(element) { element_->Lock(); }
  ~ElementHold() { element_->Unlock(); }
  ElementHold(const ElementHold&) = delete;
  ElementHold& operator=(const ElementHold&) = delete;

 private:
  StatBEItem* element_;
};

// Subtracts 1 from a count that may already be 0.
inline void DecrementCount(uint32_t& count) {
  if (count > 0) --count;
}

#endif  // ZEB_ELEMENTS_STAT_BE_ITEM_H_
