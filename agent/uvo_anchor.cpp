// The agent's anchor of one registered platform process: acceptance of the
// registration, the entry's data queue, its control words and its release.
#include "agent/uvo_anchor.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "agent/accepted_entries.h"
#include "agent/global_info.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_log.h"

// Accepts one process registration and serves it until its end. The constructor takes the entry
// over through Accept, which copies the registration out of the entry and publishes a data queue
// in it; then it starts AddBE. From then on each change or query of the control words goes through
// WithEntry, which takes the anchor lock and asks Holds whether the entry is still this anchor's.
// Clean starts RemoveBE, frees the entry and waits for the thread. The companion handle is shared
// by these threads in turn, so each start must follow a wait for the one before.
ZEB_TRACE_UNIT("ZEB.agent.anchor")

namespace {

constexpr const char kConstructor[] = "UvoAnchor::UvoAnchor";

// Seconds to the end of a period that ends at until, 0 when it has ended.
long SecondsLeft(const WYDTIMESTAMP& until, const WYDTIMESTAMP& now) {
  // Comparing before subtracting keeps an ended period from giving a negative or wrapped result:
  // until 1000 at now 940 gives 60, at now 1000 or later 0.
  return until.seconds > now.seconds ? static_cast<long>(until.seconds - now.seconds) : 0;
}

// An off without a matching on stays at 0; a plain decrement would wrap the unsigned count to
// 4294967295 and leave the trace on.
void Count(uint32_t& count, int on) {
  if (on)
    ++count;
  else if (count > 0)
    --count;
}

}  // namespace

