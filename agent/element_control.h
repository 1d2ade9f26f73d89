// ElementControl: what the agent core asks of the managed elements. The
// automation commands (start, stop, cost, availability, trace) and the
// reports of platform subsystems about the processes they start and see end
// go through it. The element list implements it and the loader installs it.
#ifndef ZEB_AGENT_ELEMENT_CONTROL_H_
#define ZEB_AGENT_ELEMENT_CONTROL_H_

#include <cstdint>

#include "foundation/process/zeb_proc.h"
#include "platform/wyd/wyd_types.h"

struct TraceControl;

// Operations of the cost command.
enum CostOperation : uint32_t {
  ZEB_COST_RAISE = 1,  // by one
  ZEB_COST_LOWER = 2,  // by one
  ZEB_COST_RESET = 3,  // to 100
  ZEB_COST_SET = 4,    // to the value
};

// Operations of the availability commands.
enum AvailabilityOperation : uint32_t {
  ZEB_AVAILABLE = 1,
  ZEB_UNAVAILABLE = 2,
};

class ElementControl {
 public:
  // Automation commands by element name or by queue name; each returns the
  // command's result (a ZebReason, 0 when done) and reports its failures.
  virtual uint32_t StartSubnodebyName(const char* name) = 0;
  virtual uint32_t StartSubnodebyQueue(const char* queue) = 0;
  virtual uint32_t StopSubnodebyName(const char* name) = 0;
  virtual uint32_t StopSubnodebyQueue(const char* queue) = 0;
  virtual uint32_t UpdateCostbyName(const char* name, uint32_t op, uint32_t value) = 0;
  virtual uint32_t UpdateCostbyQueue(const char* queue, uint32_t op, uint32_t value) = 0;
  virtual uint32_t UpdateAvailabilitybyName(const char* name, uint32_t op) = 0;
  virtual uint32_t UpdateAvailabilitybyQueue(const char* queue, uint32_t op) = 0;
  virtual uint32_t EteTrace(const char* name, TraceControl* control) = 0;
  virtual uint32_t InflightTrace(const char* name, TraceControl* control) = 0;

  // Reports of the platform subsystem named subsystem and subsystemId.
  // It (re)connected at time: its started processes older than that are
  // dropped, then the auto-start pass runs for it.
  virtual void SubsystemConnected(const WYDTIMESTAMP* time, const char* subsystem,
                                  const char* subsystemId) = 0;
  // It started the process of a queued start command.
  virtual void FindProcessByHandle(const ZebHandle* handle, const char* subsystem,
                                   const char* subsystemId) = 0;
  // A process it runs has ended.
  virtual void FindProcessById(const ZebId* id, const char* subsystem, const char* subsystemId) = 0;

 protected:
  ~ElementControl() = default;
};

// The installed element control, and its installation (null: none). The
// object must live until another is installed or the process ends. While
// none is installed, one that knows no element answers: commands give
// ZEBRC_CMD_NAME_NOTFOUND and reports are dropped.
ElementControl* InstalledElementControl();
void InstallElementControl(ElementControl* control);

#endif  // ZEB_AGENT_ELEMENT_CONTROL_H_
