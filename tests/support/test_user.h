// A user of the host for one test: made with useradd when the test runs as
// root, removed with userdel at its end. Tests that need a second user skip
// with Why() where none can be made.
#ifndef ZEB_TESTS_SUPPORT_TEST_USER_H_
#define ZEB_TESTS_SUPPORT_TEST_USER_H_

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// Runs a tool of the system with args; its exit value, or -1.
inline int RunTool(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TestUser {
 public:
  TestUser() {
    static std::atomic<int> users{0};
    name_ = "zebt" + std::to_string(getpid()) + "u" + std::to_string(++users);
    if (geteuid() != 0) {
      why_ = "a second user needs root";
      return;
    }
    if (RunTool({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--shell",
                 "/usr/sbin/nologin", name_}) != 0) {
      why_ = "useradd " + name_ + " failed";
      return;
    }
    made_ = true;
    struct passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) {
      why_ = "no passwd entry for " + name_;
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  ~TestUser() {
    if (made_) RunTool({"/usr/sbin/userdel", name_});
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  // Empty when the user exists; else why not.
  const std::string& Why() const { return why_; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

  // Gives path and everything below it to the user.
  void Own(const std::string& path) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      lchown(entry.path().c_str(), uid_, gid_);
    lchown(path.c_str(), uid_, gid_);
  }

 private:
  std::string name_;
  std::string why_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

#endif  // ZEB_TESTS_SUPPORT_TEST_USER_H_
