// UvoAnchor: the agent's object for one registered platform process, that is,
// for one application entry that an exit has claimed. Its router constructs
// it: the construction decides whether the registration is accepted and, for
// an accepted one, creates the entry's data queue (segment, queue lock, reader
// Notify). While the process is registered it gives access to the entry's
// control words; at the end it frees the entry. It owns the process's link
// (agent/process_consumers.h) until the process's element takes it over.
#ifndef ZEB_AGENT_UVO_ANCHOR_H_
#define ZEB_AGENT_UVO_ANCHOR_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/cache_handoff.h"
#include "agent/entry_anchor.h"
#include "agent/process_consumers.h"
#include "agent/trace_control.h"
#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_thread_pool.h"

// The limits that a registering process asks for its records, as its entry
// holds them.
struct ProcessLimits {
  uint32_t etemessages = 0;
  uint32_t alertsmax = 0;
  uint32_t inflightmessages = 0;
  uint32_t retaininterval = 0;  // seconds
};

class UvoAnchor final : public EntryAnchor {
 public:
  // Runs on the entry's router thread; see Valid, Reason and EntryReleased.
  explicit UvoAnchor(unsigned long index);
  // Clean, then the queue objects (the agent's own are removed with them).
  ~UvoAnchor();

  // Valid anchor only: waits for the companion thread, runs RemoveBE and
  // frees the entry. Returns a ZebReason.
  uint32_t Clean();
  uint32_t FreeEntry() override;

  // Control words of the entry, each under the anchor lock (which the caller
  // must not hold), waiting for it at most ZEB_ANCHOR_LOCK_SECONDS, once
  // per hold (then ZEBRC_FAILED_LOCK, nothing done). An entry that no longer holds this
  // registration is left alone: ZEBRC_FAILED_TERMINATED, and the router is
  // asked to end the registration. Return a ZebReason.
  uint32_t TerminateILS();
  uint32_t UpdateEteControls(const TraceControl* control);
  uint32_t UpdateInflightControls(const TraceControl* control);
  uint32_t UpdateEte(int on, int component);
  uint32_t UpdateInflight(int on);
  uint32_t GetTraceInfo(long* eteOn, long* eteSeconds, long* eteNumber, long* inflOn,
                        long* inflSeconds, long* inflNumber);

  // Wakes the router with "data", or with "terminate" (EntryQueue).
  uint32_t NotifySelf() { return queue.NotifySelf(); }
  uint32_t raiseTerminate() { return queue.raiseTerminate(); }

  void Print() const;

  // The registration record and the limits taken at acceptance.
  const InlineServiceInfo& Registration() const { return registration; }
  const ProcessLimits& Limits() const { return limits; }
  // The list that holds this anchor's link to its element ("UvoAnchor").
  GenericList* AnchorList() { return &anchorList; }

  // A cache thread that hands records to this anchor's link although it
  // serves another entry pins the anchor first, under the element's item
  // lock while the link is still joined to it; RemoveBE, once it has
  // unjoined the link, waits for the last Unpin before giving it up.
  void Pin();
  void Unpin();
  void WaitUnpinned();

  ProcessLink* pRef = nullptr;
  CacheHandOff handoff;        // router to cache thread
  zebThreadHandle companion;   // AddBE, then Cache, then RemoveBE

 private:
  uint32_t Accept() override;
  // The entry e still holds the registration that this anchor took over:
  // the same process, registered at the same time, taken over. Its words
  // that another process changed meanwhile are restored first, from the
  // agent's copy of the registration (agent/accepted_entries.h). Under the
  // anchor lock.
  bool Holds(ApplicationEntry& e);
  // Runs change on the entry under the anchor lock; returns a ZebReason.
  template <class Change>
  uint32_t WithEntry(const char* function, int write, Change change);

  GenericList anchorList;
  InlineServiceInfo registration;
  WYDTIMESTAMP registered = {0, 0};
  ProcessLimits limits;

  std::mutex pinMutex;
  std::condition_variable unpinned;
  int pins = 0;
};

// Agent shutdown, once no registration wait runs any more: ends the router of
// every entry, linked to an element or not, and waits until no router runs.
void TerminateRouters();

// Starts the router of application entry index (RouterCount::Start): it
// makes the entry's anchor, has the agent's QueueReader serve the entry and
// ends it. 0, or the ZebReason of the failure.
uint32_t StartRouter(uint32_t index);

// Thread routines of an entry (started through the thread pool).
void* AddBE(void* anchor);
void* Cache(void* anchor);
void* RemoveBE(void* anchor);

#endif  // ZEB_AGENT_UVO_ANCHOR_H_
