// Process control of one element: its started processes, and the start and
// stop steps that keep its process counts between the start record's
// minimum and maximum. Every operation here runs under the element's item
// lock.
#include <strings.h>

#include <cstdio>
#include <new>
#include <string>

#include "agent/command_report.h"
#include "agent/global_info.h"
#include "agent/uvo_anchor.h"
#include "elements/anchor_ref.h"
#include "elements/ils_process.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

// Turns requests to start or stop an element into changes of a few counters and, only when those
// do not suffice, into a real process. The public steps first reread the start record, then drop
// dead processes from the list of started ones, then compare the element's potential count with a
// limit. A start first withdraws a pending stop or queues a restart behind a terminating process
// before it creates one; a stop works the other way round and first withdraws a queued restart.
// Failed starts set a growing wait, which a successful direct start clears.
ZEB_TRACE_UNIT("ZEB.elements.control")

namespace {

// The only environment style the agent starts processes of.
constexpr char kUnix[] = "Unix";

// Reports a start's failure as code with the element's name and the start's
// error number, from the caller's place where.
uint32_t ReportStart(ZebSourcePlace where, const char* function, unsigned code,
                     const char* codeName, const char* element, unsigned long startErrno) {
  return ReportCommand(where, function, code, codeName,
                       std::string(element) + " " + std::to_string(startErrno));
}

// The most activity passes the keep-minimum waits between tries of a start
// that keeps failing.
constexpr uint32_t kMaxStartBackoff = 32;

}  // namespace

// Only the first failure in a row is reported; later ones are just traced, so a start that keeps
// failing does not flood the reports. The function name is that of StartProcess, the step that
// failed.
void StatBEItem::StartFailed(unsigned long error) {
  constexpr char kFunction[] = "StatBEItem::StartProcess";
  if (failedStarts++ == 0) {
    ReportStart(ZEB_HERE, kFunction, ZEBRC_CMD_AUTOSTART_FAILED, "ZEBRC_CMD_AUTOSTART_FAILED", name,
                error);
  } else {
    ZEB_FLOW("%s: start failed again (%u in a row), error %lu", name, failedStarts, error);
  }
  // The wait doubles with each failure in a row: 1, 2, 4, 8, 16, then 32 from the sixth on. The
  // test on failedStarts also keeps the shift small however long the failures go on.
  startPassesToWait = failedStarts <= 5 ? 1u << (failedStarts - 1) : kMaxStartBackoff;
}

void StatBEItem::StartSucceeded() {
  failedStarts = 0;
  startPassesToWait = 0;
}

// Returns 0 without a directory or when the read yields 0. Callers must then leave the processes
// alone, because the limits and program fields cannot be relied on as current.
int StatBEItem::RefreshStartRecord() {
  ZebInit* directory = GInfo.pZebInit;
  if (directory == nullptr) return 0;
  return directory->ReadStart(name, elementType, startRecord, minInstances, maxInstances, autoStart,
                              program, parameters, environmentStyle, subsystem, subsystemId,
                              startModCount, &startReadTime) != 0;
}

void StatBEItem::DropStarted(ILSProcess* process) {
  delete process;
  DecrementCount(started);
  // Keeps terminateWhenConnected from exceeding started: with 2 started and both marked to stop,
  // one death leaves 1 and 1. Otherwise a stop would stay pending for a process that no longer
  // exists.
  if (terminateWhenConnected > started) terminateWhenConnected = started;
}

void StatBEItem::VerifyProcesses() {
  auto* process = static_cast<ILSProcess*>(processList.First());
  while (process != nullptr) {
    // The successor is fetched first because DropStarted deletes the process that holds the link.
    auto* next = static_cast<ILSProcess*>(process->link.Next());
    if (!process->process.IsProcessActive()) DropStarted(process);
    process = next;
  }
}

