// A process that a client waits for may be stopped (Ctrl-Z in its shell,
// SIGSTOP), held by a debugger (ptrace) or frozen with its cgroup: it then
// never answers, and a client that waited on would wait for ever. Every
// client looks at it the one way, LookAtProcess, while it waits (through a
// StoppedWatch), gives up once it has stayed stopped a short while, and
// tells the user what holds it and how to let it go. A process that runs
// but does not answer is told by its state once the client's own bound has
// passed.
#ifndef ZEB_PLATFORM_JOL_STOPPED_PROCESS_H_
#define ZEB_PLATFORM_JOL_STOPPED_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/jol/cgroup_freezer.h"

namespace jol {

// How long a process may stay stopped before a client that waits for it
// gives up.
inline constexpr std::chrono::seconds kStoppedGiveUp{2};

// What /proc and the cgroup file systems show of a process, at one moment.
struct ProcessLook {
  pid_t pid = 0;
  char state = 0;                 // its state letter (R, S, D, T, t, Z, ...); 0 when /proc shows no process
  pid_t tracer = 0;               // the process that traces it (a debugger); 0 for none
  std::optional<Freezer> frozen;  // the cgroup freezer that holds it frozen; none when it is not

  // Stopped by a signal (T) or by its tracer (t), or frozen: it runs no code.
  bool Stopped() const { return state == 'T' || state == 't' || frozen.has_value(); }
};

ProcessLook LookAtProcess(pid_t pid);

// How the stopped process is held, after "(process N) ": "is stopped
// (Ctrl-Z or SIGSTOP)", "is held by the debugger process T (gdb)", or "is
// frozen with its cgroup (FILE says so; /proc/N/cgroup names its cgroups)".
std::string StoppedText(const ProcessLook& look);

// What the user does about the stopped process: "continue it with
// kill -CONT PID, or with fg in the shell that started it"; for one that a
// debugger holds, continue or detach it there; for a frozen one, "thaw it
// with echo THAW > FILE".
std::string ContinueAdvice(const ProcessLook& look);

// For a client whose bound passed while it waited for the process: "it is
// frozen with its cgroup (...): thaw it with echo THAW > FILE, then " + then
// + "; a kill -TERM PID takes effect only once it is thawed", or "" when no
// freezer holds it.
std::string FrozenAdvice(const ProcessLook& look, const std::string& then);

// The state of a process that does not answer, for a message: "state S
// (sleeping)", or "no longer there" when it has ended.
std::string StateText(const ProcessLook& look);

// Follows a process across the looks of a wait.
class StoppedWatch {
 public:
  explicit StoppedWatch(pid_t pid) : pid_(pid) {}

  // Looks at the process: true once it has been seen stopped at every look
  // for kStoppedGiveUp. A look that finds it running starts over.
  bool StayedStopped();

  pid_t pid() const { return pid_; }
  // What the last look saw.
  const ProcessLook& last() const { return last_; }

 private:
  pid_t pid_;
  ProcessLook last_;
  std::optional<std::chrono::steady_clock::time_point> since_;
};

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_STOPPED_PROCESS_H_
