// Registration of a platform process with the agent, and the writer side of
// its data queue.
#include "exit/exit_anchor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "exit/exit_error.h"
#include "exit/exit_info.h"
#include "exit/exit_platform.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/sysv/zeb_shm.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBS.anchor")

namespace {

constexpr const char kControlTag[] = "0.1";

#define ANCHOR_ERROR(exitInfo, code, reason, severity) \
  EXIT_ERROR((exitInfo), "InlineServiceAnchor", code, (reason), (severity))

// CLOCK_MONOTONIC time a is not later than b.
bool NotAfter(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// A wait that ended without notification because its time ran out.
bool RanOut(WaitResult waited, const Notify& notify) {
  unsigned long err = 0;
  notify.Valid(err);
  return waited == WaitError && err == EAGAIN;
}

// A word of the area that the agent writes under its lock while this
// process reads it without: read and changed whole.
uint32_t Load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
// Changes word from seen to value unless another process changed it since.
bool Change(uint32_t* word, uint32_t seen, uint32_t value) {
  return __atomic_compare_exchange_n(word, &seen, value, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED);
}

// Counts a counted request down, or ends a timed one once its second has
// come: the expiry rule of both trace controls. Without the anchor lock: a
// word that the agent rewrote meanwhile is left as the agent wrote it, for
// the next fetch. True when it changed.
bool Expire(uint32_t* style, uint32_t* number, const WYDTIMESTAMP& until, const WYDTIMESTAMP& now) {
  const uint32_t seenStyle = Load(*style);
  const uint32_t seenNumber = Load(*number);
  if (seenNumber == 0) return until.seconds <= now.seconds && Change(style, seenStyle, 0);
  if (!Change(number, seenNumber, seenNumber - 1)) return false;
  if (seenNumber == 1) Change(style, seenStyle, 0);
  return true;
}

// Takes the expansion lock, which a process holds from its request to grow
// the table until its wait for the growth ends. With a request pending, a
// held lock is left to its holder (LockBusy); a free one means that the
// requester gave up waiting, and the taker asks anew. Without a request
// the holder is about to let go: a holder stopped meanwhile is waited for
// ZEB_ANCHOR_LOCK_SECONDS at most, once, and then left to as well
// (LockBusy, LockStillHeld).
LockResult TakeExpandLock(Lock& expandLock, bool growthPending) {
  return growthPending ? expandLock.lock_nowait()
                       : expandLock.lock_bounded(ZEB_ANCHOR_LOCK_SECONDS);
}

bool HeldByAnother(LockResult result) { return result == LockBusy || result == LockStillHeld; }

}  // namespace

InlineServiceAnchor::InlineServiceAnchor(ExitInfo* exitInfo) : Anchor(exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::InlineServiceAnchor");
  if (!Anchor::Valid()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_ANCHOR_CREATE, 0, ZEB_SEVERITY_WARNING);
    reason = ZEBRC_FAILED_ANCHOR_CREATE;
    return;
  }
  get_uvo();
  // The agent as the kernel knows the area: its creator, and when it made
  // it, which no process that writes into the area can change; and the
  // creator's start, which the area's identity word names with its pid
  // (else the agent is not known, and taken to have ended).
  ProcessIdentity creator;
  areaAgentKnown = AreaAgent(uvo(), common().Size(), common().Creator(), &creator) != 0;
  if (!areaAgentKnown) creator = {static_cast<int32_t>(common().Creator()), 0, 0};
  areaAgent.id = UnixId(creator);
  areaAgent.InitTime = {static_cast<uint32_t>(common().Created()), 0};
  reason = InlineServiceInit(exitInfo);
  valid = reason == 0;
  ZEB_EXIT_WITH(reason);
}

InlineServiceAnchor::~InlineServiceAnchor() { InlineServiceUnInit(); }

void InlineServiceAnchor::InlineServiceUnInit() {
  delete queue;
  delete queueSegment;
  delete queueLock;
  delete reader;
  delete own;
  delete anchorLock;
  queue = nullptr;
  queueSegment = nullptr;
  queueLock = nullptr;
  reader = nullptr;
  own = nullptr;
  anchorLock = nullptr;
  valid = 0;
}

bool InlineServiceAnchor::SameAgent(ExitInfo* exitInfo) const {
  return exitInfo->agent.IsIdSame(&areaAgent) != 0;
}

bool InlineServiceAnchor::AgentActive() const {
  return areaAgentKnown && IdentityRuns(IdentityIn(&areaAgent.id)) != 0;
}

