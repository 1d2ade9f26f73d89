// What the tests that move a process into a cgroup of their own share: a
// look at a path, the cgroup of a process in one hierarchy, and a write of
// a value to a cgroup's file that keeps why it failed.
#ifndef ZEB_TESTS_SUPPORT_CGROUP_FILE_H_
#define ZEB_TESTS_SUPPORT_CGROUP_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <string>

inline bool PathExists(const std::string& path) {
  struct stat file;
  return stat(path.c_str(), &file) == 0;
}

// The cgroup of pid, from /proc/PID/cgroup: in the hierarchy of version 1
// whose line holds wanted (":freezer:"), or of version 2 (wanted "0::", at
// the line's start). "" for the root.
inline std::string CgroupOf(pid_t pid, const std::string& wanted) {
  std::ifstream lines("/proc/" + std::to_string(pid) + "/cgroup");
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(wanted);
    if (at != std::string::npos && (wanted != "0::" || at == 0)) {
      const std::string path = line.substr(at + wanted.size());
      return path == "/" ? "" : path;
    }
  }
  return "";
}

// Writes value to the file at path; false when it could not, and then, when
// *error is still empty, what could not be written where.
inline bool WriteCgroupFile(const std::string& path, const std::string& value, std::string* error) {
  std::ofstream out(path);
  out << value << std::flush;
  if (out) return true;
  if (error->empty()) *error = "cannot write " + value + " to " + path;
  return false;
}

#endif  // ZEB_TESTS_SUPPORT_CGROUP_FILE_H_
