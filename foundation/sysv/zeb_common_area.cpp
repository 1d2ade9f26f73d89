// The registration records kept in the agent's tables.
#include "foundation/sysv/zeb_common_area.h"

#include <cstring>

#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_trace.h"

// Builds and traces the registration records, and reads or clears the agent's identity in the
// common area. RetireCommonArea and AreaAgent work on the same agent_proc: once the first has
// zeroed it, the second finds no agent there. Both take a raw segment with its size and test that
// size before they touch a field. The Print methods write to the flow trace alone.
ZEB_TRACE_UNIT("ZEB.area")

InlineServiceInfo::InlineServiceInfo() {
  // Also wipes what the members' own constructors set, so process has to be assigned after it, not
  // before.
  memset(static_cast<void*>(this), 0, sizeof *this);
  process = ProcInfo();
}

void RetireCommonArea(void* area, unsigned long bytes) {
  if (area == nullptr || bytes < sizeof(CommonArea)) return;
  // Without the anchor lock, which may have gone with the agent: a process
  // that reads the identity meanwhile finds its dead agent's or none that
  // it knows, and it tests the agent's life on either.
  memset(static_cast<void*>(&static_cast<CommonArea*>(area)->agent_proc), 0, sizeof(ProcInfo));
}

int AreaAgent(const void* area, unsigned long bytes, pid_t creator, ProcessIdentity* agent) {
  // An area needs all 1312 bytes, so agent_proc at offset 232 lies wholly inside the segment.
  if (area == nullptr || bytes < sizeof(CommonArea) || creator <= 0) return 0;
  // A copy: any process of the agent's group may write the word meanwhile.
  ZebId named;
  memcpy(&named, &static_cast<const CommonArea*>(area)->agent_proc.id, sizeof named);
  const ProcessIdentity identity = IdentityIn(&named);
  // All tests use the one copy, so a concurrent write cannot slip between them. With creator 4321,
  // an area naming 4321 without a start is refused, and *agent stays untouched.
  if (named.IdType != ZebIdUnix || identity.pid != creator || !identity.HasStart()) return 0;
  *agent = identity;
  return 1;
}

std::string InlineServiceInfo::Who() const {
  // ObjName may fill its 132 bytes without a terminator, hence the bounded length. Trailing blanks
  // are padding: "PAY   " in process 77 gives "PAY process 77".
  size_t length = strnlen(ObjName, sizeof ObjName);
  while (length > 0 && ObjName[length - 1] == ' ') --length;
  return std::string(ObjName, length) + " process " + std::to_string(PidOf(&process.id));
}

void InlineServiceInfo::Print() const {
  // Leaves before the theme conversion and process.Print() when flow tracing is off.
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  const WYDSMCTRL_3& sm = InitDtl.SMCtrl;
  // One byte beyond the text width, zeroed, keeps a terminator for the %s below.
  char theme[ZEB_THEME_TEXT_WIDTH + 1] = {0};
  ConvertThemeId(theme, sm.ThemeId);
  ZEB_FLOW("ElementType = %u", ElementType);
  // The field's size bounds the read, since a full field has no terminator; the other character
  // fields are traced likewise.
  ZEB_FLOW("NodeName = %.*s", static_cast<int>(sizeof NodeName), NodeName);
  ZEB_FLOW("Version = %.*s", static_cast<int>(sizeof Version), Version);
  ZEB_FLOW("ObjName = %.*s", static_cast<int>(sizeof ObjName), ObjName);
  ZEB_FLOW("InitDtl.Version = %u", InitDtl.Version);
  ZEB_FLOW("InitDtl.InputQueueName = %.*s", static_cast<int>(sizeof InitDtl.InputQueueName),
           InitDtl.InputQueueName);
  ZEB_FLOW("InitDtl.DefServiceName = %.*s", static_cast<int>(sizeof InitDtl.DefServiceName),
           InitDtl.DefServiceName);
  ZEB_FLOW("InitDtl.SMCtrl.Version = %u", sm.Version);
  ZEB_FLOW("InitDtl.SMCtrl.Catcher = %.*s", static_cast<int>(sizeof sm.Catcher), sm.Catcher);
  ZEB_FLOW("InitDtl.SMCtrl.Tag = %.*s", static_cast<int>(sizeof sm.Tag), sm.Tag);
  ZEB_FLOW("InitDtl.SMCtrl.EteStyle = %u", sm.EteStyle);
  ZEB_FLOW("InitDtl.SMCtrl.InFlight = %u", sm.InFlight);
  ZEB_FLOW("InitDtl.SMCtrl.PerfType = %u", sm.PerfType);
  ZEB_FLOW("InitDtl.SMCtrl.PerfInterval = %u", sm.PerfInterval);
  ZEB_FLOW("InitDtl.SMCtrl.ExpireTime = %u", sm.ExpireTime);
  ZEB_FLOW("InitDtl.SMCtrl.ThemeId = %s", theme);
  ZEB_FLOW("InitDtl.ConnectType = %u", InitDtl.ConnectType);
  process.Print();
}

void SubsystemData::Print() const {
  ZEB_FLOW("SubsystemId = %.*s", static_cast<int>(sizeof SubsystemId), SubsystemId);
  ZEB_FLOW("Subsystem = %.*s", static_cast<int>(sizeof Subsystem), Subsystem);
  ZEB_FLOW("Version = %.*s", static_cast<int>(sizeof Version), Version);
  ZEB_FLOW("SubsystemType = %u", SubsystemType);
}
