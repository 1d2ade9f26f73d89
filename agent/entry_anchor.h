// EntryAnchor: what the agent's anchors of both kinds of entry share, the
// anchor of a registered platform process (UvoAnchor) and that of a
// registered platform subsystem (UvoSubsystemAnchor). Each is made by the
// entry's router: under the anchor lock its kind decides whether to accept
// the registration and creates what the entry needs; a failure that
// concerns this registration only gives the entry back to the free list.
// The anchor keeps the entry's data queue (EntryQueue) for its router.
#ifndef ZEB_AGENT_ENTRY_ANCHOR_H_
#define ZEB_AGENT_ENTRY_ANCHOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "agent/entry_queue.h"
#include "foundation/sysv/zeb_anchor.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/base/zeb_thread_pool.h"

class EntryAnchor : public Anchor {
 public:
  EntryAnchor(const EntryAnchor&) = delete;
  EntryAnchor& operator=(const EntryAnchor&) = delete;

  uint32_t Valid() const { return valid; }
  // 0 accepted; 3 refused (too old, or the registering process's Notify is
  // gone); otherwise the ZebReason of the failure.
  uint32_t Reason() const { return reason; }
  // 1 when construction failed but the entry went back to the free list:
  // the failure concerns this registration only.
  uint32_t EntryReleased() const { return entryReleased; }
  uint32_t EntryIndex() const { return entry_index; }
  // Whether the agent ends: then a wait for the anchor lock gives up at its
  // bound, so that a process stopped holding the lock cannot hold up the
  // agent's end (which removes the area whole, held entries included).
  static void SetAgentEnding(bool ending) { agentEnding_.store(ending); }

  // The reader's side of the entry's data queue, for the router.
  EntryQueue& Queue() { return queue; }
  // Agent shutdown: the router ends the entry; handle names the router
  // thread. The anchor must not be touched afterwards: the router deletes it.
  void Terminate(zebThreadHandle& handle);

  // The caller holds the anchor lock: moves the entry from the active list
  // to the free list, when it still holds this registration (an entry that
  // holds another, or none, is left as it is). Returns a ZebReason.
  virtual uint32_t FreeEntry() = 0;

  // Counted in the operator log.
  void ReportRepair(const char* word, const char* detail) override;

 protected:
  // Runs on the entry's router thread; function names the kind's
  // constructor in reports.
  EntryAnchor(unsigned long index, const char* function);
  ~EntryAnchor() = default;

  // The construction's work: with the area attached (and ready, the kind's
  // own precondition), takes the anchor lock (TakeAnchorLock), runs Accept
  // and releases the lock; sets reason and entryReleased.
  void TakeOver(bool ready);
  // The kind's steps under the anchor lock; returns the reason.
  virtual uint32_t Accept() = 0;
  // Deletes what Accept made so far, newest first.
  virtual void DropMade() { queue.Drop(); }
  // For Accept: a failure of this registration alone gives its entry back
  // (returns failure); a refused registration gives it back too (returns 3,
  // or the failure to free it).
  uint32_t GiveBack(uint32_t failure);
  uint32_t Refuse();
  // For Accept, once the entry's queue objects exist and are published: the
  // registering process's Notify from writerSlot, the reader's data queue,
  // the entry written back (put), and the answer to the process when its
  // registration (stamped registered) lies within the window. Returns 0, or
  // the reason (the entry given back).
  uint32_t Answer(const EventInfo* writerSlot, const char* name, ProcInfo* peer, uint32_t flags,
                  const WYDTIMESTAMP& registered, const std::function<void()>& put);
  // Takes the anchor lock for a step that must be made: a holder that
  // keeps it past ZEB_ANCHOR_LOCK_SECONDS is reported (as function) at each
  // bound and the wait goes on, so that no entry stays held for nobody
  // while the agent runs; once the agent ends (SetAgentEnding) the wait gives up
  // at its bound. This holds up the entry's own router only. LockTaken,
  // LockBusy (given up) or LockFailed.
  LockResult TakeAnchorLock(const char* function);
  // Takes the anchor lock (TakeAnchorLock) and frees the entry, reporting
  // as function. Returns a ZebReason; 0 also when the agent ends and the
  // lock's holder kept it past its bound (the entry goes with the area).
  uint32_t FreeEntryLocked(const char* function);

  const char* function_;
  uint32_t valid = 0;
  uint32_t reason = 0;
  uint32_t entryReleased = 0;
  uint32_t entry_index;
  zebThreadHandle routerThread;
  std::unique_ptr<Lock> anchorLock;
  EntryQueue queue;

 private:
  static inline std::atomic<bool> agentEnding_{false};
};

#endif  // ZEB_AGENT_ENTRY_ANCHOR_H_
