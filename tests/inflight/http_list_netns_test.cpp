// The address list from the real endpoint library inside a network
// namespace of the test's own with two veth addresses and loopback up:
// both addresses are listed, loopback is left out, and no name is looked
// up. Skipped when no namespace can be made (it needs root).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "inflight/http_list.h"
#include "testkit/temp_folder.h"

namespace {

int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// A network namespace with two veth pairs, one end of each addressed;
// removed with everything in it.
class Namespace {
 public:
  Namespace() : name_("zebhl" + std::to_string(getpid())) {
    if (Shell("ip netns add " + name_) != 0) return;
    made_ = true;
    const std::string in = "ip -n " + name_ + " ";
    ready_ = Shell(in + "link set lo up") == 0 &&
             Shell(in + "link add zva0 type veth peer name zvb0") == 0 &&
             Shell(in + "link add zva1 type veth peer name zvb1") == 0 &&
             Shell(in + "addr add 192.0.2.1/24 dev zva0") == 0 &&
             Shell(in + "addr add 198.51.100.1/24 dev zva1") == 0 &&
             Shell(in + "link set zva0 up") == 0 && Shell(in + "link set zvb0 up") == 0 &&
             Shell(in + "link set zva1 up") == 0 && Shell(in + "link set zvb1 up") == 0;
  }
  ~Namespace() {
    if (made_) Shell("ip netns delete " + name_);
  }
  bool ready() const { return ready_; }
  std::string path() const { return "/run/netns/" + name_; }

 private:
  std::string name_;
  bool made_ = false;
  bool ready_ = false;
};

// The list as a child process that entered the namespace builds it.
std::string ListInside(const std::string& path) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(2);
    char list[133];
    BuildHttpList(list, false);
    ssize_t written = write(pipeFds[1], list, strlen(list));
    _exit(written == static_cast<ssize_t>(strlen(list)) ? 0 : 3);
  }
  close(pipeFds[1]);
  std::string list;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) list.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? list : "child failed";
}

TEST(HttpListNamespace, ListsBothVethAddressesAndLeavesLoopbackOut) {
  Namespace ns;
  if (!ns.ready()) GTEST_SKIP() << "no network namespace with veth pairs can be made here";
  setenv("HXV_PORT", "4321", 1);
  setenv("NVO_NAMES", "off", 1);
  unsetenv("NVO_INTERFACES");
  EXPECT_EQ(ListInside(ns.path()), "http://192.0.2.1:4321;198.51.100.1:4321");
  setenv("NVO_INTERFACES", "lo", 1);
  EXPECT_EQ(ListInside(ns.path()), "http://127.0.0.1:4321");
  unsetenv("NVO_INTERFACES");
  unsetenv("NVO_NAMES");
}

}  // namespace
