// The work that the routers and cache threads of both kinds of entry share:
// the reading of an entry's data queue with the hand-over of batches (by the
// entry's own router, or by the agent's QueueReader), the final flush, and
// the cache thread's loop that dispatches every record of each batch.
#ifndef ZEB_AGENT_ENTRY_ROUTER_H_
#define ZEB_AGENT_ENTRY_ROUTER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "agent/entry_anchor.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_thread_pool.h"

class CacheHandOff;
class CacheItem;
class EntryQueue;

// After the router named routine made the anchor of entry index: true when
// the anchor serves. Otherwise the anchor is deleted and the router is to
// end: quietly for a refused registration, with a trace for a failure of
// this entry alone, and ending the agent for a failure that the entry did
// not survive (or a missing anchor).
bool AnchorServes(ZebSourcePlace where, EntryAnchor* anchor, uint32_t index,
                  const char* routine, const std::function<void(EntryAnchor*)>& destroy);
template <class KindOfAnchor>
bool AnchorServes(ZebSourcePlace where, KindOfAnchor* anchor, uint32_t index,
                  const char* routine) {
  return AnchorServes(where, anchor, index, routine,
                      [](EntryAnchor* made) { delete static_cast<KindOfAnchor*>(made); });
}

// The routers of one kind of entry that run. A router counts from the
// moment the registration pass makes its thread, not from when the thread
// first runs: the agent's shutdown follows the passes, and so waits for
// every router that a pass started, also one whose thread has not run yet
// (which then finds shutdown begun and ends its entry at once), never
// leaving a router to accept a registration and read its records while the
// agent removes the area and ends.
class RouterCount {
 public:
  // Starts routine (named name) for entry index on a thread of its own,
  // counted from now; the routine gets a new uint32_t holding index and
  // calls Ended when it ends. 0, or ZEBRC_FAILED_NEW or ZEBRC_FAILED_THREAD
  // (not counted).
  uint32_t Start(ZebThreadRoutine routine, const char* name, uint32_t index);
  // A started router ends.
  void Ended();
  // Waits until no router runs.
  void WaitForNone();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

// Passes one record to its consumer; the caller holds the dispatcher's
// reference.
using DispatchRecordFn = std::function<void(CacheItem*)>;

// One read of the queue and the hand-over of what it read: to the cache
// thread when no batch waits for it (else the records stay with the reader
// and the cache thread raises it once it takes that batch). A small batch
// (up to half the ring; any batch when the reader is bound to one CPU) that
// finds the cache thread idle is dispatched by the reader itself with
// serveHere, when given: the records keep their order, as the cache thread
// has dispatched every earlier one, and the reader spares both threads a
// wake-up. Returns 0 or the failure.
uint32_t ReadAndHandOver(EntryQueue& queue, CacheHandOff& handoff,
                         const DispatchRecordFn& serveHere);

// The end of an entry, whose reading ended with result (3: terminate,
// flushTrace traced first when given; 16: the wait failed; after either
// the ring is read to its end): what was read is handed over and the cache
// thread has dispatched it, then the queue is closed for the writer and the
// cache thread is told to end. Returns 0, or
// the failure of the final reading or hand-over after terminate.
uint32_t EndEntry(EntryQueue& queue, CacheHandOff& handoff, uint32_t result,
                  const char* flushTrace);

// An entry's own router: ReadAndHandOver and waits for more until a read
// or wait fails or terminate is raised (result: where the loop starts, not
// 0: no loop), then EndEntry. Returns the loop's result; *flush is
// EndEntry's.
uint32_t RouteEntry(EntryQueue& queue, CacheHandOff& handoff, uint32_t result,
                    const char* flushTrace, uint32_t* flush,
                    const DispatchRecordFn& serveHere = nullptr);

// The cache thread: takes batches until the router ends it and passes each
// record, oldest first, to dispatch, holding the dispatcher's reference.
void ServeBatches(CacheHandOff& handoff, EntryQueue& queue, const DispatchRecordFn& dispatch);

#endif  // ZEB_AGENT_ENTRY_ROUTER_H_
