// The agent-wide state GInfo: configuration from the environment, the
// agent's identity in the framework, and its snapshot trace.
#include "agent/global_info.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/init_anchor.h"
#include "agent/uvo_subsystem_anchor.h"
#include "foundation/base/zeb_bounded_setting.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/startup/zeb_diagnostics.h"
#include "foundation/base/zeb_error.h"
#include "foundation/startup/zeb_forward.h"
#include "foundation/base/zeb_setting_warning.h"
#include "foundation/base/zeb_trace.h"
#include "platform/fep/osv1.h"
#include "platform/jol/uvo_identity.h"

ZEB_TRACE_UNIT("ZEB.agent.global")

GlobalInfo GInfo;

namespace {

// One numeric configuration variable: its bounds and default, the default
// as the environment service is given it, and the factor applied to
// whatever value is kept.
struct NumericSetting {
  SettingBounds bounds;
  const char* defaultText;
  std::atomic<uint32_t> GlobalInfo::*field;
  uint32_t factor;
};

constexpr long long kIntMax = 2147483647;

// In the order in which they are read.
constexpr NumericSetting kNumericSettings[] = {
    {{"ZEBAPMW", ZEB_MAX_WAIT_LEAST, ZEB_MAX_WAIT_MOST, ZEB_MAX_WAIT_DEFAULT}, "120",
     &GlobalInfo::max_wait, 1},
    {{"ZEBAPMAX", 1, kIntMax, 10}, "10", &GlobalInfo::max, 1},
    {{"ZEBAPSUB", 0, kIntMax, 1}, "1", &GlobalInfo::apsub, 1},
    {{"ZEBAPDQS", 5, 100, 20}, "20", &GlobalInfo::dq_size, 1024},
    {{"ZEBAPDQMAX", 5, 65536, 100}, "100", &GlobalInfo::dq_max, 1024},
    {{"ZEBAPACT", 60, 3600, 300}, "300", &GlobalInfo::checkTime, 1},
    {{"WYDCTIME", 0, kIntMax, 300}, "300", &GlobalInfo::ctime, 1},
    {{"WYDCSIZE", 0, kIntMax, 65535}, "65535", &GlobalInfo::csize, 1},
};

uint32_t ReadNumeric(const NumericSetting& s) {
  const char* value = OSV1_GetEnv(s.bounds.name, s.defaultText);
  if (value != nullptr && *value != '\0') ZEB_FLOW("%s = %s", s.bounds.name, value);
  int refused = 0;
  long long n = ReadBoundedSetting(zebTraceUnit, s.bounds, value, &refused);
  if (refused) ReportRefusedSetting(s.bounds, value, "GlobalInfo::setGlobalVariables", ZEB_HERE);
  return static_cast<uint32_t>(n);
}

// The framework identity of the agent, in the order the framework expects.
constexpr char kAffinity[] = "0000000000000000800000000000000000000000000";
static_assert(sizeof kAffinity == 44);

}  // namespace

GlobalInfo::~GlobalInfo() {
  delete pSampleList;
  delete pSubsystemList;
  delete pRegistration;
}

void GlobalInfo::setGlobalVariables() {
  ZEB_ENTRY("GlobalInfo::setGlobalVariables");
  const char* debug = OSV1_GetEnv("ZEB_DEBUG", "N");
  verbose = (debug != nullptr && debug[0] == 'Y') ? 1 : 0;
  pUnitTest = OSV1_GetEnv("ZEBAPUT", "N");
  for (const NumericSetting& s : kNumericSettings) this->*s.field = ReadNumeric(s) * s.factor;
  const char* persistText = OSV1_GetEnv("WYDPERSIST", "no");
  persist = (persistText != nullptr && strcasecmp(persistText, "yes") == 0) ? 1 : 0;
  snprintf(restartFile, sizeof restartFile, "%s", CreatePath("zebrst").c_str());
}

void AgentHostname(char* out) {
  const char* host = UVO_GetHostname();
  size_t n = 0;
  for (; host != nullptr && n < 63 && host[n] != '\0' && host[n] != '.'; ++n)
    out[n] = static_cast<char>(toupper(static_cast<unsigned char>(host[n])));
  out[n] = '\0';
}

void GlobalInfo::setupUVO() {
  ZEB_ENTRY("GlobalInfo::setupUVO");
  if (pSampleList == nullptr) {
    pSampleList = new LockedList;
    pSampleList->SetContainer(this, "GlobalInfo zeb_Sample list");
  }
  if (pSubsystemList == nullptr) {
    pSubsystemList = new LockedList;
    pSubsystemList->SetContainer(this, "GlobalInfo UvoSubsystemAnchor list");
  }
  if (pRegistration == nullptr) {
    pRegistration = new ZebMutex;
    pRegistration->Init("Registration");
  }
  UVO_SetProduct("EB", ZEB_VERSION);
  UVO_SetCurrency(2, 10);
  UVO_SetAffinity(kAffinity);
  UVO_SetSubsystemId("Vesk");
  UVO_SetNodeType("EB");
  char host[64];
  AgentHostname(host);
  UVO_SetHostname(host);
  // The trace files are the process's: set up once, whatever calls this.
  static std::once_flag traceFiles;
  std::call_once(traceFiles, [] {
    DynamicTraceInit();
    SnapshotInit();
  });
  // Trace toggles and snapshots requested so far were waiting for this.
  ReleaseStartUpTraceHold();
}

int GlobalInfo::IsUnitTest(const char* text) const {
  return pUnitTest != nullptr && strcasecmp(pUnitTest, text) == 0;
}

namespace {

// The list's name and size, then the dump of each subsystem anchor on it
// when it is the subsystem list.
void PrintList(LockedList* list, bool subsystems) {
  if (list == nullptr) return;
  list->Lock();
  ZEB_FLOW("List = %s", list->Name());
  ZEB_FLOW("NumItems = %d", static_cast<int>(list->NumItems()));
  for (auto* anchor = subsystems ? static_cast<UvoSubsystemAnchor*>(list->First()) : nullptr;
       anchor != nullptr; anchor = static_cast<UvoSubsystemAnchor*>(anchor->listLink.Next()))
    anchor->Print();
  list->Unlock();
}

}  // namespace

void GlobalInfo::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("pUnitTest = %s", pUnitTest != nullptr ? pUnitTest : "");
  ZEB_FLOW("max = %d", static_cast<int>(max));
  ZEB_FLOW("max_wait = %d", static_cast<int>(max_wait));
  ZEB_FLOW("dq_size = %d", static_cast<int>(dq_size));
  ZEB_FLOW("dq_max = %d", static_cast<int>(dq_max));
  ZEB_FLOW("checkTime = %d", static_cast<int>(checkTime));
  ZEB_FLOW("ctime = %d", static_cast<int>(ctime));
  ZEB_FLOW("csize = %d", static_cast<int>(csize));
  ZEB_FLOW("persist = %x", static_cast<unsigned>(persist));
  ZEB_FLOW("pZebInit = %p", static_cast<const void*>(pZebInit));
  initThread.Print();
  if (pInitAnchor != nullptr) pInitAnchor->Print();
  PrintList(pSubsystemList, true);
  PrintList(pSampleList, false);
}
