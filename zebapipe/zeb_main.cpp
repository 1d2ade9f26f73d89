// The agent program's entry, its hooks zeb_main and Print, and its loader.
#include "zebapipe/zeb_main.h"

#include <atomic>
#include <new>

#include "agent/global_info.h"
#include "agent/zeb_automation.h"
#include "elements/element_sample.h"
#include "elements/performance_timer.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/startup/zeb_startup.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_routing.h"
#include "platform/jol/automation.h"
#include "platform/jol/uvo_identity.h"
#include "platform/jol/uvo_main.h"
#include "tables/zeb_info_agent.h"
#include "tables/zeb_tables.h"
#include "zebapipe/zeb_anchor_gate.h"
#include "zebapipe/zeb_timers.h"

ZEB_TRACE_UNIT("ZEB.agent.main")

namespace {

std::atomic<int> loaded{0};

// A loader step failed: the agent cannot serve, so it reports the failure
// and shuts down in order, ending with a failure exit value.
int AbandonLoad(ZebSourcePlace where, ZebReason code, unsigned long reason) {
  zebError(nullptr, 10000 + code, 100, reason, 0, ZEB_SEVERITY_ERROR, where.line, "MyLoadAgents",
           ZEB_VERSION, where.file,
           code == ZEBRC_FAILED_THREAD ? "ZEBRC_FAILED_THREAD" : "ZEBRC_FAILED_ALLOCATION");
  ZEB_FLOW("Process Exit with %X", static_cast<unsigned>(ZEB_EXIT_FAILURE));
  zebLog(1, "Process Exiting 1", __FILE_NAME__);
  zebLogOk();
  ShutDownAfterFailure();
  return 0;
}

}  // namespace

int MyLoadAgents() {
  ZEB_ENTRY("MyLoadAgents");
  if (loaded.exchange(1) != 0) return 0;
  SetTimerWork(AgentTimerWork());
  StartInflight();
  // The processes' end-to-end and in-flight lists and the consumers of their
  // records, before any process registers.
  InstallInflightTracking();
  GInfo.setGlobalVariables();
  GInfo.setupUVO();
  // The tables' agents sample the elements; each online element has a
  // "Performance" timer of the agent's.
  zeb_SetSampleFactory(NewElementSample);
  SetPerformanceTimers(CreateTimer, DeleteTimer);
  if (new (std::nothrow) StatBEList == nullptr)
    return AbandonLoad(ZEB_HERE, ZEBRC_FAILED_ALLOCATION, 0);
  // The directory client knows this host as the framework does: upper case,
  // without its domain, so that a startup record's machine matches it.
  char host[64];
  AgentHostname(host);
  GInfo.pZebInit = new (std::nothrow) ZebInit(host, &GInfo.checkTime, &GInfo.ctime,
                                              &GInfo.csize, &GInfo.persist, &GInfo.max,
                                              &GInfo.dq_size);
  if (GInfo.pZebInit == nullptr) return AbandonLoad(ZEB_HERE, ZEBRC_FAILED_ALLOCATION, 0);
  zeb_SetFlowNames(GInfo.pZebInit);
  CreateTimer("Directory", GInfo.pDirectoryTimer, GInfo.checkTime, nullptr);
  for (unsigned (*init)() : kZebTableInits) init();
  const int result = ZEB_START_THREAD(GInfo.initThread, Initialization, nullptr);
  if (result != ZEB_THREAD_OK)
    return AbandonLoad(ZEB_HERE, ZEBRC_FAILED_THREAD, static_cast<unsigned long>(result));
  return 0;
}

int zeb_main(int argc, char** argv) {
  ZEB_ENTRY("zeb_main");
  if (UVO_RegisterAgentLoader(MyLoadAgents) != 0 ||
      UVO_RegisterCommandCallback("EB", EBCommandCallback) != 0) {
    ZEB_ERROR("zeb_main", ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
    return ZEB_EXIT_FAILURE;
  }
  const int result = jolmain(argc, argv);
  if (result != 0 || !loaded) {
    ZEB_ERROR("zeb_main", ZEBRC_FAILED_LOGIC, static_cast<unsigned long>(result),
              ZEB_SEVERITY_ERROR);
    RecordFailure();
  }
  Terminate();
  ZEB_EXIT_WITH(AgentExitValue());
  return AgentExitValue();
}

void Print() {
  SThreadImpl::Print();
  {
    AnchorGate gate;
    GInfo.Print();
    if (GInfo.pStatBEList != nullptr) GInfo.pStatBEList->Print();
    PrintSamples();
  }
  PrintHttpConnections();
}

int main(int argc, char** argv) {
  const AgentProgramHelp help{
      AgentCommandWords(),
      {ZEBRC_CMD_INVALID_COMMAND, ZEBRC_CMD_NAME_MISSING, ZEBRC_CMD_INVALID_TRACE,
       ZEBRC_CMD_INVALID_TRACE_OPTION, ZEBRC_CMD_INVALID_COST_OPTION, ZEB_CMD_COST_NOT_NUMBER},
      AgentCommandOptions()};
  return distributed_main(argc, argv, help);
}
