// Whether a cgroup freezer holds a process frozen, and which one.
#include "platform/jol/cgroup_freezer.h"

#include <sstream>

#include "platform/jol/proc_file.h"

namespace jol {
namespace {

// The first word of the file at path; "" when it cannot be read.
std::string FirstWord(const std::string& path) {
  std::istringstream content(ReadWhole(path));
  std::string word;
  content >> word;
  return word;
}

// Where this host mounts the cgroup file system of version 1 with the
// freezer (v1) and that of version 2 (v2); "" where none is mounted.
void CgroupMounts(std::string* v1, std::string* v2) {
  std::istringstream mounts(ReadWhole("/proc/self/mounts"));
  std::string device, place, type, options, rest;
  while (mounts >> device >> place >> type >> options && std::getline(mounts, rest)) {
    if (type == "cgroup2" && v2->empty()) *v2 = place;
    if (type == "cgroup" && v1->empty() && ("," + options + ",").find(",freezer,") != std::string::npos)
      *v1 = place;
  }
}

// The cgroup of process pid in the hierarchy of version 1 with the freezer
// (*v1) and in that of version 2 (*v2); false when /proc does not show it.
bool CgroupsOf(pid_t pid, std::string* v1, std::string* v2) {
  std::istringstream lines(ReadWhole("/proc/" + std::to_string(pid) + "/cgroup"));
  bool shown = false;
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    shown = true;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) *v2 = path;
    if (("," + controllers + ",").find(",freezer,") != std::string::npos) *v1 = path;
  }
  return shown;
}

// Of the cgroup at path and its ancestors up to root, the nearest whose
// file `own` reads `frozen`: the one whose freezer holds it.
std::string FrozenAt(const std::string& root, std::string path, const char* own, const char* frozen) {
  for (;;) {
    const std::string folder = root + (path == "/" ? "" : path);
    if (FirstWord(folder + "/" + own) == frozen) return folder;
    if (path == "/" || path.empty()) return "";
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

std::optional<Freezer> FrozenBy(pid_t pid) {
  std::string v1Root, v2Root, v1, v2;
  if (pid <= 0 || !CgroupsOf(pid, &v1, &v2)) return std::nullopt;
  CgroupMounts(&v1Root, &v2Root);
  if (!v1Root.empty() && !v1.empty()) {
    const std::string state = FirstWord(v1Root + (v1 == "/" ? "" : v1) + "/freezer.state");
    if (state == "FROZEN" || state == "FREEZING") {
      const std::string folder = FrozenAt(v1Root, v1, "freezer.self_freezing", "1");
      return Freezer{(folder.empty() ? v1Root + v1 : folder) + "/freezer.state", "THAWED"};
    }
  }
  if (!v2Root.empty() && !v2.empty() && v2 != "/") {
    const std::string events = ReadWhole(v2Root + v2 + "/cgroup.events");
    if (events.find("\nfrozen 1") != std::string::npos || events.rfind("frozen 1", 0) == 0) {
      const std::string folder = FrozenAt(v2Root, v2, "cgroup.freeze", "1");
      return Freezer{(folder.empty() ? v2Root + v2 : folder) + "/cgroup.freeze", "0"};
    }
  }
  return std::nullopt;
}

}  // namespace jol
