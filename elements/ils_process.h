// ILSProcess: a process of an element that this agent started, or found
// running, and that has not connected yet. The element owns it on its
// process list, and counts it once in its started count.
#ifndef ZEB_ELEMENTS_ILS_PROCESS_H_
#define ZEB_ELEMENTS_ILS_PROCESS_H_

#include "foundation/base/zeb_list.h"
#include "foundation/process/zeb_proc.h"

class ILSProcess {
 public:
  // Starts program with the words of parameters: directly, or through the
  // named platform subsystem (the record then waits for the subsystem's
  // answer). Whether the start succeeded is in process.Valid.
  ILSProcess(const char* program, const char* parameters, const char* subsystem,
             const char* subsystemId)
      : process(program, parameters, subsystem, subsystemId) {}
  // A record of the process that identity names (a copy).
  explicit ILSProcess(const ProcInfo* identity) : process(identity) {}
  // A record that still waits for its subsystem's answer gives its owner
  // token back, so that no later record inherits it.
  ~ILSProcess() { process.ReleaseToken(); }
  ILSProcess(const ILSProcess&) = delete;
  ILSProcess& operator=(const ILSProcess&) = delete;

  void Print() const { process.Print(); }

  ProcInfo process;
  GenericItem link;  // on the element's "StatBEItem Process List"
};

// True for a process that a platform subsystem runs on this host (an
// identity of this host's kind) and that has ended. The agent learns of such
// an end from the subsystem's report, which reaches nobody while no agent
// runs: a restarted agent tests these processes itself.
inline bool SubsystemProcessEnded(const ProcInfo& process) {
  return process.IsSubsystem && !process.Skip() && process.id.IdType == ZebIdUnix &&
         !IsProcessActive(&process.id, 0);
}

#endif  // ZEB_ELEMENTS_ILS_PROCESS_H_