// Returns 1 only when a new process was created and listed. A return of 0 with result unchanged
// means that none was needed or that a counter took care of the request; a failure sets result.
// The caller must pass result as 0, since any other value would make the check after the start
// discard a good process.
int StatBEItem::StartProcess(uint32_t max, const char* envStyle, const char* programPath,
                             const char* programParameters, const char* subsystemName,
                             const char* subsystemIdName, int& result) {
  constexpr char kFunction[] = "StatBEItem::StartProcess";
  if (GInfo.IsUnitTest("ignore env")) {
    ZEB_FLOW("Unit Test: %s", GInfo.pUnitTest);
  } else if (strcasecmp(envStyle, kUnix) != 0) {
    char context[3 * ZEB_ELEMENT_NAME_SIZE];
    snprintf(context, sizeof context, "%s, found %s, should be %s", name, envStyle, kUnix);
    result =
        static_cast<int>(ZEB_REPORT_COMMAND(kFunction, ZEBRC_CMD_AUTOSTART_WRONG_ENV, context));
    return 0;
  }
  const uint32_t potential = Potential();
  if (potential >= max) {
    ZEB_FLOW("%s: Potential (%d) greater than max (%d)", name, static_cast<int>(potential),
             static_cast<int>(max));
    return 0;
  }
  if (terminateWhenConnected != 0) {
    // A started process that was to be stopped goes on running instead.
    ZEB_FLOW("%s: Allow pending process to connect", name);
    --terminateWhenConnected;
    return 0;
  }
  if (terminating != 0) {
    ZEB_FLOW("%s: Restart after one terminates", name);
    // The new process is left until one that is terminating has gone; StopProcess can still take
    // this request back.
    ++restartPending;
    return 0;
  }
  ZEB_FLOW("Starting %s", name);
  auto* process =
      new (std::nothrow) ILSProcess(programPath, programParameters, subsystemName, subsystemIdName);
  if (process == nullptr) {
    result =
        static_cast<int>(ZEB_REPORT_COMMAND(kFunction, ZEBRC_CMD_INSUFFICIENT_RESOURCES, name));
    return 0;
  }
  unsigned long startErrno = 0;
  switch (process->process.Valid(startErrno)) {
    case 0:
      break;
    case ZEB_NO_SUBSYSTEM:
      result = static_cast<int>(ReportStart(ZEB_HERE, kFunction, ZEBRC_CMD_AUTOSTART_NO_SUBSYSTEM,
                                            "ZEBRC_CMD_AUTOSTART_NO_SUBSYSTEM", name, startErrno));
      break;
    case ZEBRC_FAILED_ALLOCATION:
      result = static_cast<int>(ReportStart(ZEB_HERE, kFunction, ZEBRC_CMD_INSUFFICIENT_RESOURCES,
                                            "ZEBRC_CMD_INSUFFICIENT_RESOURCES", name, startErrno));
      break;
    default:
      // Only this case counts towards the backoff; a missing subsystem or a failed allocation
      // leaves failedStarts as it is.
      StartFailed(startErrno);
      result = ZEBRC_CMD_AUTOSTART_FAILED;
      break;
  }
  if (result != 0) {
    delete process;
    return 0;
  }
  // A direct start has run its program; one through a subsystem is known
  // to have when the subsystem answers.
  if (!process->process.Skip()) StartSucceeded();
  if (GInfo.pStatBEList != nullptr)
    GInfo.pStatBEList->AddInlineService(&process->process, name, elementType);
  process->link.AddToList(&processList, 0, process);
  // Goes up with each entry added to processList, as DropStarted takes both back together.
  ++started;
  return 1;
}

// Takes at most one step per call, from the cheapest to the latest to act: cancel a queued
// restart, ask a connected process to end, or mark a started one to end once it connects.
void StatBEItem::StopProcess(uint32_t min) {
  VerifyProcesses();
  const uint32_t potential = Potential();
  if (potential <= min) {
    ZEB_FLOW("Potential (%d) less than or equal to min (%d)", static_cast<int>(potential),
             static_cast<int>(min));
    return;
  }
  if (restartPending != 0) {
    ZEB_FLOW("No need to restart a process");
    --restartPending;
    return;
  }
  if (connected > terminating) {
    // Only one process is asked.
    for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
         ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
      UvoAnchor* anchor = ref->GetAnchor();
      // Passing over anchors already asked keeps terminating at one count per process. With 3
      // connected and 1 terminating, one of the other two is asked. If no anchor qualifies,
      // control falls through to the started processes.
      if (anchor == nullptr || ref->terminateRequested) continue;
      anchor->TerminateILS();
      ref->terminateRequested = 1;
      ++terminating;
      return;
    }
  }
  if (started > terminateWhenConnected) {
    ZEB_FLOW("Will terminate a process when it connects");
    ++terminateWhenConnected;
    return;
  }
  ZEB_FLOW("All have been or will be terminated");
}

int StatBEItem::StartSubnode(int& result) {
  if (!RefreshStartRecord()) {
    result = static_cast<int>(
        ZEB_REPORT_COMMAND("StatBEItem::StartSubnode", ZEBRC_CMD_AUTOSTART_LDAP_FAILURE, name));
    return 0;
  }
  VerifyProcesses();
  StartProcess(maxInstances, environmentStyle, program, parameters, subsystem, subsystemId, result);
  // Success means no error, not a new process: an element already at its maximum also returns 1.
  return result == 0;
}

int StatBEItem::StopSubnode(int& result) {
  if (!RefreshStartRecord()) {
    result = static_cast<int>(
        ZEB_REPORT_COMMAND("StatBEItem::StopSubnode", ZEBRC_CMD_AUTOSTOP_LDAP_FAILURE, name));
    return 0;
  }
  StopProcess(minInstances);
  return result == 0;
}

int StatBEItem::AutoStartSubnode(int& result, int force, int bySubsystem, const char* subsystemName,
                                 const char* subsystemIdName) {
  // An unforced pass runs once per element, until autoStarted is cleared. A failed record read or
  // a different subsystem returns before the flag is set, so a later pass tries again.
  if (!force && autoStarted) return 0;
  if (!RefreshStartRecord()) {
    result = static_cast<int>(
        ZEB_REPORT_COMMAND("StatBEItem::AutoStartSubnode", ZEBRC_CMD_AUTOSTART_LDAP_FAILURE, name));
    return 0;
  }
  if (bySubsystem &&
      (strcasecmp(subsystemName, subsystem) != 0 || strcasecmp(subsystemIdName, subsystemId) != 0))
    return 0;
  int startedOne = 0;
  if (autoStart != 1) {
    result = static_cast<int>(
        ZEB_REPORT_COMMAND("StatBEItem::AutoStartSubnode", ZEBRC_CMD_AUTOSTART_OFF, name));
  } else {
    VerifyProcesses();
    // Any return other than 1 ends the loop, so a failing start is not repeated within the same
    // pass.
    while (Potential() < minInstances &&
           StartProcess(maxInstances, environmentStyle, program, parameters, subsystem, subsystemId,
                        result) == 1)
      startedOne = 1;
  }
  // Without its subsystem the pass is repeated once the subsystem is there.
  if (result != ZEBRC_CMD_AUTOSTART_NO_SUBSYSTEM) autoStarted = 1;
  return startedOne;
}
