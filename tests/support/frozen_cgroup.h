// A process frozen with a cgroup of the test's own, as a container manager
// freezes one: the process moves into a new cgroup of the freezer's
// hierarchy of cgroup version 1 (where a frozen process shows state D) or
// of version 2, which is frozen until the hold ends; then the cgroup is
// thawed, the process moved back to the cgroup it came from, and the new
// cgroup removed. It needs the right to make cgroups (root): held() tells
// whether the process is frozen, error() why not.
#ifndef ZEB_TESTS_SUPPORT_FROZEN_CGROUP_H_
#define ZEB_TESTS_SUPPORT_FROZEN_CGROUP_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/cgroup_file.h"

class FrozenCgroup {
 public:
  enum Version { kVersion1, kVersion2 };

  FrozenCgroup(pid_t pid, Version version) : pid_(pid), version_(version) {
    root_ = version == kVersion1 ? "/sys/fs/cgroup/freezer"
            : PathExists("/sys/fs/cgroup/cgroup.controllers") ? "/sys/fs/cgroup"
                                                          : "/sys/fs/cgroup/unified";
    if (!PathExists(root_ + "/cgroup.procs")) {
      error_ = "no cgroup hierarchy at " + root_;
      return;
    }
    from_ = CgroupOf(pid);
    folder_ = root_ + "/zeb_frozen_" + std::to_string(getpid()) + "_" + std::to_string(pid);
    if (mkdir(folder_.c_str(), 0755) != 0) {
      error_ = "cannot make " + folder_ + ": " + strerror(errno);
      folder_.clear();
      return;
    }
    file_ = folder_ + (version == kVersion1 ? "/freezer.state" : "/cgroup.freeze");
    if (!Write(folder_ + "/cgroup.procs", std::to_string(pid)) || !Write(file_, version == kVersion1 ? "FROZEN" : "1"))
      return;
    // Frozen once every task of it is.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(held_ = Frozen()) && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!held_) error_ = "the cgroup " + folder_ + " did not freeze within 30 s";
  }
  ~FrozenCgroup() {
    if (folder_.empty()) return;
    Write(file_, thaw());
    if (PathExists("/proc/" + std::to_string(pid_))) Write(root_ + from_ + "/cgroup.procs", std::to_string(pid_));
    rmdir(folder_.c_str());
  }
  FrozenCgroup(const FrozenCgroup&) = delete;
  FrozenCgroup& operator=(const FrozenCgroup&) = delete;

  bool held() const { return held_; }
  const std::string& error() const { return error_; }
  // The file that froze it, and what thaws it.
  const std::string& file() const { return file_; }
  const char* thaw() const { return version_ == kVersion1 ? "THAWED" : "0"; }

 private:
  std::string CgroupOf(pid_t pid) const { return ::CgroupOf(pid, version_ == kVersion1 ? ":freezer:" : "0::"); }

  bool Frozen() const {
    std::ifstream in(version_ == kVersion1 ? file_ : folder_ + "/cgroup.events");
    std::stringstream content;
    content << in.rdbuf();
    return version_ == kVersion1 ? content.str().rfind("FROZEN", 0) == 0
                                 : content.str().find("frozen 1") != std::string::npos;
  }

  bool Write(const std::string& path, const std::string& value) { return WriteCgroupFile(path, value, &error_); }

  const pid_t pid_;
  const Version version_;
  std::string root_, from_, folder_, file_, error_;
  bool held_ = false;
};

#endif  // ZEB_TESTS_SUPPORT_FROZEN_CGROUP_H_
