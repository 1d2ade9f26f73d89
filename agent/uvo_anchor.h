// UvoAnchor: the agent's object for one registered platform process, that is,
// for one application entry that an exit has claimed. Its router constructs
// it: the construction decides whether the registration is accepted and, for
// an accepted one, creates the entry's data queue (segment, queue lock, reader
// Notify). While the process is registered it gives access to the entry's
// control words; at the end it frees the entry. It owns the process's link
// (agent/process_consumers.h) until the process's element takes it over.
#ifndef ZEB_AGENT_UVO_ANCHOR_H_
#define ZEB_AGENT_UVO_ANCHOR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/cache_handoff.h"
#include "agent/process_consumers.h"
#include "agent/trace_control.h"
#include "foundation/zeb_anchor.h"
#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_list.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_shm.h"
#include "foundation/zeb_thread_pool.h"

// The limits that a registering process asks for its records, as its entry
// holds them.
struct ProcessLimits {
  uint32_t etemessages = 0;
  uint32_t alertsmax = 0;
  uint32_t inflightmessages = 0;
  uint32_t retaininterval = 0;  // seconds
};

class UvoAnchor : public Anchor {
 public:
  // Runs on the entry's router thread; see Valid, Reason and EntryReleased.
  explicit UvoAnchor(unsigned long index);
  // Clean, then the queue objects (the agent's own are removed with them).
  ~UvoAnchor();
  UvoAnchor(const UvoAnchor&) = delete;
  UvoAnchor& operator=(const UvoAnchor&) = delete;

  uint32_t Valid() const { return valid; }
  // 0 accepted; 3 refused (too old, or the exit's Notify is gone); otherwise
  // the ZebReason of the failure.
  uint32_t Reason() const { return reason; }
  // 1 when construction failed but the entry went back to the free list:
  // the failure concerns this registration only.
  uint32_t EntryReleased() const { return entryReleased; }

  // Valid anchor only: waits for the companion thread, runs RemoveBE and
  // frees the entry. Returns a ZebReason.
  uint32_t Clean();
  // The caller holds the anchor lock: moves the entry from the active list
  // to the free list.
  uint32_t FreeEntry();

  // Control words of the entry, each under the anchor lock (which the caller
  // must not hold). Return a ZebReason.
  uint32_t TerminateILS();
  uint32_t UpdateEteControls(const TraceControl* control);
  uint32_t UpdateInflightControls(const TraceControl* control);
  uint32_t UpdateEte(int on, int component);
  uint32_t UpdateInflight(int on);
  uint32_t GetTraceInfo(long* eteOn, long* eteSeconds, long* eteNumber, long* inflOn,
                        long* inflSeconds, long* inflNumber);

  // The reader's side of the data queue, for the router.
  uint32_t read_dq(int flush);
  uint32_t read_cache(GenericList*& out);
  // 0 data, 3 terminate (also whenever Terminate was called), 16 failure.
  uint32_t read_wait();
  // After the router's last read: the process's next record is refused, so
  // that it registers anew (DataQueue::Close).
  void CloseQueue() { dataQueue->Close(); }
  // Wakes the router's read_wait with "data": 0, or 27.
  uint32_t NotifySelf();
  // Wakes the router's read_wait with "terminate": 0, or 27.
  uint32_t raiseTerminate();
  // Agent shutdown: the router ends the entry; handle names the router
  // thread. The anchor must not be touched afterwards: the router deletes it.
  void Terminate(zebThreadHandle& handle);

  void Print() const;

  // The registration record and the limits taken at acceptance.
  const InlineServiceInfo& Registration() const { return registration; }
  const ProcessLimits& Limits() const { return limits; }
  // The list that holds this anchor's link to its element ("UvoAnchor").
  GenericList* AnchorList() { return &anchorList; }
  uint32_t EntryIndex() const { return entry_index; }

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
  // Steps of the construction under the anchor lock; returns the reason.
  uint32_t Accept();
  // Deletes the queue objects made so far, newest first.
  void DropQueueObjects();
  // The entry's acceptance window: registered less than max_wait - 10 seconds
  // ago, or as much ahead of now after a clock step.
  int WithinWindow(const WYDTIMESTAMP& registered) const;
  // Runs change on the entry under the anchor lock; returns a ZebReason.
  template <class Change>
  uint32_t WithEntry(const char* function, int write, Change change);

  GenericList anchorList;
  InlineServiceInfo registration;
  ProcessLimits limits;
  uint32_t valid = 0;
  uint32_t reason = 0;
  uint32_t entryReleased = 0;
  uint32_t entry_index;
  std::atomic<uint32_t> TerminateFlag{0};
  zebThreadHandle routerThread;

  std::unique_ptr<Lock> anchorLock;
  std::unique_ptr<Notify> readerNotify;
  std::unique_ptr<Shm> queueSegment;
  std::unique_ptr<Lock> queueLock;
  std::unique_ptr<Notify> writerNotify;
  std::unique_ptr<DataQueue> dataQueue;

  std::mutex pinMutex;
  std::condition_variable unpinned;
  int pins = 0;
};

// Agent shutdown, once no registration wait runs any more: ends the router of
// every entry, linked to an element or not, and waits until no router runs.
void TerminateRouters();

// Thread routines of an entry (started through the thread pool).
void* Router(void* index);
void* AddBE(void* anchor);
void* Cache(void* anchor);
void* RemoveBE(void* anchor);

#endif  // ZEB_AGENT_UVO_ANCHOR_H_
