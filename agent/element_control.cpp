// The installed element control, and the one that stands in while none is:
// it knows no element.
#include "agent/element_control.h"

#include <atomic>

#include "agent/command_report.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_trace.h"

// Keeps one process-wide pointer to the element control and hands it out on request. While the
// pointer is null, callers get the stateless noElements object instead, so they need no null
// check. The atomic covers the pointer only, not the object behind it.
ZEB_TRACE_UNIT("ZEB.agent.elementcontrol")

namespace {

class NoElements final : public ElementControl {
 public:
  uint32_t StartSubnodebyName(const char* name) override { return NotFound(name); }
  uint32_t StartSubnodebyQueue(const char* queue) override { return NotFound(queue); }
  uint32_t StopSubnodebyName(const char* name) override { return NotFound(name); }
  uint32_t StopSubnodebyQueue(const char* queue) override { return NotFound(queue); }
  // The operation and value are ignored: even an unknown operation is answered as a name not
  // found.
  uint32_t UpdateCostbyName(const char* name, uint32_t, uint32_t) override {
    return NotFound(name);
  }
  uint32_t UpdateCostbyQueue(const char* queue, uint32_t, uint32_t) override {
    return NotFound(queue);
  }
  uint32_t UpdateAvailabilitybyName(const char* name, uint32_t) override { return NotFound(name); }
  uint32_t UpdateAvailabilitybyQueue(const char* queue, uint32_t) override {
    return NotFound(queue);
  }
  // Unlike the other commands, the two traces return the code without an error report.
  uint32_t EteTrace(const char*, TraceControl*) override { return ZEBRC_CMD_NAME_NOTFOUND; }
  uint32_t InflightTrace(const char*, TraceControl*) override { return ZEBRC_CMD_NAME_NOTFOUND; }
  void SubsystemConnected(const WYDTIMESTAMP*, const char* subsystem, const char*) override {
    Dropped("connect", subsystem);
  }
  void FindProcessByHandle(const ZebHandle*, const char* subsystem, const char*) override {
    Dropped("start", subsystem);
  }
  void FindProcessById(const ZebId*, const char* subsystem, const char*) override {
    Dropped("end", subsystem);
  }

 private:
  // The name becomes the report's context through a std::string, so it must not be null.
  static uint32_t NotFound(const char* name) {
    return ZEB_REPORT_COMMAND("ElementControl", ZEBRC_CMD_NAME_NOTFOUND, name);
  }
  // These reports have no result to return, so the drop shows only in the flow trace.
  static void Dropped(const char* what, const char* subsystem) {
    ZEB_FLOW("No element list: report of a process %s by %s dropped", what, subsystem);
  }
};

NoElements noElements;
std::atomic<ElementControl*> installed{nullptr};

}  // namespace

ElementControl* InstalledElementControl() {
  // Loaded once, so that the pointer tested is the pointer returned even if another thread
  // installs null in between.
  ElementControl* control = installed.load();
  return control != nullptr ? control : &noElements;
}

// Takes no ownership: the control replaced is not deleted.
void InstallElementControl(ElementControl* control) { installed.store(control); }
