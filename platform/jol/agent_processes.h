// The processes of this user that run an agent program as the agent (with no
// argument, or with "fast"), as /proc shows them, and the settings they
// started with: so that a client can tell an agent that is still starting
// from none at all, and name the place of one that runs under other
// settings.
#ifndef ZEB_PLATFORM_JOL_AGENT_PROCESSES_H_
#define ZEB_PLATFORM_JOL_AGENT_PROCESSES_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/settings.h"

namespace jol {

// How long a client (jolctl, a forwarded command) waits for an agent that is
// starting before it gives up.
inline constexpr std::chrono::seconds kAgentStartWait{10};

// How long a client waits for a running agent that neither answers nor is
// stopped (it may be busy, or hung): for jolctl's answer (its -w changes
// it), for a forwarded command to be taken, and for another forwarder to
// let the command folder go.
inline constexpr std::chrono::seconds kAgentAnswerWait{60};

// How often a waiting client looks again.
inline constexpr std::chrono::milliseconds kAgentStartPoll{50};

struct ProcessView {
  pid_t pid = 0;
  std::vector<std::string> args;  // its argv
  std::string folder;             // its working folder (its path, also once removed)
  std::string environment;        // "NAME=value" items, each ended by a NUL

  // The base name of argv[0].
  std::string Program() const;
  // The value of the setting that it started with, as the table takes it
  // (nothing when it is not set, or empty where that stands for unset);
  // its form is not checked: the folders it names are the process's.
  std::optional<std::string> Setting(AnySetting setting) const;
  // True when its value of the setting gives what this process's does (or
  // both lack it): numbers by their value, so that 82 and 0x52 are one.
  bool SharesSetting(AnySetting setting) const;
  // path as this process reaches it, made absolute from its folder (and
  // without "." and ".." parts).
  std::string Absolute(const std::string& path) const;
};

// This process: its pid and working folder (its settings are read through
// the settings table).
ProcessView ThisProcess();

// The process pid; false when /proc does not show it (it ended, or it is
// another user's).
bool ReadProcess(pid_t pid, ProcessView* view);

// The live processes of this user (every user's for root), other than this
// one, that run as an agent and whose program name wanted accepts.
std::vector<ProcessView> AgentProcesses(const std::function<bool(const std::string&)>& wanted);

// The control socket that the settings of process give the agent program:
// SocketPath with its environment, as the agent binds it (relative to its
// folder when its settings are).
std::string BoundSocketPathOf(const ProcessView& process, std::string_view program);

// The same, absolute from its folder.
std::string SocketPathOf(const ProcessView& process, std::string_view program);

// True when process pid listens on a Unix socket bound to boundPath (the
// path as it was bound; the file may have been removed since).
bool ListensOn(pid_t pid, const std::string& boundPath);

// An absolute path with the links of its existing part resolved: two paths
// name one place when their comparable forms are equal, whether or not the
// place exists yet.
std::string ComparablePlace(const std::string& path);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_AGENT_PROCESSES_H_
