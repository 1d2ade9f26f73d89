// The construction and release steps that both kinds of entry anchor share.
#include "agent/entry_anchor.h"

#include <cerrno>
#include <new>

#include "agent/area_repair_log.h"
#include "agent/global_info.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

// Takes a registration through the anchor lock to its answer, and frees the entry when that fails.
// TakeOver holds the lock around Accept; Answer, GiveBack and Refuse serve Accept and so free the
// entry without locking, while FreeEntryLocked takes the lock itself. The outcome is left in
// reason and entryReleased.
ZEB_TRACE_UNIT("ZEB.agent.entryanchor")

EntryAnchor::EntryAnchor(unsigned long index, const char* function)
    : Anchor(nullptr),
      function_(function),
      entry_index(static_cast<uint32_t>(index)),
      queue(function) {
  SThreadImpl::ReturnHandle(routerThread);
}

void EntryAnchor::TakeOver(bool ready) {
  if (!Anchor::Valid() || !ready) {
    ZEB_ERROR(function_, ZEBRC_FAILED_ANCHOR_CREATE, 0, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_ANCHOR_CREATE;
    return;
  }
  get_uvo();
  unsigned long err = 0;
  anchorLock.reset(new (std::nothrow) Lock(&uvo()->anchor_lock));
  if (anchorLock == nullptr || !anchorLock->Valid(err)) {
    ZEB_ERROR(function_, ZEBRC_FAILED_LOCK_CREATE, err, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_LOCK_CREATE;
    return;
  }
  if (TakeAnchorLock(function_) != LockTaken) {
    ZEB_ERROR(function_, ZEBRC_FAILED_LOCK, 0, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_LOCK;
    return;
  }
  reason = Accept();
  if (anchorLock->unlock() != Unlocked) {
    ZEB_ERROR(function_, ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_UNLOCK;
    // A failed unlock overrides Accept's result, and even an entry already given back no longer
    // counts as a failure of this registration alone.
    entryReleased = 0;
  }
}

uint32_t EntryAnchor::GiveBack(uint32_t failure) {
  DropMade();
  // The original failure is returned even if freeing fails; only entryReleased tells the
  // difference.
  entryReleased = FreeEntry() == 0;
  return failure;
}

uint32_t EntryAnchor::Refuse() {
  DropMade();
  const uint32_t freed = FreeEntry();
  entryReleased = freed == 0;
  return freed == 0 ? static_cast<uint32_t>(ZEBRC_FAILED_TERMINATED) : freed;
}

uint32_t EntryAnchor::Answer(const EventInfo* writerSlot, const char* name, ProcInfo* peer,
                             uint32_t flags, const WYDTIMESTAMP& registered,
                             const std::function<void()>& put) {
  // A writer Notify that cannot be opened counts as a refusal, so the caller gets 3 rather than
  // the code of OpenWriter.
  if (queue.OpenWriter(writerSlot) != 0) return Refuse();
  // The agent's own setting: the area's word may have been changed.
  const uint32_t maxWait = GInfo.max_wait.load();
  if (uint32_t failure = queue.MakeQueue(name, peer, flags, maxWait); failure != 0)
    return GiveBack(failure);
  // The entry is written before the raise, so that the process finds it complete when it wakes.
  put();
  // The age is tested first, so a stale registration is never raised: with maxWait 60, an age of
  // 49 seconds passes and 50 is refused. A maxWait of 10 or less refuses all.
  if (!RegistrationWithinWindow(registered, maxWait) || queue.RaiseWriter() != Raised) {
    ZEB_ERROR(function_, ZEBRC_FAILED_RAISE, 0, ZEB_SEVERITY_ERROR);
    return Refuse();
  }
  return 0;
}

LockResult EntryAnchor::TakeAnchorLock(const char* function) {
  LockResult locked;
  while ((locked = anchorLock->lock(ZEB_ANCHOR_LOCK_SECONDS)) == LockBusy) {
    ZEB_ERROR(function, ZEBRC_FAILED_LOCK, EAGAIN, ZEB_SEVERITY_WARNING);
    // Tested only after a wait has run out, so LockBusy reaches the caller only when the agent is
    // ending.
    if (agentEnding_.load()) break;
  }
  return locked;
}

uint32_t EntryAnchor::FreeEntryLocked(const char* function) {
  const LockResult locked = TakeAnchorLock(function);
  if (locked == LockBusy) {
    // The agent ends and removes the area whole: the entry goes with it.
    ZEB_FLOW("Entry %d left to the area's removal", static_cast<int>(entry_index));
    return 0;
  }
  if (locked != LockTaken) {
    ZEB_ERROR(function, ZEBRC_FAILED_LOCK, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_LOCK;
  }
  uint32_t result = FreeEntry();
  if (anchorLock->unlock() != Unlocked) {
    ZEB_ERROR(function, ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_UNLOCK;
  }
  return result;
}

void EntryAnchor::ReportRepair(const char* word, const char* detail) {
  CountAreaRepair(ZEB_HERE, word, detail);
}

void EntryAnchor::Terminate(zebThreadHandle& handle) {
  queue.Terminate();
  handle = routerThread;
}
