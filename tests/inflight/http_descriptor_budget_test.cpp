// The exchange within one descriptor budget: at a soft limit of 256
// descriptors, while 250 other hosts flood the agent's server with silent
// connections, trickled bodies and bodies that take the relay, the agent's
// own payloads each go out at their first try (none waits for a tick), and
// none is lost uncounted. This agent runs in network namespace A
// (198.18.0.1), the hosts in B (198.18.0.2 to 198.18.0.251), from a child
// process that also runs the payloads' receiver, on A's loopback: the
// child's descriptors are its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache_item.h"
#include "foundation/base/zeb_log.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "inflight/http_server.h"
#include "inflight/inflight_exchange.h"
#include "platform/hxv/hxv1.h"
#include "tests/inflight/host_pair.h"
#include "testkit/connection_flood.h"
#include "testkit/temp_folder.h"
#include "tests/support/loopback.h"
#include "tests/support/text_search.h"
#include "testkit/wait_until.h"

namespace {

constexpr int kHosts = 250;
constexpr rlim_t kSoftLimit = 256;
constexpr int kPayloads = 30;
constexpr std::chrono::milliseconds kBetweenPayloads(400);
constexpr std::chrono::seconds kBound(45);  // below the tick of 60 s, after the last payload

// The receiver's end of the report pipe: a byte for each document taken.
int reportFd = -1;

int Receive(HXV1_request_t* request) {
  const char byte = 'd';
  if (write(reportFd, &byte, 1) != 1) _exit(3);
  return HXV1_Response(request->request, nullptr, 0, 0);
}

// A child process that floods port of A from B's addresses and runs a
// receiver on receiverPort of A's loopback, until the test ends; each
// document the receiver takes is a byte on Received's pipe.
class FloodAndReceiver {
 public:
  FloodAndReceiver(const char* bPath, uint16_t port, uint16_t receiverPort) {
    int control[2], report[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(control[1]);
      close(report[0]);
      Child(bPath, port, receiverPort, control[0], report[1]);
    }
    close(control[0]);
    close(report[1]);
    control_ = control[1];
    report_ = report[0];
  }
  ~FloodAndReceiver() {
    if (pid_ <= 0) return;
    close(control_);
    close(report_);
    waitpid(pid_, nullptr, 0);
  }
  bool made() const { return pid_ > 0; }
  // The documents the receiver has taken so far.
  int Received() {
    char bytes[64];
    for (ssize_t n; (n = read(report_, bytes, sizeof bytes)) > 0;) received_ += int(n);
    return received_;
  }

 private:
  // Runs in the child, which has this thread only, and ends it.
  [[noreturn]] static void Child(const char* bPath, uint16_t port, uint16_t receiverPort, int control, int report) {
    signal(SIGPIPE, SIG_IGN);
    reportFd = report;
    if (!ConnectionFlood::AllowDescriptors(8192)) _exit(2);
    setenv("HXV_PORT", std::to_string(receiverPort).c_str(), 1);
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    HXV1_server_t receiver = nullptr;
    if (HXV1_New(&receiver, "inflight", Receive, nullptr, nullptr, nullptr) != HXV1_OK) _exit(2);
    std::thread listener([receiver] { HXV1_Listen(receiver, 0); });
    std::vector<std::unique_ptr<ConnectionFlood>> floods;
    {
      InNamespace inB(bPath);
      if (!inB.entered()) _exit(2);
      floods.push_back(std::make_unique<ConnectionFlood>(port, ConnectionFlood::kSilent, 400, kHosts, kHostB, kHostA));
      floods.push_back(
          std::make_unique<ConnectionFlood>(port, ConnectionFlood::kTrickledBodies, 32, 32, kHostB, kHostA));
      floods.push_back(
          std::make_unique<ConnectionFlood>(port, ConnectionFlood::kRelayedBodies, 64, 64, kHostB + 32, kHostA));
    }
    char byte;
    while (read(control, &byte, 1) < 0 && errno == EINTR) {
    }
    floods.clear();
    HXV1_Delete(receiver);
    listener.join();
    _exit(0);
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int report_ = -1;
  int received_ = 0;
};

// The agent's exchange at a soft limit of 256, its server on every address
// of A, its peers A's loopback (where the receiver is) and B.
class HttpDescriptorBudget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zebLogOk(); }
  void TearDown() override {
    if (started_) StopInflight();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &before_);
    for (const char* name : {"ZEBAPPEERS", "HXV_ADDRESS", "HXV_PORT", "QNUVO_LOG_PATH"}) unsetenv(name);
  }

  void Start(uint16_t port) {
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit lower = before_;
    lower.rlim_cur = kSoftLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    lowered_ = true;
    setenv("QNUVO_LOG_PATH", logFolder_.path().c_str(), 1);
    setenv("ZEBAPPEERS", "127.0.0.0/8,198.18.0.0/24", 1);
    setenv("HXV_ADDRESS", "0.0.0.0", 1);
    setenv("HXV_PORT", std::to_string(port).c_str(), 1);
    StartInflight();
    started_ = true;
  }

  std::string OperatorLog() const {
    return ReadFile(logFolder_ / (std::string(program_invocation_short_name) + ".log"));
  }

  TempFolder logFolder_;
  rlimit before_{};
  bool lowered_ = false;
  bool started_ = false;
};