UvoAnchor::UvoAnchor(unsigned long index) : EntryAnchor(index, kConstructor) {
  ZEB_ENTRY(kConstructor);
  anchorList.SetContainer(this, "UvoAnchor");
  pRef = NewProcessLink();
  TakeOver(pRef != nullptr);
  if (reason != 0) return;
  if (ZEB_START_THREAD(companion, AddBE, this) != ZEB_THREAD_OK) {
    ZEB_ERROR(kConstructor, ZEBRC_FAILED_THREAD, 0, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_THREAD;
    // The registration cannot be served: give the entry back.
    entryReleased = FreeEntryLocked(kConstructor) == 0;
    queue.Drop();
    return;
  }
  // Set last: Clean does nothing while valid is 0, so a construction that failed earlier never
  // starts RemoveBE.
  valid = 1;
}

uint32_t UvoAnchor::Accept() {
  if (!get_entry(entry_index, 1)) {
    ZEB_ERROR(kConstructor, ZEBRC_FAILED_SHM_READ, entry_index, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  ApplicationEntry* e = entry();
  registered = e->registered;
  // Copied because the entry lies in memory that other processes change; Holds later compares the
  // entry with this copy.
  memcpy(static_cast<void*>(&registration), &e->info, sizeof registration);
  limits = {e->etemessages, e->alertsmax, e->inflightmessages, e->retaininterval};
  // The size comes from the registering process: a larger queue than the
  // agent allows is cut to the bound, and the entry says so.
  if (e->DqSize > GInfo.dq_max) {
    ZEB_ERROR(kConstructor, ZEBRC_FAILED_CONFIG, e->DqSize, ZEB_SEVERITY_WARNING);
    e->DqSize = GInfo.dq_max;
  }
  // Read after the cut, so the queue is created with the same size that the entry states.
  const uint32_t dqSize = e->DqSize;
  const uint32_t dqFlags = e->dq_flags;

  // A failure that concerns this registration alone gives its entry back, so
  // that the agent goes on serving the others.
  if (uint32_t failure = queue.Create(dqSize, true); failure != 0) return GiveBack(failure);
  queue.Publish(&e->dq_events[0], &e->dq_lock, &e->dq_shm_info);
  queue.SetWriter(registration.Who());
  // One byte longer than the field, so that a name filling the whole field still has room for its
  // terminator.
  char name[sizeof registration.ObjName + 1];
  UVO_CopyUnpad(name, registration.ObjName, sizeof registration.ObjName);
  const uint32_t result = Answer(&e->dq_events[1], name, &registration.process, dqFlags,
                                 registered, [this] { put_entry(entry_index); });
  // Only an accepted registration is kept; Holds restores the entry's words from this copy.
  if (result == 0) KeepAcceptedEntry(entry_index, this, registered, registration);
  return result;
}

UvoAnchor::~UvoAnchor() {
  Clean();
  // FreeEntry drops the copy only when it gets to its end. This call covers the other ways out,
  // such as a failed read or an entry that went to another process.
  DropAcceptedEntry(ApplicationTable, entry_index, this);
  queue.Drop();
  // A link that joined no element has no other owner.
  if (pRef != nullptr) pRef->Release(0);
}

uint32_t UvoAnchor::Clean() {
  if (!valid) return 0;
  ZEB_ENTRY("UvoAnchor::Clean");
  // AddBE or Cache may still run on this handle, which is about to be reused for RemoveBE.
  SThreadImpl::WaitThread(companion);
  if (ZEB_START_THREAD(companion, RemoveBE, this) != ZEB_THREAD_OK) {
    ZEB_ERROR("UvoAnchor::Clean", ZEBRC_FAILED_THREAD, 0, ZEB_SEVERITY_ERROR);
    // Unjoin the link on this thread instead: it must not outlive the
    // anchor that it points to.
    RemoveBE(this);
  }
  const uint32_t result = FreeEntryLocked("UvoAnchor::Clean");
  ZEB_FLOW("Waiting on RemoveBE\n");
  // RemoveBE works on this anchor, so the destructor must not go on to drop the queue and the
  // members before the thread has ended.
  SThreadImpl::WaitThread(companion);
  ZEB_FLOW("Wait done\n");
  valid = 0;
  return result;
}

bool UvoAnchor::Holds(ApplicationEntry& e) {
  if (RestoreAcceptedEntry(*this, entry_index, e, this)) return true;
  // The time is needed besides the process: one that ended its registration and claimed the same
  // entry again has the same identity but a later time.
  return (e.flags & OldInlineService) != 0 && TimeEqual(&e.registered, &registered) &&
         e.info.process.IsIdSame(&registration.process);
}

// The caller holds the anchor lock, as Holds requires.
uint32_t UvoAnchor::FreeEntry() {
  if (!get_entry(entry_index, 0)) {
    ZEB_ERROR("UvoAnchor::FreeEntry", ZEBRC_FAILED_SHM_READ, entry_index, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  if (!Holds(*entry())) {
    // Another process's registration, or none: not this anchor's to free.
    ZEB_FLOW("Entry %d no longer holds %s: left as it is", static_cast<int>(entry_index),
             registration.Who().c_str());
    return 0;
  }
  ZEB_FLOW("Moving index %d from active to free\n", static_cast<int>(entry_index));
  uint32_t result = ReleaseEntry(ApplicationTable, static_cast<int32_t>(entry_index));
  if (result != 0) return result;
  // Read again so that the flag is cleared in the entry as ReleaseEntry left it.
  if (!get_entry(entry_index, 0)) {
    ZEB_ERROR("UvoAnchor::FreeEntry", ZEBRC_FAILED_SHM_READ, entry_index, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  // The router sweep at shutdown counts an active entry with this flag as still served.
  entry()->flags &= ~OldInlineService;
  put_entry(entry_index);
  put_uvo();
  DropAcceptedEntry(ApplicationTable, entry_index, this);
  return 0;
}

template <class Change>
uint32_t UvoAnchor::WithEntry(const char* function, int write, Change change) {
  if (anchorLock == nullptr) return ZEBRC_FAILED_LOCK;
  if (LockResult locked = anchorLock->lock_bounded(ZEB_ANCHOR_LOCK_SECONDS); locked != LockTaken) {
    // Only the logged error number tells a lock held by another (EAGAIN) from a broken one; the
    // caller gets ZEBRC_FAILED_LOCK for both.
    const bool held = locked == LockBusy || locked == LockStillHeld;
    ZEB_ERROR(function, ZEBRC_FAILED_LOCK, held ? EAGAIN : 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_LOCK;
  }
  uint32_t result = 0;
  if (!get_entry(entry_index, 0)) {
    ZEB_ERROR(function, ZEBRC_FAILED_SHM_READ, entry_index, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_SHM_READ;
  } else if (!Holds(*entry())) {
    // The registration ended without this anchor: it must act on no other
    // process's entry, and its router ends it.
    ZEB_ERROR(function, ZEBRC_FAILED_TERMINATED, entry_index, ZEB_SEVERITY_WARNING);
    result = ZEBRC_FAILED_TERMINATED;
    queue.raiseTerminate();
  } else {
    change(*entry());
    if (write) put_entry(entry_index);
  }
  if (anchorLock->unlock() != Unlocked) {
    ZEB_ERROR(function, ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
    // Replaces any earlier result, so this code can also follow a change that was already written.
    result = ZEBRC_FAILED_UNLOCK;
  }
  return result;
}

uint32_t UvoAnchor::TerminateILS() {
  return WithEntry("UvoAnchor::TerminateILS", 1, [](ApplicationEntry& e) { e.terminate = 1; });
}

uint32_t UvoAnchor::UpdateEteControls(const TraceControl* control) {
  // Replaces the timed or numbered control as a whole but leaves the two request counts, so
  // requests made through UpdateEte survive. control must not be null.
  return WithEntry("UvoAnchor::UpdateEteControls", 1, [control](ApplicationEntry& e) {
    e.ete_control.Style = control->Style;
    e.ete_control.until = control->TimeStamp;
    e.ete_control.EteNumber = control->Number;
  });
}

uint32_t UvoAnchor::UpdateInflightControls(const TraceControl* control) {
  return WithEntry("UvoAnchor::UpdateInflightControls", 1, [control](ApplicationEntry& e) {
    e.inflight_control.Style = control->Style;
    e.inflight_control.until = control->TimeStamp;
    e.inflight_control.Number = control->Number;
  });
}

uint32_t UvoAnchor::UpdateEte(int on, int component) {
  return WithEntry("UvoAnchor::UpdateEte", 1, [on, component](ApplicationEntry& e) {
    // Requests are counted, not switched: after two ons and one off the count is 1 and the trace
    // stays on.
    Count(component ? e.ete_control.ComponentCount : e.ete_control.SummaryCount, on);
  });
}

uint32_t UvoAnchor::UpdateInflight(int on) {
  return WithEntry("UvoAnchor::UpdateInflight", 1,
                   [on](ApplicationEntry& e) { Count(e.inflight_control.Count, on); });
}

uint32_t UvoAnchor::GetTraceInfo(long* eteOn, long* eteSeconds, long* eteNumber, long* inflOn,
                                 long* inflSeconds, long* inflNumber) {
  WYDTIMESTAMP now;
  GetTime(&now);
  const WYDSMCTRL_3& sm = registration.InitDtl.SMCtrl;
  // The first source that matches decides the trace line, and any match sets the on flag. Seconds
  // and number are filled in either way, so a trace that is on from ldap can show 0 seconds.
  return WithEntry("UvoAnchor::GetTraceInfo", 0, [&](ApplicationEntry& e) {
    const EteControl& ete = e.ete_control;
    *eteOn = 1;
    // Only the low two bits count: Style 6 gives 2 and matches, Style 5 gives 1 and falls through
    // to the next sources.
    if ((ete.Style & 3) == 2) {
      ZEB_FLOW("ETE on for period of time or number of messages");
    } else if (ete.ComponentCount != 0) {
      ZEB_FLOW("ETE component on dynamically for %d requests", static_cast<int>(ete.ComponentCount));
    } else if ((sm.EteStyle & 3) == 2) {
      ZEB_FLOW("ETE component on from ldap");
    } else if (ete.SummaryCount != 0) {
      ZEB_FLOW("ETE Summary on dynamically for %d requests", static_cast<int>(ete.SummaryCount));
    } else if ((sm.EteStyle & 3) == 1) {
      ZEB_FLOW("ETE on from ldap");
    } else {
      *eteOn = 0;
    }
    *eteSeconds = SecondsLeft(ete.until, now);
    *eteNumber = ete.EteNumber;

    const InflightControl& infl = e.inflight_control;
    *inflOn = 1;
    // Unlike the ETE style, any nonzero value counts as on here.
    if (infl.Style != 0) {
      ZEB_FLOW("Inflight on for period of time or number of messages");
    } else if (infl.Count != 0) {
      ZEB_FLOW("Inflight on dynamically for %d requests", static_cast<int>(infl.Count));
    } else if (sm.InFlight != 0) {
      ZEB_FLOW("Inflight on from ldap");
    } else {
      *inflOn = 0;
    }
    *inflSeconds = SecondsLeft(infl.until, now);
    *inflNumber = infl.Number;
  });
}

void UvoAnchor::Pin() {
  std::lock_guard<std::mutex> hold(pinMutex);
  ++pins;
}

void UvoAnchor::Unpin() {
  std::lock_guard<std::mutex> hold(pinMutex);
  // Notified under the mutex: the waiter cannot return, and the anchor cannot be destroyed, until
  // notify_all is done.
  if (--pins == 0) unpinned.notify_all();
}

void UvoAnchor::WaitUnpinned() {
  std::unique_lock<std::mutex> hold(pinMutex);
  // The condition returns at once when nothing is pinned and goes back to waiting after a spurious
  // wakeup.
  unpinned.wait(hold, [this] { return pins == 0; });
}

void UvoAnchor::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("pRef = %p", static_cast<const void*>(pRef));
  ZEB_FLOW("valid = %d", static_cast<int>(valid));
  ZEB_FLOW("reason = %d", static_cast<int>(reason));
  ZEB_FLOW("entry_index = %d", static_cast<int>(entry_index));
  Anchor::Print();
  // An anchor can be without a lock, which WithEntry checks for too.
  if (anchorLock) anchorLock->Print();
  queue.Print();
  routerThread.Print();
}
