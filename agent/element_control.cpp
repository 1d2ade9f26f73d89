// The installed element control.
#include "agent/element_control.h"

#include <atomic>

namespace {

std::atomic<ElementControl*> installed{nullptr};

}  // namespace

ElementControl* InstalledElementControl() { return installed.load(); }

void InstallElementControl(ElementControl* control) { installed.store(control); }
