// Connecting to the agent and writing through the registration.
#include "exit/exit_connect.h"

#include <cstdint>
#include <new>

#include "exit/exit_anchor.h"
#include "exit/exit_error.h"
#include "exit/exit_info.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_trace.h"
#include "foundation/sysv/zeb_platform.h"

ZEB_TRACE_UNIT("ZEBS.connect")

namespace {

// Connects when not connected; true when connected then.
bool Connected(ExitInfo* exitInfo) {
  if (!exitInfo->connected) exit_init(exitInfo);
  return exitInfo->connected != 0;
}

// A call through the registration failed: the connection is dropped, and
// the next call tries to register anew. When the registration has ended (3)
// while its agent runs on, that agent ended it and freed the entry: it is
// reported, and the process may register with the same agent again.
// Otherwise the agent is gone or replaced (its area and locks may be gone
// with it), and only another agent is registered with.
void Disconnect(ZebSourcePlace where, ExitInfo* exitInfo, const char* function,
                uint32_t result) {
  exitInfo->connected = 0;
  if (result != ZEBRC_FAILED_TERMINATED || !exitInfo->anchor->AgentServesOn(exitInfo)) return;
  ZEB_FLOW("Registration ended by the agent");
  EXIT_ERROR_AT(where, exitInfo, function, ZEBRC_FAILED_TERMINATED, 0, ZEB_SEVERITY_ERROR);
  exitInfo->ForgetAgent();
}

// Lets go of a registration. The orphan clean-up that every process runs
// at its start keeps the objects of an ended agent that processes of ours
// still have open or attached (as this one had them, to reach its records);
// a process that lets go of a registration whose agent has ended or been
// replaced runs it again, so that the last one to let go removes them
// rather than leave them until a process of ours starts next.
void LetGo(ExitInfo* exitInfo, InlineServiceAnchor* anchor) {
  const bool agentGone = !anchor->AgentRuns(exitInfo);
  delete anchor;
  if (agentGone) Gleen();
}

// Reports records that will never reach the agent.
void ReportLost(ZebSourcePlace where, ExitInfo* exitInfo, const char* function,
                uint32_t records) {
  if (records == 0) return;
  ZEB_FLOW("Data lost, %u records not written", records);
  EXIT_ERROR_AT(where, exitInfo, function, ZEBRC_FAILED_DQ_NOROOM, records, ZEB_SEVERITY_ERROR);
}

// Adds n to a count of lost records, which stops at its largest value.
void AddLost(ExitInfo* exitInfo, uint32_t ZebLostRecords::*count, uint32_t n) {
  ZebLostRecords more{};
  more.*count = n;
  AddLossCounts(exitInfo->lost, more);
}

// The counts of the process's loss reports that anchor's queue could not
// keep (a takeover or a discarded local cache) are counted again, to go out
// with its next one.
void CountDroppedLossReports(ExitInfo* exitInfo, InlineServiceAnchor* anchor) {
  AddLossCounts(exitInfo->lost, anchor->TakeDroppedLossReports());
}

// Tells the agent of the connection what the process lost since it last
// told one, in a DataLost record; the count is forgotten once the queue has
// taken it. Unless it is the process's last word, it goes only into an
// empty local cache, so that it never stands in the way of data.
void SendLosses(ExitInfo* exitInfo, bool last = false) {
  if (exitInfo->lost.Version == 0 || !exitInfo->connected ||
      (!last && exitInfo->anchor->CachedRecords() != 0))
    return;
  const uint32_t result =
      exitInfo->anchor->write(exitInfo, DataLost, &exitInfo->lost, sizeof exitInfo->lost);
  if (result == ZEBRC_OK || result == ZEB_DQ_CACHED) exitInfo->lost = ZebLostRecords{};
}

// Without a connection a record waits in the local cache of the last
// registration, for the next one to take over; a process that never
// registered has none, and its record is dropped.
uint32_t KeepForNext(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  if (exitInfo->anchor == nullptr) return ZEBRC_FAILED_TERMINATED;
  return exitInfo->anchor->Keep(exitInfo, type, data, length);
}

// The registration refused the record because it has ended: the record
// goes once more through a new registration, if one can be had at once,
// else it waits for the next one.
uint32_t WriteAgain(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  Disconnect(ZEB_HERE, exitInfo, "exit_data", ZEBRC_FAILED_TERMINATED);
  exit_init(exitInfo);
  if (exitInfo->connected) {
    SendLosses(exitInfo);
    uint32_t result = exitInfo->anchor->write(exitInfo, type, data, length);
    if (result != ZEBRC_FAILED_TERMINATED) return result;
    Disconnect(ZEB_HERE, exitInfo, "exit_data", result);
  }
  return KeepForNext(exitInfo, type, data, length);
}

// At the process's end, with a registration that cannot take what it
// holds: the records that its ended agent left unread join the local
// cache, and when there is anything to tell an agent (records or counts of
// losses), the process registers with the agent that runs now, which takes
// them over. Without one it stays unregistered.
void RegisterToEnd(ExitInfo* exitInfo) {
  if (exitInfo->anchor != nullptr) {
    const uint32_t lost = exitInfo->anchor->TakeUnread(exitInfo);
    ReportLost(ZEB_HERE, exitInfo, "exit_term", lost);
    AddLost(exitInfo, &ZebLostRecords::EndedAgent, lost);
    CountDroppedLossReports(exitInfo, exitInfo->anchor);
  }
  const bool holds = exitInfo->lost.Version != 0 ||
                     (exitInfo->anchor != nullptr && exitInfo->anchor->CachedRecords() != 0);
  if (!holds) return;
  if (exitInfo->connected) Disconnect(ZEB_HERE, exitInfo, "exit_term", ZEBRC_FAILED_TERMINATED);
  exit_init(exitInfo);
}

// The process is registered through anchor from now on. Records that the
// ended registration's agent never read, and those that it kept, go out
// through it.
void Register(ExitInfo* exitInfo, InlineServiceAnchor* anchor) {
  ZEB_FLOW("UVO connection succeeded");
  if (exitInfo->anchor != nullptr) {
    const uint32_t lost = anchor->AdoptRecords(exitInfo, *exitInfo->anchor);
    ReportLost(ZEB_HERE, exitInfo, "exit_init", lost);
    AddLost(exitInfo, &ZebLostRecords::EndedAgent, lost);
    CountDroppedLossReports(exitInfo, anchor);
    LetGo(exitInfo, exitInfo->anchor);
  }
  exitInfo->anchor = anchor;
  exitInfo->connected = 1;
}

// Looks, without waiting, for the answer to the registration that the
// agent left unanswered: true when the process is registered now, or still
// waits for that answer (the call then goes on unregistered, and a record
// is counted lost at once, or kept for the next registration); false when
// none comes, and a registration is to be tried anew.
bool AnsweredOrAwaited(ExitInfo* exitInfo) {
  InlineServiceAnchor* awaited = exitInfo->unanswered;
  if (awaited == nullptr) return false;
  const InlineServiceAnchor::Answer answer = awaited->LookForAnswer(exitInfo);
  if (answer == InlineServiceAnchor::Answer::Pending) return true;
  exitInfo->unanswered = nullptr;
  if (answer == InlineServiceAnchor::Answer::Answered) {
    Register(exitInfo, awaited);
    return true;
  }
  LetGo(exitInfo, awaited);
  return false;
}

}  // namespace

