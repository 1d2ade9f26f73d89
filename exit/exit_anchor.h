// InlineServiceAnchor: one registration of a platform process with the
// agent. It claims an application entry of the agent's common area (asking
// the agent for a larger table when none is free), waits for the agent to
// build the entry's data queue, and then writes the process's records into
// that queue, reads the agent's controls and terminate request, and tells
// the agent when the process ends.
//
// No wait on a Notify happens with the anchor lock held, and every wait
// for the agent ends after the common area's max_wait seconds (the default
// when the word is 0 or above the setting's bound), or about a second after
// the agent began to end. A registration that the agent left unanswered
// that long keeps its claim, and is looked at again without a wait
// (LookForAnswer): an agent that is stopped costs a process max_wait once.
// Only the claim of an entry takes the anchor lock; the control and terminate checks read the
// process's own entry without it. A wait for the anchor lock, and one for
// another process's growth of the table, ends after
// ZEB_ANCHOR_LOCK_SECONDS, and is paid once while the same holder keeps
// the lock (Lock::lock_bounded): later registrations fail at once.
//
// Any process of the agent's group can write the area: the agent is known
// by the kernel's record of the area's creator and its creation time, with
// the creator's start as the area's agent_proc word names it when the
// registration attaches (pid and start, compared exactly, name the agent
// and no process that has its pid later); the word tells afterwards only
// when it is zero that the agent ends and takes no new registration.
#ifndef ZEB_EXIT_EXIT_ANCHOR_H_
#define ZEB_EXIT_EXIT_ANCHOR_H_

#include <chrono>
#include <cstdint>

#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/sysv/zeb_anchor.h"
#include "foundation/sysv/zeb_notify.h"
#include "platform/wyd/wyd_smctrl.h"

class DataQueue;
class ExitInfo;
class Lock;
class Shm;

class InlineServiceAnchor : public Anchor {
 public:
  // Attaches the common area and registers; Valid tells the outcome and
  // Reason its ZebReason.
  explicit InlineServiceAnchor(ExitInfo* exitInfo);
  // Deletes the queue and the objects opened or made for it.
  ~InlineServiceAnchor();

  int Valid() const { return valid; }
  uint32_t Reason() const { return reason; }

  // The agent left the registration unanswered for max_wait while it runs
  // on (stopped, say): its claim stands, and LookForAnswer may find the
  // answer later.
  bool Unanswered() const { return unanswered; }
  // What became of an unanswered registration, looked at without waiting.
  enum class Answer {
    Pending,   // the agent runs on and has not taken the claim up yet
    Answered,  // registered now (Valid)
    None,      // no answer comes: the agent ended, refused or dropped the claim
  };
  Answer LookForAnswer(ExitInfo* exitInfo);

  // Writes one record: 0 written, 87 kept in the local cache, 3 the
  // registration has ended (the agent is gone or replaced, or it ended the
  // registration; the record was not written), or a failure that lost it.
  uint32_t write(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length);
  // Sets *terminate to 1 when the agent asks the process to end.
  uint32_t CheckTerm(ExitInfo* exitInfo, uint32_t* terminate);
  // Writes out as much of the local cache as the queue has room for, without
  // waiting: 0 when the cache is empty afterwards, else write_queued's result.
  // A request of the agent for this process's position in the queue is
  // answered, records cached or not.
  uint32_t WriteCached(ExitInfo* exitInfo);
  // Fills the platform's SM control block from the agent's controls.
  uint32_t GetCtrl(ExitInfo* exitInfo, WYDSMCTRL_3* ctl);
  // Writes out the local cache, waiting up to max_wait for the agent to
  // take it, and raises terminate on the queue.
  uint32_t raiseTerminate(ExitInfo* exitInfo);

  // The agent of this registration runs still, ending or not: it reads the
  // queue until it closes it.
  bool AgentRuns(ExitInfo* exitInfo) const;
  // The agent of this registration runs on: a refusal (3) then means that
  // it ended the registration and freed its entry.
  bool AgentServesOn(ExitInfo* exitInfo);
  // Records in the local cache, not yet written.
  uint32_t CachedRecords() const;
  // Records of the local cache that a failed write discarded since the last
  // call.
  uint32_t TakeDiscarded();
  // The counts of this process's loss reports that the queue could not keep
  // since the last call (DataQueue::TakeDroppedLossReports).
  ZebLostRecords TakeDroppedLossReports();
  // Takes over what the previous registration holds: first the records
  // that its agent left unread when it ended without closing the queue,
  // then its local cache (DataQueue::AdoptUnread, AdoptCache); returns the
  // records lost.
  uint32_t AdoptRecords(ExitInfo* exitInfo, InlineServiceAnchor& previous);
  // The agent closed the queue and reads it no more while records of this
  // registration are left in its ring or in the local cache: a new
  // registration is to take them over.
  bool ClosedWithRecords() const;
  // At the end: the records that the registration's agent left unread
  // when it ended without closing the queue (killed), or that came after
  // its last read of a queue it closed, join the local cache, to be counted
  // with it; returns those lost. Nothing while that agent runs and reads
  // the queue: it reads them itself, also while it shuts down.
  uint32_t TakeUnread(ExitInfo* exitInfo);
  // Keeps a record in the local cache, for the next registration to take
  // over: 87, or the failure that lost it (reported).
  uint32_t Keep(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length);

