// Stand-in router of platform subsystem entries: refuses the registration.
#include "agent/subsystem_router.h"

#include <cstdint>

#include "foundation/zeb_anchor.h"
#include "foundation/zeb_error.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.subsystem")

void* SubsystemRouter(void* arg) {
  auto* indexArg = static_cast<uint32_t*>(arg);
  const int32_t index = static_cast<int32_t>(*indexArg);
  delete indexArg;
  ZEB_FLOW("Subsystem entry %d refused: platform subsystems are not served", static_cast<int>(index));
  Anchor area(nullptr);
  if (!area.Valid()) {
    ZEB_ERROR("SubsystemRouter", ZEBRC_FAILED_ANCHOR_CREATE, 0, ZEB_SEVERITY_ERROR);
    return nullptr;
  }
  area.get_uvo();
  Lock anchorLock(&area.uvo()->anchor_lock);
  unsigned long err = 0;
  if (!anchorLock.Valid(err) || anchorLock.lock() != LockTaken) {
    ZEB_ERROR("SubsystemRouter", ZEBRC_FAILED_LOCK, err, ZEB_SEVERITY_ERROR);
    return nullptr;
  }
  if (area.ReleaseEntry(SubsystemTable, index) == 0 && area.get_subsystem_entry(index, 0)) {
    area.subsystem_entry()->flags &= ~OldSubsystem;
    area.put_subsystem_entry(index);
  }
  if (anchorLock.unlock() != Unlocked)
    ZEB_ERROR("SubsystemRouter", ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
  return nullptr;
}
