// The agent's owner of the common area: creation and formatting, the wait
// passes that take over new registrations, table growth and the no-room
// reports.
#include "agent/init_anchor.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "agent/accepted_entries.h"
#include "agent/agent_http_list.h"
#include "agent/area_repair_log.h"
#include "agent/global_info.h"
#include "agent/uvo_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "foundation/base/zeb_error.h"
#include "foundation/sysv/zeb_kept_mark.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/fep/osv1.h"

ZEB_TRACE_UNIT("ZEB.agent.init")

char HttpList[ZEB_HTTP_LIST_TEXT] = {};

// The fields, flags and routines of one table's registrations.
struct InitAnchor::Side {
  EntryTable table;
  const char* function;
  std::unique_ptr<Notify> InitAnchor::*notify;
  uint32_t CommonArea::*pending;
  uint32_t CommonArea::*noroom;
  int32_t CommonArea::*freeIndex;
  EventInfo CommonArea::*room;
  uint32_t InitAnchor::*reported;
  WYDTIMESTAMP InitAnchor::*reportTime;
  ZebReason noroomCode;
  uint32_t growth;
  uint32_t newFlag;
  uint32_t oldFlag;
  // The flags of entry index (its write-back follows the change), or null
  // when the entry cannot be read.
  uint32_t* (*flagsOf)(InitAnchor& anchor, int32_t index);
  void (*putEntry)(InitAnchor& anchor, int32_t index);
  // Starts the entry's router: 0, or the ZebReason of the failure.
  uint32_t (*startRouter)(uint32_t index);
  // The application side: its wait is bounded, and a wait that ran out
  // looks at the area's words.
  bool looks;
};