bool InlineServiceAnchor::AgentEnding() const { return PidOf(&uvo()->agent_proc.id) == 0; }

uint32_t InlineServiceAnchor::MaxWait() const {
  // No agent writes 0, which would end every wait at once; a short wait
  // only makes this process give up sooner.
  const uint32_t word = Load(uvo()->max_wait);
  return word != 0 && word <= ZEB_MAX_WAIT_MOST ? word : ZEB_MAX_WAIT_DEFAULT;
}

WaitResult InlineServiceAnchor::WaitForAgent(Notify* notify, uint32_t seconds) const {
  ZEB_FLOW("wait %u seconds remaining", seconds);
  if (seconds == 0) {
    ZEB_FLOW("timed out");
    return WaitError;
  }
  const timespec deadline = SemDeadline(seconds);
  for (;;) {
    timespec slice = SemDeadline(1);
    const bool last = NotAfter(deadline, slice);
    if (last) slice = deadline;
    const WaitResult waited = notify->wait_until(slice);
    if (!RanOut(waited, *notify)) return waited;
    if (last || AgentEnding() || !AgentActive()) {
      ZEB_FLOW(last ? "timed out" : "the agent ends: no answer comes");
      return waited;
    }
  }
}

uint32_t InlineServiceAnchor::CheckAgent(ExitInfo* exitInfo) {
  if (SameAgent(exitInfo) && AgentActive()) return 0;
  ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_WARNING);
  return ZEBRC_FAILED_TERMINATED;
}

uint32_t InlineServiceAnchor::CheckAgentForWrite(ExitInfo* exitInfo) {
  const auto now = std::chrono::steady_clock::now();
  // An area whose identity word was cleared (its agent ended, or a new agent
  // retired the killed one's area) ends the trust at once: the full check
  // then asks the kernel whether the area's creator still lives.
  if (now < nextLifeCheck && SameAgent(exitInfo) && !AgentEnding()) return 0;
  uint32_t result = CheckAgent(exitInfo);
  if (result == 0) nextLifeCheck = now + AgentLifeCheck();
  return result;
}