void exit_init(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_init");
  if (AnsweredOrAwaited(exitInfo)) return;
  ProcInfo agent(exitInfo->agent);
  ZEB_FLOW("Attempting connection");
  auto* anchor = new (std::nothrow) InlineServiceAnchor(exitInfo);
  // Repairs of the area made on the way go to the next agent reached.
  if (anchor != nullptr) AddLost(exitInfo, &ZebLostRecords::AreaRepairs, anchor->TakeRepairs());
  if (anchor != nullptr && anchor->Valid()) return Register(exitInfo, anchor);
  ZEB_FLOW("UVO connection failed");
  exitInfo->agent = agent;
  if (anchor != nullptr && anchor->Unanswered()) {
    // Its claim stands: the next calls look for the answer, not wait.
    exitInfo->unanswered = anchor;
    return;
  }
  delete anchor;
}

void exit_count_lost(ExitInfo* exitInfo, uint32_t result) {
  switch (result) {
    case ZEBRC_OK:
    case ZEB_DQ_CACHED:
      return;
    case ZEBRC_FAILED_TERMINATED:  // no registration ever held it
      return AddLost(exitInfo, &ZebLostRecords::Unregistered, 1);
    case ZEBRC_FAILED_DQ_NOROOM:
    case ZEBRC_FAILED_DQ_QUEUE_ALLOC:
    case ZEBRC_FAILED_DQ_QUEUE_TOO_BIG:
      return AddLost(exitInfo, &ZebLostRecords::NoRoom, 1);
    case ZEBRC_FAILED_DQ_TOOSMALL:
      return AddLost(exitInfo, &ZebLostRecords::TooLarge, 1);
    default:
      return AddLost(exitInfo, &ZebLostRecords::WriteFailed, 1);
  }
}

