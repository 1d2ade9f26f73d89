// The tracer of a process, from /proc/PID/status.
#include "foundation/process/zeb_tracer.h"

#include <cstdlib>
#include <fstream>
#include <string>

// Reads a process's tracer and program name from its /proc text files; one that cannot be opened
// yields no line, which leaves 0 or an empty name.
pid_t TracerOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(strtol(line.c_str() + 10, nullptr, 10));
  }
  return 0;
}

std::string CommandOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}