uint32_t InlineServiceAnchor::ReadOwnEntry(ExitInfo* exitInfo, bool* own) {
  *own = false;
  if (!get_entry(static_cast<unsigned long>(entry_index), 1)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_SHM_READ, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  const ApplicationEntry* own_entry = entry();
  *own = Load(own_entry->flags) != 0 && own_entry->info.process.IsIdSame(&exitInfo->info.process);
  if (*own) return 0;
  // The agent ends a registration by closing its queue after its last read,
  // and only then frees the entry, which another process may claim since.
  // While the queue is open the registration stands: words of the entry
  // that another process of the agent's group changed end nothing (the
  // agent restores them from its copy of the registration), and are left
  // alone meanwhile.
  if (queue != nullptr && !queue->ClosedByReader()) {
    ZEB_FLOW("Entry %d changed by another process; the registration stands", entry_index);
    return 0;
  }
  ZEB_FLOW("Entry %d no longer holds this registration", entry_index);
  return ZEBRC_FAILED_TERMINATED;
}

bool InlineServiceAnchor::ClaimWaits(ExitInfo* exitInfo) {
  if (!get_entry(static_cast<unsigned long>(entry_index), 0)) return false;
  const ApplicationEntry* claimed = entry();
  return (Load(claimed->flags) & NewInlineService) != 0 &&
         claimed->info.process.IsIdSame(&exitInfo->info.process);
}

InlineServiceAnchor::Answer InlineServiceAnchor::LookForAnswer(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::LookForAnswer");
  // The claim is read before the answer is looked for: an answer that
  // comes in between is taken, not missed.
  const bool waits = !AgentEnding() && AgentActive() && ClaimWaits(exitInfo);
  const timespec now = SemDeadline(0);
  if (own->wait_until(now) == Notified && AgentActive()) {
    ZEB_FLOW("The agent answered the registration late");
    unanswered = false;
    // The queue reads its agent from the process's word: this agent from
    // now on, or the earlier one again when the queue cannot be opened.
    const ProcInfo before(exitInfo->agent);
    exitInfo->agent = areaAgent;
    reason = create_entry_end(exitInfo);
    valid = reason == 0;
    if (!valid) exitInfo->agent = before;
    return valid ? Answer::Answered : Answer::None;
  }
  if (waits) {
    ZEB_FLOW("Registration still unanswered; not waited for again");
    return Answer::Pending;
  }
  ZEB_FLOW("No answer comes: the agent ended, or took the claim up without answering");
  unanswered = false;
  return Answer::None;
}

bool InlineServiceAnchor::AgentRuns(ExitInfo* exitInfo) const {
  return SameAgent(exitInfo) && AgentActive();
}

bool InlineServiceAnchor::AgentServesOn(ExitInfo* exitInfo) {
  return SameAgent(exitInfo) && !AgentEnding() && AgentActive();
}

uint32_t InlineServiceAnchor::TakeAnchorLock(ExitInfo* exitInfo) {
  // A holder that keeps the lock past the bound has been stopped: the
  // registration fails, and so does every later one at once while that
  // holder keeps it; the next record after it lets go registers.
  if (anchorLock->lock_bounded(ZEB_ANCHOR_LOCK_SECONDS) != LockTaken) {
    unsigned long err = 0;
    anchorLock->Valid(err);
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_LOCK, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_LOCK;
  }
  anchorHeld = true;
  return 0;
}

uint32_t InlineServiceAnchor::ReleaseAnchorLock(ExitInfo* exitInfo) {
  anchorHeld = false;
  if (anchorLock->unlock() != Unlocked) {
    unsigned long err = 0;
    anchorLock->Valid(err);
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_UNLOCK, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_UNLOCK;
  }
  return 0;
}

uint32_t InlineServiceAnchor::RaiseAgent(ExitInfo* exitInfo) {
  Notify agentNotify(&uvo()->new_inline_service);
  unsigned long err = 0;
  if (!agentNotify.Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_EVENT_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_EVENT_CREATE;
  }
  if (agentNotify.raise() != Raised) {
    agentNotify.Valid(err);
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_RAISE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_RAISE;
  }
  return 0;
}

uint32_t InlineServiceAnchor::InlineServiceInit(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::InlineServiceInit");
  CommonArea* area = uvo();
  // One registration per agent instance: after a lost connection only a
  // new agent is registered with; nor one that is ending.
  if (SameAgent(exitInfo) || AgentEnding() || !AgentActive()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_WARNING);
    return ZEBRC_FAILED_TERMINATED;
  }
  ZEB_FLOW("New UVO detected");
  anchorLock = new (std::nothrow) Lock(&area->anchor_lock);
  std::unique_ptr<Lock> expandLock(new (std::nothrow) Lock(&area->expand_lock));
  unsigned long err = ENOMEM;
  if (anchorLock == nullptr || expandLock == nullptr || !anchorLock->Valid(err) ||
      !expandLock->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_LOCK_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_LOCK_CREATE;
  }

  WYDTIMESTAMP start;
  GetTime(&start);
  uint32_t result = 0;
  bool claimed = false;
  // The wait for another process's growth of the table ran out.
  bool growthWaited = false;
  do {
    result = TakeAnchorLock(exitInfo);
    if (result != 0) break;
    exitInfo->agent = areaAgent;
    // A free head that another process damaged is mended before it is used.
    result = MendTable(ApplicationTable);
    entry_index = area->free_index;
    if (result != 0) {
      // Reported by the table; the lock goes below.
    } else if (entry_index != ZEB_NO_ENTRY) {
      claimed = true;
      result = create_entry_begin(exitInfo);
    } else if (area->expand_allowed == 0) {
      result = create_entry_fail(exitInfo);
    } else if (LockResult expansion = TakeExpandLock(*expandLock, area->ApplicationsPending != 0);
               HeldByAnother(expansion)) {
      // Another process is having the table grown: wait for its end without
      // the anchor lock, then look for a free entry again, so that the
      // process is registered when its records come, not after them. The
      // wait ends after ZEB_ANCHOR_LOCK_SECONDS (within max_wait), paid
      // once while that process holds on (it has stopped): then no room
      // is counted.
      WYDTIMESTAMP now;
      GetTime(&now);
      const uint32_t elapsed = TimeDiffSec(&now, &start);
      if (growthWaited || expansion == LockStillHeld || elapsed >= MaxWait()) {
        result = create_entry_fail(exitInfo);
      } else {
        result = ReleaseAnchorLock(exitInfo);
        if (result != 0) break;
        const unsigned long bound =
            std::min<unsigned long>(ZEB_ANCHOR_LOCK_SECONDS, MaxWait() - elapsed);
        const LockResult grown = expandLock->lock_bounded(bound);
        growthWaited = grown != LockTaken;
        if (grown == LockTaken && expandLock->unlock() != Unlocked) {
          expandLock->Valid(err);
          ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_UNLOCK, err, ZEB_SEVERITY_ERROR);
          result = ZEBRC_FAILED_UNLOCK;
        }
      }
    } else if (expansion != LockTaken) {
      expandLock->Valid(err);
      ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_LOCK, err, ZEB_SEVERITY_ERROR);
      result = ZEBRC_FAILED_LOCK;
    } else {
      result = create_entry_expand(exitInfo);
      if (expandLock->unlock() != Unlocked) {
        expandLock->Valid(err);
        ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_UNLOCK, err, ZEB_SEVERITY_ERROR);
        result = ZEBRC_FAILED_UNLOCK;
      }
    }
    if (anchorHeld) {
      uint32_t released = ReleaseAnchorLock(exitInfo);
      if (released != 0) result = released;
    }
  } while (result == 0 && !claimed);
  return result;
}