void exit_data(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length) {
  ZEB_ENTRY("exit_data");
  uint32_t result = 0;
  if (!Connected(exitInfo)) {
    result = KeepForNext(exitInfo, type, data, length);
  } else {
    SendLosses(exitInfo);
    result = exitInfo->anchor->write(exitInfo, type, data, length);
    if (result == ZEBRC_FAILED_TERMINATED) result = WriteAgain(exitInfo, type, data, length);
  }
  exit_count_lost(exitInfo, result);
  if (exitInfo->anchor != nullptr) {
    AddLost(exitInfo, &ZebLostRecords::WriteFailed, exitInfo->anchor->TakeDiscarded());
    CountDroppedLossReports(exitInfo, exitInfo->anchor);
  }
  if (result == ZEBRC_FAILED_TERMINATED) {
    ZEB_FLOW("Data dropped, never registered");
    return;
  }
  if (result == ZEBRC_FAILED_DQ_NOROOM) {
    ZEB_FLOW("Data lost, data queue full");
  } else if (result == ZEB_DQ_CACHED) {
    ZEB_FLOW("Data queued, data queue full");
  } else if (result != 0) {
    // Reported where it failed; the connection stays.
    ZEB_FLOW("Data lost, reason %u", result);
  }
}

void exit_controls(ExitInfo* exitInfo, WYDSMCTRL_3* ctl) {
  ZEB_ENTRY("exit_controls");
  if (!Connected(exitInfo)) return;
  if (uint32_t result = exitInfo->anchor->GetCtrl(exitInfo, ctl); result != 0)
    Disconnect(ZEB_HERE, exitInfo, "exit_controls", result);
  else
    SendLosses(exitInfo);
  ZEB_FLOW("Performance Flag = %X", ctl->PerfType);
  ZEB_FLOW("ETE Style        = %X", ctl->EteStyle);
  ZEB_FLOW("Inflight Style   = %X", ctl->InFlight);
}

void exit_check_term(ExitInfo* exitInfo, uint32_t* terminate) {
  ZEB_ENTRY("exit_check_term");
  if (!Connected(exitInfo)) return;
  if (uint32_t result = exitInfo->anchor->CheckTerm(exitInfo, terminate); result != 0) {
    Disconnect(ZEB_HERE, exitInfo, "exit_check_term", result);
    return;
  }
  // Records kept for want of room go out with the periodic check too, not
  // only ahead of the next record: an idle process would hold them back.
  // A write that fails leaves them for the next record's write to handle.
  exitInfo->anchor->WriteCached(exitInfo);
  SendLosses(exitInfo);
}

void exit_term(ExitInfo* exitInfo) {
  ZEB_ENTRY("exit_term");
  // What the process still holds goes to the agent that runs now when its
  // registration cannot take it: the process is not registered (its last
  // agent ended, and no write has registered it since), that agent has
  // ended or been replaced, or it closed the queue after its last read
  // while records of this process lie there or in the local cache. Only
  // when no agent takes the process is it reported as lost.
  if (!exitInfo->connected || !exitInfo->anchor->AgentRuns(exitInfo) ||
      exitInfo->anchor->ClosedWithRecords())
    RegisterToEnd(exitInfo);
  if (exitInfo->connected) {
    // Behind the cached records: the end writes them out with it.
    SendLosses(exitInfo, true);
    exitInfo->anchor->raiseTerminate(exitInfo);
  }
  if (exitInfo->anchor != nullptr) {
    // Connected or not, the agent may have been killed with records of
    // this process in its queue (a write trusts the agent's life for a
    // while, and so may not have noticed), or have closed the queue with
    // records in it and taken no new registration.
    // Counts of loss reports that it could not keep are reported with them.
    const uint32_t unread = exitInfo->anchor->TakeUnread(exitInfo);
    const uint64_t reported = LostRecordsCounted(exitInfo->anchor->TakeDroppedLossReports());
    const uint64_t lost = unread + exitInfo->anchor->CachedRecords() + reported;
    ReportLost(ZEB_HERE, exitInfo, "exit_term", lost > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lost));
  }
  if (exitInfo->anchor != nullptr) LetGo(exitInfo, exitInfo->anchor);
  if (exitInfo->unanswered != nullptr) LetGo(exitInfo, exitInfo->unanswered);
  exitInfo->anchor = nullptr;
  exitInfo->unanswered = nullptr;
  exitInfo->connected = 0;
}
