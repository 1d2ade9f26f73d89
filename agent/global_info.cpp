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
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/startup/zeb_diagnostics.h"
#include "foundation/base/zeb_error.h"
#include "foundation/startup/zeb_forward.h"
#include "foundation/base/zeb_setting_warning.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_identity.h"
#include "platform/settings/settings.h"

ZEB_TRACE_UNIT("ZEB.agent.global")

GlobalInfo GInfo;

namespace {

// One numeric configuration variable and the factor applied to the value
// kept.
struct NumericSetting {
  NumberSetting setting;
  std::atomic<uint32_t> GlobalInfo::*field;
  uint32_t factor;
};

// In the order in which they are read.
constexpr NumericSetting kNumericSettings[] = {
    {NumberSetting("ZEBAPMW"), &GlobalInfo::max_wait, 1},
    {NumberSetting("ZEBAPMAX"), &GlobalInfo::max, 1},
    {NumberSetting("ZEBAPSUB"), &GlobalInfo::apsub, 1},
    {NumberSetting("ZEBAPDQS"), &GlobalInfo::dq_size, 1024},
    {NumberSetting("ZEBAPDQMAX"), &GlobalInfo::dq_max, 1024},
    {NumberSetting("ZEBAPACT"), &GlobalInfo::checkTime, 1},
    {NumberSetting("WYDCTIME"), &GlobalInfo::ctime, 1},
    {NumberSetting("WYDCSIZE"), &GlobalInfo::csize, 1},
};
static_assert(FindSetting("ZEBAPMW")->least == ZEB_MAX_WAIT_LEAST &&
              FindSetting("ZEBAPMW")->most == ZEB_MAX_WAIT_MOST &&
              FindSetting("ZEBAPMW")->fallback == ZEB_MAX_WAIT_DEFAULT);

uint32_t ReadNumeric(const NumericSetting& s) {
  const auto value = static_cast<uint32_t>(SettingNumber(s.setting));
  ZEB_FLOW("%s Value = %u", s.setting.spec->name, value);
  return value;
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
  // Every refused setting of the agent is said here, once, whichever part
  // of it reads the setting and whenever.
  ReportRefusedSettings(kByZebapipe, "GlobalInfo::setGlobalVariables", ZEB_HERE);
  verbose = SettingText("ZEB_DEBUG", "N")[0] == 'Y' ? 1 : 0;
  pUnitTest = SettingText("ZEBAPUT", "N");
  for (const NumericSetting& s : kNumericSettings) this->*s.field = ReadNumeric(s) * s.factor;
  persist = strcasecmp(SettingText("WYDPERSIST", "no"), "yes") == 0 ? 1 : 0;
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