uint32_t InlineServiceAnchor::create_entry_begin(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::create_entry_begin");
  CommonArea* area = uvo();
  if (!get_entry(static_cast<unsigned long>(entry_index), 1)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_SHM_READ, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  own = new (std::nothrow) Notify(KeyNotify, 1);
  unsigned long err = ENOMEM;
  if (own == nullptr || !own->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_EVENT_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_EVENT_CREATE;
  }
  if (!AgentActive()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_WARNING);
    return ZEBRC_FAILED_TERMINATED;
  }
  std::unique_ptr<Notify> agentNotify(new (std::nothrow) Notify(&area->new_inline_service));
  err = ENOMEM;
  if (agentNotify == nullptr || !agentNotify->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_EVENT_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_EVENT_CREATE;
  }

  int32_t claimedIndex = ZEB_NO_ENTRY;
  uint32_t claim = ClaimEntry(ApplicationTable, &claimedIndex);
  if (claim != 0) return claim;  // reported by the list
  if (claimedIndex != entry_index || !get_entry(static_cast<unsigned long>(entry_index), 0)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_SHM_READ, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  ApplicationEntry* claimed = entry();
  WYDTIMESTAMP registered;
  GetTime(&registered);
  claimed->registered = registered;
  claimed->terminate = 0;
  claimed->ete_control = EteControl{};
  claimed->inflight_control = InflightControl{};
  claimed->DqSize = exitInfo->DqSize;
  claimed->dq_flags = (exitInfo->blocking != 0 ? uint32_t{BlockIfNecessary} : 0u) |
                      QueueIfNecessary | SegmentIfNecessary;
  claimed->etemessages = exitInfo->etemessages;
  claimed->alertsmax = exitInfo->alertsmax;
  claimed->inflightmessages = exitInfo->inflightmessages;
  claimed->retaininterval = exitInfo->retaininterval;
  own->make_ref(&claimed->dq_events[1]);
  claimed->info = exitInfo->info;
  claimed->flags |= NewInlineService;
  put_entry(static_cast<unsigned long>(entry_index));
  put_uvo();
  const uint32_t maxWait = MaxWait();

  uint32_t result = ReleaseAnchorLock(exitInfo);
  if (result != 0) return result;
  if (agentNotify->raise() != Raised) {
    agentNotify->Valid(err);
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_RAISE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_RAISE;
  }

  WYDTIMESTAMP now;
  GetTime(&now);
  uint32_t elapsed = TimeDiffSec(&now, &registered);
  WaitResult waited = WaitForAgent(own, elapsed < maxWait ? maxWait - elapsed : 0);
  if (waited != Notified || !AgentActive()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_WAIT, static_cast<unsigned long>(waited),
                 ZEB_SEVERITY_ERROR);
    // The agent runs on and has not taken the claim up: its answer may
    // still come, and is looked for without a wait from now on.
    unanswered = RanOut(waited, *own) && !AgentEnding() && AgentActive() && ClaimWaits(exitInfo);
    return ZEBRC_FAILED_WAIT;
  }

  // The entry is this process's and the agent has published its queue in
  // it before the answer: it is read without the anchor lock.
  return create_entry_end(exitInfo);
}

