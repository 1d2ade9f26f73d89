// The exit's per-process state.
#include "exit/exit_info.h"

#include "exit/exit_anchor.h"

namespace {

// Sets up and tears down the exit's state in one process and turns an untyped pointer back into it
// by testing this mark.
constexpr uint32_t kEyeCatcher = 0x5A584946;  // "ZXIF"

}  // namespace

ExitInfo::ExitInfo() : eyeCatcher(kEyeCatcher) { SetConfig(ExitConfig{}); }

ExitInfo::~ExitInfo() {
  delete anchor;
  delete unanswered;
  eyeCatcher = 0;
}

ExitInfo* ExitInfo::FromControl(const WYDYDTL* ctl) {
  return ctl != nullptr ? FromObject(ctl->anchor) : nullptr;
}

ExitInfo* ExitInfo::FromObject(void* object) {
  auto* exitInfo = static_cast<ExitInfo*>(object);
  // The mark is read through the pointer, so any non-null object must point to at least four
  // readable bytes.
  return exitInfo != nullptr && exitInfo->eyeCatcher == kEyeCatcher ? exitInfo : nullptr;
}

void ExitInfo::SetConfig(const ExitConfig& config) {
  DqSize = config.DqSize;
  blocking = config.blocking;
  etemessages = config.etemessages;
  alertsmax = config.alertsmax;
  inflightmessages = config.inflightmessages;
  retaininterval = config.retaininterval;
}
