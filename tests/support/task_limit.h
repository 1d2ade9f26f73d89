// A process held at its task limit with a cgroup of the test's own: the
// process (all its threads) moves into a new cgroup of the pids hierarchy
// of cgroup version 1 whose pids.max is the number of tasks it has, so
// that it can make no thread and no process (clone fails with EAGAIN);
// then it is moved back to the cgroup it came from, and the new cgroup
// removed. It needs the right to make cgroups (root): held() tells whether
// the limit holds, error() why not.
#ifndef ZEB_TESTS_SUPPORT_TASK_LIMIT_H_
#define ZEB_TESTS_SUPPORT_TASK_LIMIT_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/cgroup_file.h"

class TaskLimit {
 public:
  explicit TaskLimit(pid_t pid) : pid_(pid) {
    if (!PathExists(kRoot + std::string("/cgroup.procs"))) {
      error_ = std::string("no pids hierarchy of cgroup version 1 at ") + kRoot;
      return;
    }
    from_ = CgroupOf(pid, ":pids:");
    folder_ = kRoot + std::string("/zeb_task_limit_") + std::to_string(getpid()) + "_" + std::to_string(pid);
    if (mkdir(folder_.c_str(), 0755) != 0) {
      error_ = "cannot make " + folder_ + ": " + strerror(errno);
      folder_.clear();
      return;
    }
    if (!WriteCgroupFile(folder_ + "/cgroup.procs", std::to_string(pid), &error_)) return;
    std::ifstream current(folder_ + "/pids.current");
    long tasks = 0;
    if (!(current >> tasks) || tasks <= 0) {
      error_ = "cannot read the tasks in " + folder_ + "/pids.current";
      return;
    }
    held_ = WriteCgroupFile(folder_ + "/pids.max", std::to_string(tasks), &error_);
  }
  ~TaskLimit() {
    if (folder_.empty()) return;
    std::string ignored;
    WriteCgroupFile(folder_ + "/pids.max", "max", &ignored);
    if (PathExists("/proc/" + std::to_string(pid_)))
      WriteCgroupFile(kRoot + from_ + "/cgroup.procs", std::to_string(pid_), &ignored);
    rmdir(folder_.c_str());
  }
  TaskLimit(const TaskLimit&) = delete;
  TaskLimit& operator=(const TaskLimit&) = delete;

  bool held() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  static constexpr const char* kRoot = "/sys/fs/cgroup/pids";

  const pid_t pid_;
  std::string from_, folder_, error_;
  bool held_ = false;
};

#endif  // ZEB_TESTS_SUPPORT_TASK_LIMIT_H_
