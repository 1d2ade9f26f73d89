// The exit library's entry: the exported wydExitEntry, the exit-definition
// record, and the nine entry points that the platform calls. Every entry
// point returns 1; failures reach the platform only through its error
// callback. Every entry point runs under the exit's own lock, termination
// included, so that no call finds an ExitInfo that another one deletes; and
// no exception leaves an entry point into the platform's process.
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "exit/exit_config.h"
#include "exit/exit_connect.h"
#include "exit/exit_error.h"
#include "exit/exit_info.h"
#include "exit/exit_platform.h"
#include "exit/exit_records.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/dataqueue/zeb_record_trace.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBS.entry")

namespace {

constexpr uint32_t kDone = 1;

// The exit's own lock: a process's calls into the exit run one at a time.
std::mutex exitCalls;

// Runs body under the exit's lock. An allocation that fails inside the
// standard library ends the call, never the platform's process.
template <class Body>
uint32_t Locked(const char* function, Body body) {
  std::lock_guard<std::mutex> hold(exitCalls);
  try {
    body();
  } catch (const std::exception& failure) {
    ZEB_FLOW("%s abandoned: %s", function, failure.what());
  }
  return kDone;
}

// Runs body with the ExitInfo of the control block, under the exit's lock;
// not at all without an ExitInfo or without the platform's block.
template <class Body>
uint32_t WithExit(const char* function, WYDYDTL* ctl, const void* block, Body body) {
  return Locked(function, [&] {
    ExitInfo* exitInfo = ExitInfo::FromControl(ctl);
    if (exitInfo != nullptr && block != nullptr) body(exitInfo);
  });
}

void Dump(const char* label, const void* data, uint32_t length) {
  if (ZEB_DUMPING()) TRC1_Dump(zebTraceUnit, __LINE__, label, data, length);
}

// A record whose counts make it longer than any record the queue carries,
// met at the caller's place where.
void RefuseRecord(ZebSourcePlace where, ExitInfo* exitInfo, const char* function,
                  uint32_t count) {
  EXIT_ERROR_AT(where, exitInfo, function, ZEBRC_FAILED_DQ_TOOSMALL, count, ZEB_SEVERITY_ERROR);
  exit_count_lost(exitInfo, ZEBRC_FAILED_DQ_TOOSMALL);
}

// Copies text into a field of width bytes, NUL-terminated within it.
void CopyField(char* field, size_t width, const char* text, size_t textMax) {
  size_t length = text != nullptr ? strnlen(text, std::min(textMax, width - 1)) : 0;
  if (length != 0) memcpy(field, text, length);
  memset(field + length, 0, width - length);
}

// Takes the platform's description of the process into the registration.
void TakeInitialisation(ExitInfo* exitInfo, const WYDEXITINIT* init) {
  InlineServiceInfo& info = exitInfo->info;
  if (init->InitDtl != nullptr) memcpy(&info.InitDtl, init->InitDtl, sizeof info.InitDtl);
  CopyField(info.Version, sizeof info.Version, init->VersionText, sizeof info.Version);
  info.ElementType = init->ElementType;
  CopyField(info.NodeName, sizeof info.NodeName, init->NodeName, sizeof init->NodeName);
  if (init->Object != nullptr) {
    memcpy(info.ObjName, init->Object->Name, sizeof info.ObjName);
  } else {
    memset(info.ObjName, ' ', sizeof info.ObjName);
  }
}

void Initialize(WYDYDTL* ctl, WYDEXITINIT* init) {
  if (ctl == nullptr || init == nullptr) return;
  auto* exitInfo = new (std::nothrow) ExitInfo();
  if (exitInfo == nullptr) {
    ZEB_FLOW("No memory for the exit's state; the exit stays inactive");
    return;
  }
  ctl->anchor = exitInfo;
  // The platform keeps the process's start beside its SM control block.
  if (init->InitDtl != nullptr) init->InitDtl->InitTime = exitInfo->info.process.InitTime;
  if (PlatformInitialize("zebsexit", 1) != 0) ZEB_FLOW("Key file prefix refused");
  if (init->InitDtl != nullptr) {
    const WYDSMCTRL_3& initial = init->InitDtl->SMCtrl;
    ZEB_FLOW("Initial Performance Flag = %X", initial.PerfType);
    ZEB_FLOW("Initial ETE Style        = %X", initial.EteStyle);
    ZEB_FLOW("Initial Inflight Style   = %X", initial.InFlight);
  }
  ZEB_FLOW("Exit Info = %p", static_cast<void*>(exitInfo));

  exitInfo->callbacks = ctl->functions;
  TakeInitialisation(exitInfo, init);
  exitInfo->SetConfig(
      ReadExitConfig(exitInfo, ctl, exitInfo->info.ElementType, exitInfo->info.ObjName));
  exit_init(exitInfo);
}

uint32_t zebSysInitialize(WYDYDTL* ctl, WYDEXITINIT* init, uint32_t) {
  ZEB_ENTRY("zebSysInitialize");
  return Locked("zebSysInitialize", [&] { Initialize(ctl, init); });
}

uint32_t zebSysTerminate(WYDYDTL* ctl, uint32_t) {
  ZEB_ENTRY("zebSysTerminate");
  return WithExit("zebSysTerminate", ctl, ctl, [ctl](ExitInfo* exitInfo) {
    ctl->anchor = nullptr;
    exit_term(exitInfo);
    delete exitInfo;
  });
}

uint32_t zebSysReportEte(WYDYDTL* ctl, WYDETEDTL_5* record) {
  ZEB_ENTRY("zebSysReportEte");
  return WithExit(__func__, ctl, record, [record](ExitInfo* exitInfo) {
    uint32_t length = EteRecordLength(record);
    if (length == 0) return RefuseRecord(ZEB_HERE, exitInfo, "zebSysReportEte", record->Count);
    Dump("Ete Data", record, length);
    exit_data(exitInfo, DataETE, record, length);
  });
}

uint32_t zebSysReportPerformance(WYDYDTL* ctl, WYDPERFDTL_4* record) {
  ZEB_ENTRY("zebSysReportPerformance");
  return WithExit(__func__, ctl, record, [record](ExitInfo* exitInfo) {
    uint32_t length = PerfRecordLength(record);
    if (length == 0)
      return RefuseRecord(ZEB_HERE, exitInfo, "zebSysReportPerformance", record->Count);
    Dump("Performance Data\n", record, length);
    exit_data(exitInfo, DataPerf, record, length);
  });
}

uint32_t zebSysReportInFlight(WYDYDTL* ctl, WYDINFLIGHT_4* record, WYDWFLOW_5* workflow) {
  ZEB_ENTRY("zebSysReportInFlight");
  return WithExit(__func__, ctl, record, [record, workflow](ExitInfo* exitInfo) {
    if (record->ET == ZEB_INFLIGHT_CLOSE_THEME && exitInfo->info.IsClient()) return;
    const void* data = record;
    uint32_t length = sizeof *record;
    uint32_t type = DataInFlight;
    ComposedRecord composed;
    if (workflow != nullptr) {
      length = WorkflowRecordLength(workflow);
      if (length == 0)
        return RefuseRecord(ZEB_HERE, exitInfo, "zebSysReportInFlight", workflow->SCN);
      composed = ComposeWorkflowRecord(record, workflow, length);
      if (!composed.data) return;
      data = composed.data.get();
      type = DataWFlow;
      TraceWorkflow(workflow, length - sizeof *record);
    }
    TraceInflight(record);
    if (record->Catcher[0] == '\0') {
      ZEB_FLOW("No catcher information, In-flight data discarded");
      return;
    }
    exit_data(exitInfo, type, data, length);
  });
}

uint32_t zebSysReportError(WYDYDTL* ctl, WYDERRORDTL* detail) {
  ZEB_ENTRY("zebSysReportError");
  return WithExit(__func__, ctl, detail, [detail](ExitInfo* exitInfo) {
    if (detail->DataLength != 0 && detail->Data == nullptr) {
      ZEB_FLOW("Alert announces %u data bytes without data, not written", detail->DataLength);
      return;
    }
    uint32_t length = AlertRecordLength(detail);
    if (length == 0)
      return RefuseRecord(ZEB_HERE, exitInfo, "zebSysReportError", detail->DataLength);
    ComposedRecord composed = ComposeAlertRecord(detail, length);
    if (!composed.data) return;
    Dump("Alert Data\n", composed.data.get(), length);
    exit_data(exitInfo, DataError, composed.data.get(), length);
  });
}

uint32_t zebSysCheckStatus(WYDYDTL* ctl, WYDSMCTRL_3* control) {
  ZEB_ENTRY("zebSysCheckStatus");
  return WithExit(__func__, ctl, control,
                  [control](ExitInfo* exitInfo) { exit_controls(exitInfo, control); });
}

uint32_t zebSysCheckTerm(WYDYDTL* ctl, uint32_t* terminate) {
  ZEB_ENTRY("zebSysCheckTerm");
  return WithExit(__func__, ctl, terminate,
                  [terminate](ExitInfo* exitInfo) { exit_check_term(exitInfo, terminate); });
}

uint32_t zebSysSetTag(WYDYDTL* ctl, WYDTAGREQUEST* request) {
  return WithExit(__func__, ctl, request,
                  [request](ExitInfo* exitInfo) { exitInfo->themes.SetTag(request); });
}

const WYDEXITFUNCS zebSysFuncs = {
    zebSysInitialize,        zebSysTerminate,   zebSysReportEte,
    zebSysReportInFlight,    zebSysReportError, zebSysCheckStatus,
    zebSysReportPerformance, zebSysCheckTerm,   zebSysSetTag,
};

const WYDEXITDEF zebSysExitDef = {
    {'Y', 'D', 'X', 'T'}, {1, 4, 5, 1, 1, 0, WYD_EXIT_FUNCTION_COUNT}, &zebSysFuncs};

}  // namespace

extern "C" __attribute__((visibility("default"))) int wydExitEntry(void** definition) {
  if (definition != nullptr) *definition = const_cast<WYDEXITDEF*>(&zebSysExitDef);
  return 1;
}
