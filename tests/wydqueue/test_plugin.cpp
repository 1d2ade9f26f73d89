// A small inline-service plug-in for the stand-in platform process's tests.
// It uses every slot an inline service uses:
//   Initialize  allocates its 140-byte anchor (slot 0) and keeps the
//               element's name in it
//   OutBound    opens the queue named by the service block (slot 5) and
//               puts the message data under the message's sync block
//               (slot 6); a failure is reported through slot 4 with the
//               toolkit's reason as the reason
//   InBound     reports through slot 4 the primaryLogQueue of the element's
//               directory entry (read through the control block's directory)
//   Terminate   closes the queue (slot 7) and frees the anchor (slot 1)
#include <cstring>
#include <string>

#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_exit.h"
#include "platform/wyd/wyd_service.h"

namespace {

struct Anchor {
  uint32_t queue;
  uint32_t open;
  char element[WYD_NAME_SIZE];
};

Anchor* AnchorOf(WYDYDTL* ctl) { return static_cast<Anchor*>(ctl->anchor); }

void Report(WYDYDTL* ctl, const char* function, uint32_t reason, const char* text) {
  ctl->functions->error(99, 1, reason, 0, 2, __LINE__, function, nullptr, "test_plugin", text);
}

uint32_t Initialize(WYDYDTL* ctl, WYDCONFIG_4* config, unsigned long) {
  void* block = nullptr;
  if (ctl->functions->allocate(ctl->handle, 0, sizeof(Anchor), &block) != 1) return 0;
  auto* anchor = static_cast<Anchor*>(block);
  memcpy(anchor->element, config->appDef->name, sizeof anchor->element);
  ctl->anchor = anchor;
  return 1;
}

uint32_t Terminate(WYDYDTL* ctl, unsigned long) {
  Anchor* anchor = AnchorOf(ctl);
  if (anchor == nullptr) return 0;
  if (anchor->open) ctl->functions->closeQueue(ctl->handle, &anchor->queue);
  ctl->functions->release(ctl->handle, reinterpret_cast<uintptr_t>(anchor));
  ctl->anchor = nullptr;
  return 1;
}

uint32_t LastReason() {
  WYDERROR error{};
  wydGetLastError(&error);
  return error.reason;
}

uint32_t OutBound(WYDYDTL* ctl, WYDSERVPUTDTL_5* detail, WYDSERVACT_2*) {
  Anchor* anchor = AnchorOf(ctl);
  if (anchor == nullptr || detail->service == nullptr) return 0;
  if (!anchor->open) {
    WYDQUEUEREQUEST request{1, 17, {}};
    memcpy(request.name, detail->service->name, sizeof detail->service->name);
    if (ctl->functions->openQueue(ctl->handle, &request, &anchor->queue) != 1) {
      Report(ctl, "OutBound", LastReason(), "open");
      return 0;
    }
    anchor->open = 1;
  }
  if (ctl->functions->putQueue(ctl->handle, anchor->queue, detail->putOptions, detail->sync,
                               detail->message) != 1) {
    Report(ctl, "OutBound", LastReason(), "put");
    return 0;
  }
  return 1;
}

uint32_t InBound(WYDYDTL* ctl, WYDSERVGETDTL_5*, WYDSERVACT_2*) {
  Anchor* anchor = AnchorOf(ctl);
  if (anchor == nullptr || ctl->directory == nullptr) return 0;
  wydBusinessElement element;
  std::string name(anchor->element, strnlen(anchor->element, sizeof anchor->element));
  if (!ctl->directory->get(ctl, name.c_str(), WYD_ENTRY_BUSINESSELEMENT, &element)) return 0;
  const char* queue = element.primaryLogQueue();
  Report(ctl, "InBound", 0, queue != nullptr ? queue : "none");
  return 1;
}

const WYDSERVFUNCS kFunctions = {Initialize, Terminate, OutBound, InBound};
const WYDEXITDEF kDefinition = {{'Y', 'D', 'X', 'T'}, {1, 2, 5, 1, 3, 6, 4}, &kFunctions};

}  // namespace

extern "C" __attribute__((visibility("default"))) int wydExitEntry(void** definition) {
  *definition = const_cast<WYDEXITDEF*>(&kDefinition);
  return 1;
}