 private:
  uint32_t InlineServiceInit(ExitInfo* exitInfo);
  void InlineServiceUnInit();
  uint32_t create_entry_begin(ExitInfo* exitInfo);
  uint32_t create_entry_end(ExitInfo* exitInfo);
  uint32_t create_entry_expand(ExitInfo* exitInfo);
  uint32_t create_entry_fail(ExitInfo* exitInfo);
  // Opens the agent's new-inline-service Notify and raises it.
  uint32_t RaiseAgent(ExitInfo* exitInfo);

  // The agent of the area (areaAgent) is the one of the last
  // registration.
  bool SameAgent(ExitInfo* exitInfo) const;
  // The area's creator runs: the process of its pid and start.
  bool AgentActive() const;
  // The agent has taken its identity out of the area: it ends.
  bool AgentEnding() const;
  // The area's max_wait, or the default when it is 0 or above its bound.
  uint32_t MaxWait() const;
  // Waits on notify for the agent's answer for at most seconds (0: the
  // wait fails at once): Notified, else the wait failed. An agent that
  // ends answers no request that it has not taken up yet: once it ends (or
  // is gone), the wait gives up at the end of its current second rather
  // than waiting its full time.
  WaitResult WaitForAgent(Notify* notify, uint32_t seconds) const;
  // Both, reporting ZEBRC_FAILED_TERMINATED when not: 0 or 3.
  uint32_t CheckAgent(ExitInfo* exitInfo);
  // As CheckAgent for a record's write, which tests the agent's life (a
  // few system calls) only every kAgentLifeCheck, and at once after a
  // write that failed: a stream of records costs none.
  uint32_t CheckAgentForWrite(ExitInfo* exitInfo);
  // The entry still holds this process's claim, not yet taken up by the
  // agent.
  bool ClaimWaits(ExitInfo* exitInfo);
  // Reads this registration's entry: 0, 9 (reported) or 3 (the agent has
  // closed the queue and the entry holds another registration now, or
  // none). *own: the entry's words name this registration, and entry()
  // points at it. While the queue is open the registration stands (0),
  // whatever the entry's words say; when they name no registration of
  // this process, they are not its to act on (*own false).
  uint32_t ReadOwnEntry(ExitInfo* exitInfo, bool* own);

  // The anchor lock, with held tracking, waiting at most
  // ZEB_ANCHOR_LOCK_SECONDS once per hold: 0, or 24 / 23 (reported).
  uint32_t TakeAnchorLock(ExitInfo* exitInfo);
  uint32_t ReleaseAnchorLock(ExitInfo* exitInfo);

  Notify* own = nullptr;     // ready Notify, then the queue's writer Notify
  Notify* reader = nullptr;  // the agent's reader Notify of the entry
  Lock* anchorLock = nullptr;
  Lock* queueLock = nullptr;
  Shm* queueSegment = nullptr;
  DataQueue* queue = nullptr;
  int valid = 0;
  uint32_t reason = 0;
  int32_t entry_index = ZEB_NO_ENTRY;
  bool anchorHeld = false;
  bool unanswered = false;
  // The agent of the attached area: the area's creator and the time it
  // made it, as the kernel recorded them, with the creator's start.
  ProcInfo areaAgent{nullptr};
  // The area named its creator's start when it was attached.
  bool areaAgentKnown = false;
  // When a record's write next tests the agent's life.
  std::chrono::steady_clock::time_point nextLifeCheck;
};

// How long a record's write trusts the last test of the agent's life: the
// exit notices a dead agent within this time, and at once in every call
// other than a write or once a new agent has cleared the dead one's
// identity in the area (RetireCommonArea). 100 ms in the library
// (exit_life_check.cpp, in an archive of its own); a test build that
// defines it in an object of its own replaces that one at link time.
std::chrono::milliseconds AgentLifeCheck();

#endif  // ZEB_EXIT_EXIT_ANCHOR_H_