uint32_t InlineServiceAnchor::create_entry_end(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::create_entry_end");
  if (!get_entry(static_cast<unsigned long>(entry_index), 1)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_SHM_READ, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  ApplicationEntry* served = entry();
  unsigned long err = ENOMEM;
  reader = new (std::nothrow) Notify(&served->dq_events[0]);
  if (reader == nullptr || !reader->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_EVENT_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_EVENT_CREATE;
  }
  err = ENOMEM;
  queueLock = new (std::nothrow) Lock(&served->dq_lock);
  if (queueLock == nullptr || !queueLock->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_LOCK_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_LOCK_CREATE;
  }
  err = ENOMEM;
  queueSegment = new (std::nothrow) Shm(&served->dq_shm_info);
  if (queueSegment == nullptr || !queueSegment->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_SHM_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_CREATE;
  }
  queue = new (std::nothrow) DataQueue(nullptr, queueSegment, 0, &exitInfo->agent, nullptr,
                                       reader, own, queueLock, 0, MaxWait());
  if (queue == nullptr || !queue->Valid()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_DQ_CREATE, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_DQ_CREATE;
  }
  // The agent learns of this process's losses from its DataLost records.
  queue->CountsOwnLosses();
  return 0;
}

uint32_t InlineServiceAnchor::create_entry_expand(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::create_entry_expand");
  CommonArea* area = uvo();
  std::unique_ptr<Notify> room(new (std::nothrow) Notify(KeyNotify, 1));
  unsigned long err = ENOMEM;
  if (room == nullptr || !room->Valid(err)) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_EVENT_CREATE, err, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_EVENT_CREATE;
  }
  if (!AgentActive()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_WARNING);
    return ZEBRC_FAILED_TERMINATED;
  }
  area->ApplicationsPending = 1;
  room->make_ref(&area->application_room);
  put_uvo();
  const uint32_t maxWait = MaxWait();
  uint32_t result = ReleaseAnchorLock(exitInfo);
  if (result == 0) result = RaiseAgent(exitInfo);
  if (result != 0) return result;
  WaitResult waited = WaitForAgent(room.get(), maxWait);
  if (waited != Notified) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_WAIT, static_cast<unsigned long>(waited),
                 ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_WAIT;
  }
  return 0;
}

uint32_t InlineServiceAnchor::create_entry_fail(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::create_entry_fail");
  ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_NOROOM, 0, ZEB_SEVERITY_WARNING);
  if (!AgentActive()) {
    ANCHOR_ERROR(exitInfo, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_WARNING);
    return ZEBRC_FAILED_TERMINATED;
  }
  uvo()->noroom += 1;
  put_uvo();
  // Wakes the agent so that it reports the refusals.
  uint32_t result = RaiseAgent(exitInfo);
  return result != 0 ? result : ZEBRC_FAILED_NOROOM;
}

uint32_t InlineServiceAnchor::write(ExitInfo* exitInfo, uint32_t type, const void* data,
                                    uint32_t length) {
  uint32_t result = CheckAgentForWrite(exitInfo);
  if (result != 0) return result;
  result = static_cast<uint32_t>(queue->write(exitInfo, type, data, length));
  if (result == ZEBRC_FAILED_TERMINATED)
    ZEB_FLOW("Entry %d no longer holds this registration", entry_index);
  // A failed write (no room in time, a failed raise) may mean that the
  // agent is gone: the next write tests its life at once.
  if (result != 0 && result != ZEB_DQ_CACHED) nextLifeCheck = {};
  return result;
}

uint32_t InlineServiceAnchor::WriteCached(ExitInfo* exitInfo) {
  if (queue == nullptr) return 0;
  if (queue->CachedRecords() == 0) {
    queue->AnswerPositionRequest(exitInfo);
    return 0;
  }
  uint32_t result = CheckAgentForWrite(exitInfo);
  if (result == 0) result = static_cast<uint32_t>(queue->write_queued(exitInfo));
  if (result != 0 && result != ZEB_DQ_CACHED) nextLifeCheck = {};
  return result;
}

uint32_t InlineServiceAnchor::CheckTerm(ExitInfo* exitInfo, uint32_t* terminate) {
  ZEB_ENTRY("InlineServiceAnchor::CheckTerm");
  // Without the anchor lock: the entry is this process's own, and a
  // process stopped here holds up nobody.
  uint32_t result = CheckAgent(exitInfo);
  bool own = false;
  if (result == 0) result = ReadOwnEntry(exitInfo, &own);
  if (own && Load(entry()->terminate) != 0) {
    ZEB_FLOW("Terminating");
    *terminate = 1;
  }
  return result;
}