void SendPayload(const std::string& body, const std::string& destination) {
  auto* payload = new CacheItem;
  payload->type = DataXML;
  payload->length = uint32_t(body.size());
  payload->data = new char[body.size()];
  memcpy(payload->data, body.data(), body.size());
  BeginAddUsers(payload);
  HttpSend(payload, destination.c_str());
  EndAddUsers(payload);
}

TEST_F(HttpDescriptorBudget, AtASoftLimitOf256TheAgentsOwnPayloadsGoOutAtOnceBesideAFloodOf250Hosts) {
  bool unavailable = false;
  const char* other = OtherHost(&unavailable, kHosts);
  if (unavailable) GTEST_SKIP() << "no network namespaces can be made here";
  if (other == nullptr) return;
  const uint16_t port = FreeLoopbackPort();
  const uint16_t receiverPort = FreeLoopbackPort();
  FloodAndReceiver child(other, port, receiverPort);
  ASSERT_TRUE(child.made());
  ASSERT_TRUE(WaitUntil([&] { return RawConnection(receiverPort).Connected(); }, std::chrono::seconds(60)));
  Start(port);
  EXPECT_TRUE(Contains(OperatorLog(), "The in-flight exchange holds up to ")) << OperatorLog();
  // The flood fills the server's waiting room.
  ASSERT_TRUE(WaitUntil([] { return HttpServerConnections() >= 64; }, std::chrono::seconds(60)))
      << HttpServerConnections() << " connections held";
  const std::string destination = "http://127.0.0.1:" + std::to_string(receiverPort);
  auto state = [&] {
    for (const HttpDestinationState& one : HttpConnectionStates())
      if (one.destination == destination) return one;
    return HttpDestinationState{};
  };
  // The agent's events come over some seconds, as the flood's connections
  // are made, cut at their deadline and made again.
  for (int i = 0; i < kPayloads && !state().waiting; ++i) {
    SendPayload("<IF><V>" + std::to_string(i) + "</V></IF>", destination);
    std::this_thread::sleep_for(kBetweenPayloads);
  }
  // Taken, and counted delivered once the answer has come; or a try failed.
  EXPECT_TRUE(WaitUntil([&] { return state().delivered + state().refused >= kPayloads || state().waiting; }, kBound))
      << child.Received() << " of " << kPayloads << " taken";
  const HttpDestinationState sent = state();
  EXPECT_EQ(child.Received(), kPayloads);
  EXPECT_EQ(sent.delivered, uint64_t(kPayloads));
  EXPECT_EQ(sent.attempts, uint64_t(kPayloads)) << "a try failed: its payload waits for the tick";
  EXPECT_FALSE(sent.waiting);
  EXPECT_EQ(sent.queued, 0u);
  EXPECT_EQ(CountOf(OperatorLog(), " lost: "), 0) << OperatorLog();
  printf("%d of %d payloads taken, %llu tries, beside %u connections held; the log says: %s\n", child.Received(),
         kPayloads, static_cast<unsigned long long>(sent.attempts), HttpServerConnections(), OperatorLog().c_str());
}

}  // namespace
