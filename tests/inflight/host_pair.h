// Two hosts for tests of the in-flight exchange: network namespaces A and B
// joined by a veth pair (A 198.18.0.1; B 198.18.0.2 and the addresses after
// it that a test asks for), a copy of the test program that runs the test
// inside A, and a thread's way into B to make its sockets there. Made only
// where namespaces can be made (as root); the tests skip themselves
// elsewhere.
#ifndef ZEB_TESTS_INFLIGHT_HOST_PAIR_H_
#define ZEB_TESTS_INFLIGHT_HOST_PAIR_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// 198.18.0.1, A's address, and 198.18.0.2, B's first (host order).
constexpr uint32_t kHostA = 0xC6120001;
constexpr uint32_t kHostB = 0xC6120002;

// The two namespaces, removed with everything in them.
class HostPair {
 public:
  // B gets bAddresses addresses from 198.18.0.2 on.
  explicit HostPair(int bAddresses = 1)
      : a_("zetra" + std::to_string(getpid())), b_("zetrb" + std::to_string(getpid())) {
    if (!Shell("ip netns add " + a_)) return;
    if (!Shell("ip netns add " + b_)) {
      Shell("ip netns delete " + a_);
      return;
    }
    made_ = true;
    const std::string inA = "ip -n " + a_ + " ";
    const std::string inB = "ip -n " + b_ + " ";
    ready_ = Shell(inA + "link add zta type veth peer name ztb netns " + b_) &&
             Shell(inA + "addr add 198.18.0.1/24 dev zta") && Shell(inA + "link set lo up") &&
             Shell(inB + "link set lo up") && Shell(inA + "link set zta up") && Shell(inB + "link set ztb up");
    // B's addresses in one run of ip.
    std::string batch;
    for (int i = 0; i < bAddresses; ++i) batch += "addr add 198.18.0." + std::to_string(2 + i) + "/24 dev ztb\n";
    FILE* ip = ready_ ? popen(("ip -n " + b_ + " -batch - >/dev/null 2>&1").c_str(), "w") : nullptr;
    ready_ = ip != nullptr && fwrite(batch.data(), 1, batch.size(), ip) == batch.size();
    ready_ = ip != nullptr && pclose(ip) == 0 && ready_;
  }
  ~HostPair() {
    if (!made_) return;
    Shell("ip netns delete " + a_);
    Shell("ip netns delete " + b_);
  }
  HostPair(const HostPair&) = delete;
  HostPair& operator=(const HostPair&) = delete;

  bool ready() const { return ready_; }
  const std::string& a() const { return a_; }
  std::string bPath() const { return "/run/netns/" + b_; }

  static bool Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  std::string a_;
  std::string b_;
  bool made_ = false;
  bool ready_ = false;
};

// Set in the copy of the test program that runs inside A: the path of B.
constexpr char kOtherHost[] = "ZEB_TEST_OTHER_HOST_NETNS";

// Inside A: the path of B. Outside: null, once a copy of this program has
// run the current test inside A (its failures fail the test), or with
// *unavailable set where no namespaces can be made.
inline const char* OtherHost(bool* unavailable, int bAddresses = 1) {
  const char* other = getenv(kOtherHost);
  if (other != nullptr) return other;
  HostPair hosts(bAddresses);
  *unavailable = !hosts.ready();
  if (*unavailable) return nullptr;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string command = "ip netns exec " + hosts.a() + " env " + kOtherHost + "=" + hosts.bPath() +
                              " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" +
                              test->test_suite_name() + "." + test->name();
  EXPECT_EQ(system(command.c_str()), 0);
  return nullptr;
}

// The calling thread works in the namespace at path while this lives: the
// sockets it makes meanwhile belong there, and stay there.
class InNamespace {
 public:
  explicit InNamespace(const char* path) : own_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int other = open(path, O_RDONLY | O_CLOEXEC);
    entered_ = own_ >= 0 && other >= 0 && setns(other, CLONE_NEWNET) == 0;
    if (other >= 0) close(other);
  }
  ~InNamespace() {
    if (entered_ && setns(own_, CLONE_NEWNET) != 0) abort();
    if (own_ >= 0) close(own_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

  bool entered() const { return entered_; }

 private:
  int own_;
  bool entered_ = false;
};

#endif  // ZEB_TESTS_INFLIGHT_HOST_PAIR_H_