uint32_t InlineServiceAnchor::GetCtrl(ExitInfo* exitInfo, WYDSMCTRL_3* ctl) {
  ZEB_ENTRY("InlineServiceAnchor::GetCtrl");
  const WYDSMCTRL_3& initial = exitInfo->info.InitDtl.SMCtrl;
  ctl->EteStyle = initial.EteStyle;
  ctl->InFlight = initial.InFlight;

  // Without the anchor lock, as CheckTerm; the count-down changes a word
  // only where the agent has not rewritten it meanwhile (Expire).
  uint32_t result = CheckAgent(exitInfo);
  bool own = false;
  if (result == 0) result = ReadOwnEntry(exitInfo, &own);
  if (own) {
    ApplicationEntry* own_entry = entry();
    WYDTIMESTAMP now;
    GetTime(&now);
    bool changed = false;
    EteControl& ete = own_entry->ete_control;
    if ((Load(ete.Style) & WYD_ETE_STYLE_MASK) == WYD_ETE_COMPONENT)
      changed = Expire(&ete.Style, &ete.EteNumber, ete.until, now);
    const uint32_t eteStyle = Load(ete.Style);
    ctl->EteStyle &= ~WYD_ETE_STYLE_MASK;
    if ((eteStyle & WYD_ETE_STYLE_MASK) == WYD_ETE_COMPONENT || Load(ete.ComponentCount) != 0 ||
        (initial.EteStyle & WYD_ETE_STYLE_MASK) == WYD_ETE_COMPONENT) {
      ctl->EteStyle |= WYD_ETE_COMPONENT;
    } else if ((initial.EteStyle & WYD_ETE_STYLE_MASK) == WYD_ETE_SUMMARY ||
               Load(ete.SummaryCount) != 0) {
      ctl->EteStyle |= WYD_ETE_SUMMARY;
    }
    InflightControl& inflight = own_entry->inflight_control;
    if (Load(inflight.Style) != 0 &&
        Expire(&inflight.Style, &inflight.Number, inflight.until, now))
      changed = true;
    if (Load(inflight.Style) != 0 || Load(inflight.Count) != 0 || initial.InFlight != 0) {
      ctl->InFlight |= WYD_INFLIGHT_ON;
    } else {
      ctl->InFlight = 0;
    }
    if (changed) put_entry(static_cast<unsigned long>(entry_index));
  }

  snprintf(ctl->Tag, sizeof ctl->Tag, "%s", kControlTag);
  print_uvo();
  const char* httpList = uvo()->HttpList;
  size_t length = strnlen(httpList, sizeof ctl->Catcher);
  memcpy(ctl->Catcher, httpList, length);
  if (length < sizeof ctl->Catcher) ctl->Catcher[length] = '\0';
  return result;
}

uint32_t InlineServiceAnchor::raiseTerminate(ExitInfo* exitInfo) {
  ZEB_ENTRY("InlineServiceAnchor::raiseTerminate");
  uint32_t result = CheckAgent(exitInfo);
  if (result != 0 || queue == nullptr) return result;
  // The cache goes out as far as the agent takes records within max_wait.
  result = static_cast<uint32_t>(queue->flush_queued(exitInfo));
  queue->raiseTerminate();
  return result;
}

uint32_t InlineServiceAnchor::CachedRecords() const {
  return queue != nullptr ? queue->CachedRecords() : 0;
}

uint32_t InlineServiceAnchor::TakeDiscarded() {
  return queue != nullptr ? queue->TakeDiscarded() : 0;
}

ZebLostRecords InlineServiceAnchor::TakeDroppedLossReports() {
  return queue != nullptr ? queue->TakeDroppedLossReports() : ZebLostRecords{};
}

uint32_t InlineServiceAnchor::AdoptRecords(ExitInfo* exitInfo, InlineServiceAnchor& previous) {
  if (queue == nullptr || previous.queue == nullptr) return 0;
  const uint32_t unread = queue->AdoptUnread(exitInfo, *previous.queue);
  return unread + queue->AdoptCache(*previous.queue);
}

bool InlineServiceAnchor::ClosedWithRecords() const {
  return queue != nullptr && queue->ClosedWithRecords();
}

uint32_t InlineServiceAnchor::TakeUnread(ExitInfo* exitInfo) {
  if (queue == nullptr) return 0;
  if (!queue->ClosedWithRecords() && AgentActive()) return 0;
  return queue->AdoptUnread(exitInfo, *queue);
}

uint32_t InlineServiceAnchor::Keep(ExitInfo* exitInfo, uint32_t type, const void* data,
                                   uint32_t length) {
  if (queue == nullptr) return ZEBRC_FAILED_DQ_WRITE;
  return static_cast<uint32_t>(queue->Keep(exitInfo, type, data, length));
}