namespace {

int Usable(const std::unique_ptr<Notify>& notify) {
  unsigned long err = 0;
  return notify != nullptr && notify->Valid(err);
}

int Usable(const std::unique_ptr<Lock>& lock) {
  unsigned long err = 0;
  return lock != nullptr && lock->Valid(err);
}

// Reports a mark that RestoreKeptMarks put back as a repair of the area.
void ReportMarkRepair(void* anchor, const char* word, const char* detail) {
  static_cast<InitAnchor*>(anchor)->ReportRepair(word, detail);
}

// A wait for a registration that ran out: the pass is made all the same.
bool WaitRanOut(WaitResult waited, const Notify& notify) {
  unsigned long err = 0;
  notify.Valid(err);
  return waited == WaitError && err == EAGAIN;
}

// A word of the area that the agent alone writes, and restores.
struct OwnWord {
  const char* name;
  size_t offset;
  size_t size;
};

#define OWN_WORD(field) \
  OwnWord { #field, offsetof(CommonArea, field), sizeof(CommonArea::field) }

// The table words (sizes, counts, names) are the owner's too: the anchor's
// list check restores them from the owner's segments (foundation).
constexpr OwnWord kOwnWords[] = {
    OWN_WORD(common_size),   OWN_WORD(dq_size),       OWN_WORD(max_wait),
    OWN_WORD(expand_allowed), OWN_WORD(agent_proc),   OWN_WORD(new_inline_service),
    OWN_WORD(new_subsystem), OWN_WORD(anchor_lock),   OWN_WORD(expand_lock),
    OWN_WORD(subsystem_lock), OWN_WORD(HttpList),
};

#undef OWN_WORD

}  // namespace

InitAnchor::InitAnchor(uint32_t common_size, uint32_t entry_table_size,
                       uint32_t subsystem_table_size, uint32_t dq_size,
                       uint32_t applicationEntries, uint32_t subsystemEntries, uint32_t max_wait)
    : Anchor(nullptr, common_size, entry_table_size, subsystem_table_size, dq_size),
      maxWait(max_wait) {
  ZEB_ENTRY("InitAnchor::InitAnchor");
  EntryAnchor::SetAgentEnding(false);
  newInlineService.reset(new (std::nothrow) Notify(KeyNotify, 0));
  newSubsystem.reset(new (std::nothrow) Notify(KeyNotify, 0));
  anchorLock.reset(new (std::nothrow) Lock(KeyLock));
  expandLock.reset(new (std::nothrow) Lock(KeyLock));
  subsystemLock.reset(new (std::nothrow) Lock(KeyLock));
  GetTime(&noRoomTime);
  noRoomSubsystemTime = noRoomTime;
  if (!Anchor::Valid() || !Usable(newInlineService) || !Usable(newSubsystem) ||
      !Usable(anchorLock) || !Usable(expandLock) || !Usable(subsystemLock)) {
    ZEB_ERROR("InitAnchor::InitAnchor", ZEBRC_FAILED_ANCHOR_CREATE, 0, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_ANCHOR_CREATE;
    return;
  }
  if (anchorLock->lock() != LockTaken) {
    ZEB_ERROR("InitAnchor::InitAnchor", ZEBRC_FAILED_LOCK, 0, ZEB_SEVERITY_ERROR);
    reason = ZEBRC_FAILED_LOCK;
    return;
  }
  get_uvo();
  CommonArea* area = uvo();
  anchorLock->make_ref(&area->anchor_lock);
  expandLock->make_ref(&area->expand_lock);
  subsystemLock->make_ref(&area->subsystem_lock);
  newInlineService->make_ref(&area->new_inline_service);
  newSubsystem->make_ref(&area->new_subsystem);
  agentProc.make_ref(&area->agent_proc);
  area->expand_allowed = 1;
  area->max_wait = max_wait;
  snprintf(area->HttpList, sizeof area->HttpList, "%.132s", HttpList);
  uint32_t result = FormatTable(ApplicationTable, applicationEntries);
  if (result == 0) result = FormatTable(SubsystemTable, subsystemEntries);
  memcpy(static_cast<void*>(&ownWords), area, sizeof ownWords);
  NoteWatchedWords();
  put_uvo();
  if (anchorLock->unlock() != Unlocked) {
    ZEB_ERROR("InitAnchor::InitAnchor", ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_UNLOCK;
  }
  common().Initialized();
  ZEB_FLOW("End of InitAnchor, reason = %d\n", static_cast<int>(result));
  reason = result;
  valid = result == 0;
}

uint32_t InitAnchor::WaitForNewInlineService() {
  static const Side side = {
      ApplicationTable,
      "InitAnchor::WaitForNewInlineService",
      &InitAnchor::newInlineService,
      &CommonArea::ApplicationsPending,
      &CommonArea::noroom,
      &CommonArea::free_index,
      &CommonArea::application_room,
      &InitAnchor::NoRoom,
      &InitAnchor::noRoomTime,
      ZEBRC_FAILED_NOROOM,
      ZEB_APPLICATION_GROWTH,
      NewInlineService,
      OldInlineService,
      [](InitAnchor& a, int32_t i) -> uint32_t* {
        return a.get_entry(static_cast<unsigned long>(i), 1) ? &a.entry()->flags : nullptr;
      },
      [](InitAnchor& a, int32_t i) { a.put_entry(static_cast<unsigned long>(i)); },
      StartRouter,
      true,
  };
  return WaitPass(side);
}

uint32_t InitAnchor::WaitForNewSubsystem() {
  static const Side side = {
      SubsystemTable,
      "InitAnchor::WaitForNewSubsystem",
      &InitAnchor::newSubsystem,
      &CommonArea::SubsystemsPending,
      &CommonArea::noroom_subsystem,
      &CommonArea::free_subsystem_index,
      &CommonArea::subsystem_room,
      &InitAnchor::NoRoomSubsystem,
      &InitAnchor::noRoomSubsystemTime,
      ZEBRC_FAILED_NOROOMSUBSYSTEM,
      ZEB_SUBSYSTEM_GROWTH,
      NewSubsystem,
      OldSubsystem,
      [](InitAnchor& a, int32_t i) -> uint32_t* {
        return a.get_subsystem_entry(static_cast<unsigned long>(i), 1) ? &a.subsystem_entry()->flags
                                                                        : nullptr;
      },
      [](InitAnchor& a, int32_t i) { a.put_subsystem_entry(static_cast<unsigned long>(i)); },
      StartSubsystemRouter,
      false,
  };
  return WaitPass(side);
}

uint32_t InitAnchor::WaitPass(const Side& side) {
  uint32_t result = 0;
  Notify& notify = *(this->*side.notify);
  const WaitResult waited = side.looks
                                ? notify.wait1_until(SemDeadline(ZEB_REGISTRATION_PASS_SECONDS))
                                : notify.wait1();
  const bool woke = waited == Notified || (side.looks && WaitRanOut(waited, notify));
  bool passed = false;
  if (!woke) {
    ZEB_ERROR(side.function, ZEBRC_FAILED_WAIT, 0, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_WAIT;
  } else if (TerminateFlag.load()) {
    result = ZEBRC_FAILED_TERMINATED;
  } else if (LockResult locked = anchorLock->lock_bounded(ZEB_ANCHOR_LOCK_SECONDS);
             locked == LockBusy || locked == LockStillHeld) {
    // A process stopped while it held the lock: reported once, when the
    // bound has passed; the next pass tries again, and shutdown still ends
    // the wait. A registration raised meanwhile is served by a later pass.
    if (locked == LockBusy)
      ZEB_ERROR(side.function, ZEBRC_FAILED_LOCK, EAGAIN, ZEB_SEVERITY_WARNING);
    if (waited == Notified) notify.raise();
  } else if (locked != LockTaken) {
    ZEB_ERROR(side.function, ZEBRC_FAILED_LOCK, 0, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_LOCK;
  } else {
    get_uvo();
    // A look finds what a pass would act on in the words it watches: a
    // claim, a request for room, a refusal, a word that another process
    // changed.
    if (waited == Notified || WatchedWordsChanged()) {
      RestoreOwnWords();
      ReportRefusals(side);
      result = AnswerRoomRequest(side);
      if (result == 0) result = TakeOverNewEntries(side);
      EndPass();
      passed = true;
    } else {
      ZEB_FLOW("Words unchanged since the last pass");
    }
    put_uvo();
    if (anchorLock->unlock() != Unlocked) {
      ZEB_ERROR(side.function, ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
      result = ZEBRC_FAILED_UNLOCK;
    }
  }
  // The marks of the agent's objects are put back after a pass (a process
  // came or went, or a word of the area changed), without the anchor lock,
  // and at every activity pass (CheckOwnWords): a look that finds the words
  // unchanged reads no set.
  if (passed && !TerminateFlag.load()) RestoreKeptMarks(ReportMarkRepair, this);
  reason = result;
  return result;
}

void InitAnchor::ReportRefusals(const Side& side) {
  const uint32_t refused = uvo()->*side.noroom;
  WYDTIMESTAMP now;
  GetTime(&now);
  if (refused <= this->*side.reported ||
      TimeDiffSec(&now, &(this->*side.reportTime)) <= ZEB_NOROOM_REPORT_SECONDS)
    return;
  this->*side.reported = refused;
  this->*side.reportTime = now;
  zebError(nullptr, 10000 + side.noroomCode, 100, refused, 0, ZEB_SEVERITY_ERROR, __LINE__,
           side.function, ZEB_VERSION, __FILE_NAME__,
           side.noroomCode == ZEBRC_FAILED_NOROOM ? "ZEBRC_FAILED_NOROOM"
                                                  : "ZEBRC_FAILED_NOROOMSUBSYSTEM");
}

uint32_t InitAnchor::AnswerRoomRequest(const Side& side) {
  CommonArea* area = uvo();
  if (area->*side.pending == 0) return 0;
  if (area->*side.freeIndex == ZEB_NO_ENTRY) {
    uint32_t result = side.table == ApplicationTable ? ExpandApplicationTable(side.growth)
                                                     : ExpandSubsystemTable(side.growth);
    // Fault injection (ZEBAPUT): an expansion that takes too long.
    if (GInfo.IsUnitTest("delay expand")) {
      ZEB_FLOW("Unit Test: %s", GInfo.pUnitTest);
      OSV1_Sleep(maxWait + 10);
    }
    if (result != 0) return result;
  }
  area->*side.pending = 0;
  Notify room(&(area->*side.room));
  unsigned long err = 0;
  if (!room.Valid(err))
    zebError(nullptr, 10000 + ZEBRC_FAILED_EVENT_CREATE, 100, err, 0, ZEB_SEVERITY_WARNING,
             __LINE__, side.function, ZEB_VERSION, __FILE_NAME__, "ZEBRC_FAILED_EVENT_CREATE");
  else
    room.raise();
  return 0;
}

uint32_t InitAnchor::TakeOverNewEntries(const Side& side) {
  std::vector<int32_t> active;
  uint32_t result = ActiveEntries(side.table, &active);
  for (size_t k = 0; result == 0 && k < active.size(); ++k) {
    const int32_t index = active[k];
    ZEB_FLOW("Testing index %d\n", static_cast<int>(index));
    uint32_t* flags = side.flagsOf(*this, index);
    if (flags == nullptr) {
      ZEB_ERROR(side.function, ZEBRC_FAILED_SHM_READ, index, ZEB_SEVERITY_ERROR);
      result = ZEBRC_FAILED_SHM_READ;
      break;
    }
    if ((*flags & side.newFlag) == 0) continue;
    ZEB_FLOW("New entry, index = %d\n", static_cast<int>(index));
    // The entry holds a new registration, which replaces any copy of a
    // registration that it held before.
    DropAcceptedEntry(side.table, static_cast<uint32_t>(index), nullptr);
    *flags = (*flags & ~side.newFlag) | side.oldFlag;
    side.putEntry(*this, index);
    result = side.startRouter(static_cast<uint32_t>(index));
    if (result == ZEBRC_FAILED_NEW)
      ZEB_ERROR(side.function, ZEBRC_FAILED_NEW, 0, ZEB_SEVERITY_ERROR);
    else if (result != 0)
      ZEB_ERROR(side.function, ZEBRC_FAILED_THREAD, 0, ZEB_SEVERITY_ERROR);
  }
  return result;
}

void InitAnchor::RestoreOwnWords() {
  // Once Terminate has taken the agent's identity out, it stays out.
  if (TerminateFlag.load()) return;
  auto* area = reinterpret_cast<unsigned char*>(uvo());
  const auto* own = reinterpret_cast<const unsigned char*>(&ownWords);
  for (const OwnWord& word : kOwnWords) {
    if (memcmp(area + word.offset, own + word.offset, word.size) == 0) continue;
    char detail[96];
    snprintf(detail, sizeof detail, "ZEBRC_FAILED_SHM_READ %s changed by another process; restored",
             word.name);
    memcpy(area + word.offset, own + word.offset, word.size);
    ReportRepair(word.name, detail);
  }
  // The words of the registrations that the agent accepted, before the
  // lists are checked: a rebuild takes an entry whose flags say so for free.
  RestoreAcceptedEntries(*this);
  // The tables' names, sizes, counts and lists (restored by the check).
  MendTable(ApplicationTable);
  MendTable(SubsystemTable);
}

template <class Visit>
void InitAnchor::VisitWatchedWords(Visit visit) {
  // The area first: while its table names are the ones last seen, reading
  // the entries attaches no other table.
  if (!visit(uvo(), sizeof(CommonArea))) return;
  for (unsigned long i = 0; get_entry(i, 0); ++i) {
    // Links and registration record lie in a row: every word that a pass
    // restores (accepted_entries.h).
    static_assert(offsetof(ApplicationEntry, info) == 2 * sizeof(int32_t));
    ApplicationEntry* e = entry();
    if (!visit(e, offsetof(ApplicationEntry, info) + sizeof e->info) ||
        !visit(&e->registered, sizeof e->registered) || !visit(&e->flags, sizeof e->flags))
      return;
  }
  for (unsigned long i = 0; get_subsystem_entry(i, 0); ++i) {
    // Links, names, flags and registration time lie in a row.
    static_assert(offsetof(SubsystemEntry, registered) + sizeof(WYDTIMESTAMP) ==
                  offsetof(SubsystemEntry, DqSize));
    if (!visit(subsystem_entry(), offsetof(SubsystemEntry, DqSize))) return;
  }
}

bool InitAnchor::WatchedWordsChanged() {
  size_t at = 0;
  bool changed = false;
  VisitWatchedWords([&](const void* bytes, size_t size) {
    changed = at + size > watchedWords.size() || memcmp(bytes, &watchedWords[at], size) != 0;
    at += size;
    return !changed;
  });
  return changed || at != watchedWords.size();
}

void InitAnchor::NoteWatchedWords() {
  size_t total = 0;
  VisitWatchedWords([&total](const void*, size_t size) {
    total += size;
    return true;
  });
  watchedWords.resize(total);
  size_t at = 0;
  VisitWatchedWords([&](const void* bytes, size_t size) {
    if (size > total - at) return false;
    memcpy(watchedWords.data() + at, bytes, size);
    at += size;
    return true;
  });
}

void InitAnchor::EndPass() {
  NoteWatchedWords();
  // A word that another process changed while the pass ran, after the pass
  // had restored it, is in the note: restored now, it differs from the
  // note, and the next look makes a pass.
  RestoreOwnWords();
}

void InitAnchor::CheckOwnWords() {
  if (!valid) return;
  if (!TerminateFlag.load()) RestoreKeptMarks(ReportMarkRepair, this);
  const LockResult locked = anchorLock->lock_bounded(ZEB_ANCHOR_LOCK_SECONDS);
  if (locked == LockStillHeld) return;  // reported when the bound passed
  if (locked != LockTaken) {
    ZEB_ERROR("InitAnchor::CheckOwnWords", ZEBRC_FAILED_LOCK, locked == LockBusy ? EAGAIN : 0,
              ZEB_SEVERITY_WARNING);
    return;
  }
  get_uvo();
  RestoreOwnWords();
  EndPass();
  put_uvo();
  if (anchorLock->unlock() != Unlocked)
    ZEB_ERROR("InitAnchor::CheckOwnWords", ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
}

void InitAnchor::ReportRepair(const char* word, const char* detail) {
  CountAreaRepair(ZEB_HERE, word, detail);
}

uint32_t InitAnchor::ExpandApplicationTable(uint32_t n) { return GrowTable(ApplicationTable, n); }

uint32_t InitAnchor::ExpandSubsystemTable(uint32_t n) { return GrowTable(SubsystemTable, n); }

void InitAnchor::Terminate() {
  TerminateFlag.store(1);
  EntryAnchor::SetAgentEnding(true);
  // The agent's identity leaves the area: processes stop writing to an agent
  // that ends, and none registers with it any more (nobody would answer).
  if (valid && anchorLock->lock(ZEB_ANCHOR_LOCK_SECONDS) == LockTaken) {
    memset(static_cast<void*>(&uvo()->agent_proc), 0, sizeof uvo()->agent_proc);
    put_uvo();
    if (anchorLock->unlock() != Unlocked)
      ZEB_ERROR("InitAnchor::Terminate", ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
  }
  if (newInlineService != nullptr) newInlineService->raise();
  if (newSubsystem != nullptr) newSubsystem->raise();
}

void InitAnchor::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("valid = %d", static_cast<int>(valid));
  ZEB_FLOW("reason = %d", static_cast<int>(reason.load()));
  ZEB_FLOW("TerminateFlag = %d", static_cast<int>(TerminateFlag.load()));
  ZEB_FLOW("NoRoom = %d", static_cast<int>(NoRoom));
  ZEB_FLOW("NoRoomSubsystem = %d", static_cast<int>(NoRoomSubsystem));
  Anchor::Print();
  if (newInlineService) newInlineService->Print();
  if (newSubsystem) newSubsystem->Print();
  if (anchorLock) anchorLock->Print();
  agentProc.Print();
}
