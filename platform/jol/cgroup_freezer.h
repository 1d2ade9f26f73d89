// A process that a client waits for may be frozen with its cgroup (a
// container paused, a job suspended by its manager): it runs no code and
// takes no signal until the cgroup is thawed, SIGTERM under either cgroup
// version and SIGKILL too under version 1, where it shows state D. A client
// that gives up on it says so, and names the freezer that holds it
// (stopped_process.h looks at it).
#ifndef ZEB_PLATFORM_JOL_CGROUP_FREEZER_H_
#define ZEB_PLATFORM_JOL_CGROUP_FREEZER_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace jol {

// The freezer that holds a process frozen: the file of the cgroup that
// froze it (freezer.state of cgroup version 1, or cgroup.freeze of
// version 2; its own or an ancestor's) and the value that thaws it.
struct Freezer {
  std::string file;
  std::string thaw;  // "THAWED" or "0"
};

// The freezer that holds process pid frozen, as /proc/PID/cgroup and the
// cgroup file systems of this host show it; none when it is not frozen.
std::optional<Freezer> FrozenBy(pid_t pid);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_CGROUP_FREEZER_H_
