// The audit plug-ins' entry: the exported wydExitEntry, the exit definition
// and the four entry points that the platform calls. Each returns 1 for
// success and 0 for failure; calls into one plug-in instance are serialised
// by the instance's own lock.
#include <mutex>

#include "auditsvc/zebu_entry.h"
#include "auditsvc/zebu_service.h"
#include "platform/wyd/wyd_exit.h"

namespace {

uint32_t zebServAudInitialize(WYDYDTL* ctl, WYDCONFIG_4* config, unsigned long) {
  if (ctl == nullptr) return 0;
  zebuInlineService* service = zebuNewService();
  if (service == nullptr) return 0;
  bool ok;
  {
    // The inner block lets the instance's lock go before a failed service is deleted, as the lock
    // must not outlive its owner.
    std::lock_guard hold(service->calls());
    ok = service->Initialize(ctl, config);
  }
  // After success the instance stays allocated until zebServAudTerminate deletes it.
  if (!ok) delete service;
  return ok ? 1 : 0;
}

uint32_t zebServAudTerminate(WYDYDTL* ctl, unsigned long) {
  zebuInlineService* service = zebuInlineService::GetILS(ctl);
  if (service == nullptr) return 0;
  bool ok;
  {
    std::lock_guard hold(service->calls());
    ok = service->Terminate(ctl);
  }
  // Deleted even when Terminate reports failure, so the instance must not be used after this call
  // whatever the result.
  delete service;
  return ok ? 1 : 0;
}

uint32_t zebServAudOutBound(WYDYDTL* ctl, WYDSERVPUTDTL_5* detail, WYDSERVACT_2* action) {
  zebuInlineService* service = zebuInlineService::GetILS(ctl);
  if (service == nullptr) return 0;
  // Held until the return expression has been evaluated, so the whole call runs under the lock.
  std::lock_guard hold(service->calls());
  return service->OutBound(ctl, detail, zebuMedium, action) ? 1 : 0;
}

uint32_t zebServAudInBound(WYDYDTL* ctl, WYDSERVGETDTL_5* detail, WYDSERVACT_2* action) {
  zebuInlineService* service = zebuInlineService::GetILS(ctl);
  if (service == nullptr) return 0;
  std::lock_guard hold(service->calls());
  return service->InBound(ctl, detail, zebuMedium, action) ? 1 : 0;
}

// Positional: the order must match the members of WYDSERVFUNCS.
const WYDSERVFUNCS ServAudFuncs = {zebServAudInitialize, zebServAudTerminate, zebServAudOutBound,
                                   zebServAudInBound};

// The service name is copied character by character because an array member cannot be initialised
// from another array.
const WYDEXITDEF ServAudExitDef = {
    {'Y', 'D', 'X', 'T'},
    {WYD_SERVICE_DEFINITION[0], WYD_SERVICE_DEFINITION[1], WYD_SERVICE_DEFINITION[2],
     WYD_SERVICE_DEFINITION[3], WYD_SERVICE_DEFINITION[4], WYD_SERVICE_DEFINITION[5],
     WYD_SERVICE_DEFINITION[6]},
    &ServAudFuncs};

}  // namespace

// Hands out the address of a static definition, which the caller must neither free nor write to:
// the cast only fits the void pointer, and the object stays const.
extern "C" __attribute__((visibility("default"))) int wydExitEntry(void** out) {
  if (out == nullptr) return 0;
  *out = const_cast<WYDEXITDEF*>(&ServAudExitDef);
  return 1;
}
