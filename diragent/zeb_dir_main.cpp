// The directory agent's entry, hooks, loader, Initialization thread,
// automation command callback and shutdown.
#include "diragent/zeb_dir_main.h"

#include <signal.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "diragent/zeb_dir_tables.h"
#include "diragent/zeb_dir_timer.h"
#include "diragent/zeb_directory.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/startup/zeb_diagnostics.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_setting_warning.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/startup/zeb_startup.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/automation.h"
#include "platform/jol/jol_settings.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/uvo_identity.h"
#include "platform/jol/uvo_main.h"

ZEB_TRACE_UNIT("ZEB.dir.main")

namespace {

constexpr char kProduct[] = "EB";
constexpr char kAffinity[] = "0000000000000000100000000000000000000000000";
constexpr char kSubsystem[] = "Ldap";
constexpr char kNodeType[] = "EB";
// Characters of the host name under which the agent reports.
constexpr size_t kReportedHostMax = 63;
// Entries of an automation command's word vector.
constexpr int kCommandWords = 256;
// Result of an automation command whose text cannot be copied.
constexpr long kCommandNoMemory = 10;

// Guards DirInfo against its deletion while a snapshot prints it.
std::mutex& ListMutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}

// The Initialization pause, which shutdown ends early.
struct Pause {
  std::mutex mutex;
  std::condition_variable woken;
  bool ending = false;
};
Pause& InitializationPause() {
  static Pause& pause = *new Pause;
  return pause;
}

// This host's name upper-cased and cut at its first '.'.
std::string ReportedHostname() {
  std::string name = UVO_GetHostname();
  name = name.substr(0, std::min(name.find('.'), kReportedHostMax));
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

int MyLoadAgents() {
  ZEB_ENTRY("MyLoadAgents");
  static std::atomic<int> loaded{0};
  if (loaded.exchange(1) != 0) return 0;
  // Every refused setting of the agent is said here, once, whichever part
  // of it reads the setting and whenever.
  ReportRefusedSettings(kByZebadir, "MyLoadAgents", ZEB_HERE);
  SetTimerWork(DirTimerWork());
  UVO_SetProduct(kProduct, ZEB_VERSION);
  UVO_SetHostname(ReportedHostname().c_str());
  UVO_SetAffinity(kAffinity);
  UVO_SetSubsystemId(kSubsystem);
  UVO_SetNodeType(kNodeType);
  auto* list = new DirGlobalInfo;
  {
    std::lock_guard<std::mutex> hold(ListMutex());
    DirInfo = list;
  }
  DynamicTraceInit();
  SnapshotInit();
  TraceUnlock();
  zeb_dirperf_init();
  zeb_dirstatus_init();
  const int result = ZEB_START_THREAD(list->InitHandle, Initialization, nullptr);
  if (result != ZEB_THREAD_OK)
    ZEB_ERROR("MyLoadAgents", ZEBRC_FAILED_THREAD, static_cast<unsigned long>(result),
              ZEB_SEVERITY_ERROR);
  return 0;
}

void* Initialization(void*) {
  ZEB_ENTRY("Initialization");
  Pause& pause = InitializationPause();
  {
    std::unique_lock<std::mutex> hold(pause.mutex);
    pause.woken.wait_for(hold, jol::ScaledPeriod(ZEB_DIR_INITIALIZATION_PAUSE),
                         [&] { return pause.ending; });
  }
  zebLogOk();
  zebLog(0, "Vesk Directory UVO - Initialization Complete", "zebadpra");
  return nullptr;
}

int EBCommandCallback(QnuvoAutomationCapsule* capsule) {
  ZEB_ENTRY("EBCommandCallback");
  const char* command = capsule->Command() != nullptr ? capsule->Command() : "";
  const size_t length = strlen(command);
  long result = kCommandNoMemory;
  if (std::unique_ptr<char[]> text{new (std::nothrow) char[length + 1]}) {
    memcpy(text.get(), command, length + 1);
    char* words = text.get() + std::min<size_t>(length, 3);
    char* argv[kCommandWords];
    const int argc = ConstructArgs(words, "zebadir", argv, kCommandWords);
    result = AgentCommandHandler(argc, argv);
  }
  capsule->SetResults(result);
  qnuvo::FinishedAutomationCommand(capsule->Request(), capsule);
  return 0;
}

void Terminate() {
  ZEB_ENTRY("Terminate");
  TerminateInProgress = 0;
  Pause& pause = InitializationPause();
  {
    std::lock_guard<std::mutex> hold(pause.mutex);
    pause.ending = true;
  }
  pause.woken.notify_all();
  DirGlobalInfo* list = DirInfo;
  if (list == nullptr) return;
  SThreadImpl::WaitThread(list->InitHandle);
  for (auto* server = static_cast<zebDirectory*>(list->First()); server != nullptr;
       server = static_cast<zebDirectory*>(server->link.Next())) {
    std::lock_guard<ZebMutex> hold(server->Mutex());
    server->CancelTimer();
  }
  WaitForTimerWork();
  std::lock_guard<std::mutex> hold(ListMutex());
  delete list;
  DirInfo = nullptr;
}

int zeb_main(int argc, char** argv) {
  ZEB_ENTRY("zeb_main");
  // A write to a connection that the server closed fails instead of ending
  // the agent.
  signal(SIGPIPE, SIG_IGN);
  if (UVO_RegisterAgentLoader(MyLoadAgents) != 0 ||
      UVO_RegisterCommandCallback(kProduct, EBCommandCallback) != 0) {
    ZEB_ERROR("zeb_main", ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
    return ZEB_EXIT_FAILURE;
  }
  const int result = jolmain(argc, argv);
  Terminate();
  if (result != 0) {
    ZEB_ERROR("zeb_main", ZEBRC_FAILED_LOGIC, static_cast<unsigned long>(result),
              ZEB_SEVERITY_ERROR);
    return ZEB_EXIT_FAILURE;
  }
  return 0;
}

int AgentCommandHandler(int argc, char** argv) {
  ZEB_ENTRY("AgentCommandHandler");
  ZEB_FLOW("Command taken, no action: %s", argc > 1 ? argv[1] : "");
  return 1;
}

void Print() {
  std::lock_guard<std::mutex> hold(ListMutex());
  if (DirInfo != nullptr) DirInfo->Print();
}

int main(int argc, char** argv) {
  // Every other command is taken without action, with the result 1.
  const AgentProgramHelp help{"", {1}, ""};
  return distributed_main(argc, argv, help);
}
