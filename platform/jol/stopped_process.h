// A process that a client waits for may be stopped (Ctrl-Z in its shell,
// SIGSTOP): it then never answers, and a client that waited on would wait
// for ever. The client looks at it while it waits, through a StoppedWatch,
// gives up once it has stayed stopped a short while, and tells the user how
// to continue it.
#ifndef ZEB_PLATFORM_JOL_STOPPED_PROCESS_H_
#define ZEB_PLATFORM_JOL_STOPPED_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace jol {

// How long a process may stay stopped before a client that waits for it
// gives up.
inline constexpr std::chrono::seconds kStoppedGiveUp{2};

// True when /proc shows process pid stopped by a signal (state T).
bool ProcessStopped(pid_t pid);

// What the user does about the stopped process pid: "continue it with
// kill -CONT PID, or with fg in the shell that started it".
std::string ContinueAdvice(pid_t pid);

// Follows a process across the looks of a wait.
class StoppedWatch {
 public:
  explicit StoppedWatch(pid_t pid) : pid_(pid) {}

  // Looks at the process: true once it has been seen stopped at every look
  // for kStoppedGiveUp. A look that finds it running starts over.
  bool StayedStopped();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::optional<std::chrono::steady_clock::time_point> since_;
};

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_STOPPED_PROCESS_H_
