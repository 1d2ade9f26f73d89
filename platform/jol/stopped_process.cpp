// Whether a process that a client waits for stays stopped, and what holds it.
#include "platform/jol/stopped_process.h"

#include <cstdlib>
#include <cstring>

#include "platform/jol/proc_file.h"

namespace jol {
namespace {

// Reads a process's state, tracer and freezer from /proc and words the result for an operator.
// LookAtProcess takes one look, and the text functions turn it into a description and advice.
// StoppedWatch repeats the look and reports a process only when it has been found stopped for long
// enough.
std::string ProcFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// The name of the program of process pid, as the kernel keeps it; "" when
// it is not shown.
std::string CommandName(pid_t pid) {
  std::string name = ReadWhole(ProcFile(pid, "comm"));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

ProcessLook LookAtProcess(pid_t pid) {
  ProcessLook look;
  look.pid = pid;
  if (pid <= 0) return look;
  // The state follows the command name, which is in parentheses and may
  // hold any character: the last ')' ends it.
  const std::string stat = ReadWhole(ProcFile(pid, "stat"));
  const size_t nameEnd = stat.rfind(')');
  // For "12 (a) b) T 1" the last ')' is the one after b, and the state T stands two characters
  // further on. Text too short for that leaves the look without a state.
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 1] != ' ')
    return look;
  look.state = stat[nameEnd + 2];
  const std::string status = ReadWhole(ProcFile(pid, "status"));
  const size_t tracer = status.find("\nTracerPid:");
  if (tracer != std::string::npos)
    look.tracer = static_cast<pid_t>(strtol(status.c_str() + tracer + 11, nullptr, 10));
  look.frozen = FrozenBy(pid);
  return look;
}

// Expects a look at a stopped process: without a freezer or tracer, any state but T is put down to
// a debugger. The freezer comes first, and ContinueAdvice tests in the same order so that both
// texts agree.
std::string StoppedText(const ProcessLook& look) {
  if (look.frozen)
    return "is frozen with its cgroup (" + look.frozen->file + " says so; /proc/" + std::to_string(look.pid) +
           "/cgroup names its cgroups)";
  if (look.tracer == 0 && look.state == 'T') return "is stopped (Ctrl-Z or SIGSTOP)";
  if (look.tracer == 0) return "is held by a debugger";
  const std::string name = CommandName(look.tracer);
  return "is held by the debugger process " + std::to_string(look.tracer) +
         (name.empty() ? "" : " (" + name + ")");
}

std::string ContinueAdvice(const ProcessLook& look) {
  if (look.frozen) return "thaw it with echo " + look.frozen->thaw + " > " + look.frozen->file;
  if (look.tracer == 0 && look.state == 'T')
    return "continue it with kill -CONT " + std::to_string(look.pid) +
           ", or with fg in the shell that started it";
  return "continue it or detach it in the debugger, or end the debugger";
}

std::string FrozenAdvice(const ProcessLook& look, const std::string& then) {
  // Empty for a process that is not frozen, so callers can tell whether there is advice.
  if (!look.frozen) return "";
  return "it " + StoppedText(look) + ": " + ContinueAdvice(look) + ", then " + then + "; a kill -TERM " +
         std::to_string(look.pid) + " takes effect only once it is thawed";
}

std::string StateText(const ProcessLook& look) {
  const char* meaning = nullptr;
  switch (look.state) {
    case 0: return "no longer there";
    case 'R': meaning = "running"; break;
    case 'S': meaning = "sleeping"; break;
    case 'D': meaning = "waiting for a device"; break;
    case 'Z': meaning = "ended, not yet reaped"; break;
    case 'T': meaning = "stopped"; break;
    case 't': meaning = "held by a debugger"; break;
    default: meaning = nullptr;
  }
  const std::string letter = std::string("state ") + look.state;
  // An unlisted letter is shown without a meaning, such as "state I".
  return meaning != nullptr ? letter + " (" + meaning + ")" : letter;
}

bool StoppedWatch::StayedStopped() {
  const auto now = std::chrono::steady_clock::now();
  last_ = LookAtProcess(pid_);
  if (!last_.Stopped()) {
    // One look that finds it not stopped starts the count afresh. A short run between two calls
    // goes unnoticed.
    since_.reset();
    return false;
  }
  // Keeps the time of the first stopped look: first seen at 10 s and still stopped at 13 s, it
  // counts as 3 s.
  if (!since_) since_ = now;
  return now - *since_ >= kStoppedGiveUp;
}

}  // namespace jol
