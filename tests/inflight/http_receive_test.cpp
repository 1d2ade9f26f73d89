// The receiving side of the exchange in one process: the agent's HTTP
// server on a free loopback port, fed raw requests and hostile documents,
// still delivers a sound document to its client's lists afterwards; slow
// senders of this host keep none of its documents waiting; the
// processes of this host, whatever loopback addresses they use, hold only
// their share of its connections, so that, in a network namespace of the
// test's own, another host's document is taken while they trickle their
// requests, which are cut at their deadline, or flood it with connects;
// and an event sent through
// HttpSend to this agent's own server comes back into the client's lists.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inflight/http_server.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_routing.h"
#include "inflight/inflight_xml.h"
#include "tests/elements/element_support.h"
#include "tests/inflight/host_pair.h"
#include "testkit/connection_flood.h"
#include "testkit/inflight_events.h"
#include "tests/support/loopback.h"
#include "testkit/wait_until.h"

namespace {

std::string Repeat(const std::string& text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

std::string Document(const std::string& lines) { return "<?xml version=\"1.0\" ?>\n<IF>\n" + lines + "</IF>\n"; }

std::string Request(const std::string& method, const std::string& path, const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\nHost: agent\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A request whose body length is ambiguous: two Content-Length headers,
// the body's own first.
std::string TwoLengths(const std::string& body, size_t other) {
  return "POST /inflight HTTP/1.1\r\nHost: agent\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Length: " + std::to_string(other) + "\r\nConnection: close\r\n\r\n" + body;
}

// A connection from source to target (IPv4 addresses, host order); made
// in the network namespace at nsPath when one is given.
int ConnectFrom(uint32_t source, uint16_t port, uint32_t target = INADDR_LOOPBACK, const char* nsPath = nullptr) {
  int fd = -1;
  if (nsPath == nullptr) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    InNamespace inside(nsPath);
    if (inside.entered()) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  sockaddr_in from = LoopbackAddress(0, source);
  sockaddr_in to = LoopbackAddress(port, target);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// The status of the answer on fd, which the server closes after it.
int AnswerOn(int fd) {
  char reply[256] = {};
  return recv(fd, reply, sizeof reply - 1, MSG_WAITALL) > 0 ? StatusOf(reply) : 0;
}

// True once the server has closed fd's connection (an end, or a reset
// after bytes sent since).
bool ClosedByServer(int fd) {
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class HttpReceive : public ElementsTest {
 protected:
  void SetUp() override {
    InstallInflightTracking();
    ElementsTest::SetUp();
    port_ = FreeLoopbackPort();
    setenv("HXV_ADDRESS", bindAddress_, 1);
    setenv("HXV_PORT", std::to_string(port_).c_str(), 1);
    setenv("ZEBAPPEERS", peers_, 1);
    StartInflight();
    ASSERT_TRUE(WaitUntil([this] { return RawConnection(port_).Connected(); }, std::chrono::seconds(60)));
    client_ = AddEndedProcess(Add("Client1", ZEB_CLIENT), 3600, testNow);
    memset(client_->registration.ObjName, ' ', sizeof client_->registration.ObjName);
    memcpy(client_->registration.ObjName, "Client1", 7);
    client_->registration.process.InitTime = {100, 7};
    client_->inflightmessages = 10;
  }
  void TearDown() override {
    StopInflight();
    unsetenv("ZEBAPPEERS");
    ElementsTest::TearDown();
    RemoveInflightTracking();
  }

  // A sound document of an event for the client.
  static std::string SoundDocument(const std::string& tag) {
    TestEvent event({.tag = tag, .clientName = "Client1", .clientSeconds = 100, .clientMilliseconds = 7});
    char* text = nullptr;
    int length = 0;
    EXPECT_EQ(Inflight2XML(event.Record(), event.extra, nullptr, &text, &length), 1);
    std::string document(text, size_t(length));
    delete[] text;
    return document;
  }

  size_t Parked() {
    ElementHold hold(client_->GetSubnode());
    return static_cast<InflightMessageList*>(client_->ownInflight)->early.NumItems();
  }

  // The answer to request; a server that cuts the request off may take
  // only part of it.
  std::string Exchange(const std::string& request) {
    RawConnection connection(port_);
    EXPECT_TRUE(connection.Connected());
    connection.Send(request);
    return connection.ReceiveAll();
  }

  const char* bindAddress_ = "127.0.0.1";
  const char* peers_ = "127.0.0.0/8";
  uint16_t port_ = 0;
  AnchorRef* client_ = nullptr;
};

TEST_F(HttpReceive, HostileRequestsDeliverNothingAndASoundDocumentStillArrives) {
  const size_t limit = InflightDocumentLimit();
  const std::string chunked = "POST /inflight HTTP/1.1\r\nHost: agent\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;  // 0: the connection is cut without an answer
  } cases[] = {
      {"another path", Request("POST", "/other", SoundDocument("1.1")), 404},
      {"another method", Request("GET", "/inflight", ""), 200},
      {"DELETE", Request("DELETE", "/inflight", SoundDocument("1.1")), 200},
      {"an empty body", Request("POST", "/inflight", ""), 200},
      {"over the limit by its header",
       "POST /inflight HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n", 413},
      {"two lengths that differ", TwoLengths(SoundDocument("1.1"), 500), 400},
      {"a length beside chunks",
       "POST /inflight HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       400},
      {"over the limit in chunks", [&] {
         std::string request = chunked;
         const std::string chunk(1 << 16, 'x');
         for (size_t sent = 0; sent <= limit; sent += chunk.size()) request += "10000\r\n" + chunk + "\r\n";
         return request + "0\r\n\r\n";
       }(),
       0},
      {"a DOCTYPE bomb",
       Request("POST", "/inflight",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE IF [\n<!ENTITY a \"aaaaaaaaaa\">\n"
               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
               "<IF><V>1</V><S>&c;</S></IF>\n"),
       200},
      {"deep nesting", Request("POST", "/inflight", Repeat("<a>", 10000) + "<IF><V>1</V></IF>" + Repeat("</a>", 10000)),
       200},
      {"many elements", Request("POST", "/inflight", Document("<V>1</V>" + Repeat("<x/>", 100000))), 200},
      {"invalid UTF-8", Request("POST", "/inflight", Document("<V>1</V><S>caf\xE9</S><CN>Client1</CN>")), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = Exchange(c.request);
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
    EXPECT_EQ(Parked(), 0u);
  }
  EXPECT_EQ(StatusOf(Exchange(Request("POST", "/inflight", SoundDocument("2.1")))), 200);
  EXPECT_EQ(Parked(), 1u);
  // A document of more than 2048 bytes is read whole.
  const std::vector<char> routes = Workflow({"A", "B", "C", "D", "E", "F", "G", "$$Client"});
  TestEvent big({.tag = "3.1", .clientName = "Client1", .clientSeconds = 100, .clientMilliseconds = 7}, &routes);
  char* text = nullptr;
  int length = 0;
  ASSERT_EQ(Inflight2XML(big.Record(), big.extra, reinterpret_cast<WYDWFLOW_5*>(big.workflow->data), &text,
                         &length),
            1);
  const std::string document(text, size_t(length));
  delete[] text;
  ASSERT_GT(document.size(), 2048u);
  EXPECT_EQ(StatusOf(Exchange(Request("POST", "/inflight", document))), 200);
  EXPECT_EQ(Parked(), 2u);
}

// Header blocks whose body could end at more than one place, or that two
// readers could take apart differently (a blank before a header's colon, a
// line folded onto the one before, a carriage return that no line feed
// follows, a control byte, a header name that is no token; a length that
// is no number, which the library would answer twice), sent without
// their body, whole or a byte at a time: each gets 400 at once, before a
// byte of its body has come, and nothing reaches the document reader.
// Blocks at the edge of those rules are sound: their documents arrive.
TEST_F(HttpReceive, AmbiguousHeaderBlocksGet400BeforeTheirBody) {
  using namespace std::string_literals;
  const std::string start = "POST /inflight HTTP/1.1\r\nHost: agent\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string block;
  } cases[] = {
      {"two lengths that differ", start + "Content-Length: 5\r\nContent-Length: 500\r\n" + end},
      {"a length beside chunks", start + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n" + end},
      {"a length with a blank before its colon beside another",
       start + "Content-Length : 500\r\nContent-Length: 5\r\n" + end},
      {"a length with a tab before its colon", start + "Content-Length\t: 5\r\n" + end},
      {"chunks with a blank before the colon beside a length",
       start + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n" + end},
      {"a blank inside a header name", start + "Content Length: 500\r\nContent-Length: 5\r\n" + end},
      {"a length continued on a folded line", start + "Content-Length: 5\r\n 00\r\n" + end},
      {"a length folded in with a tab", start + "Content-Length: 5\r\n\t00\r\n" + end},
      {"a length hidden in a folded line", start + "X-Note: a\r\n Content-Length: 500\r\nContent-Length: 5\r\n" + end},
      {"the first header line folded onto the request line",
       start + " Content-Length: 500\r\nContent-Length: 5\r\n" + end},
      {"bare line feeds and a fold", start + "Content-Length: 5\n 00\n" + end},
      {"a bare carriage return inside a header line", start + "X-Note: a\rContent-Length: 500\r\nContent-Length: 5\r\n" + end},
      {"a bare carriage return inside a length", start + "Content-Length: 5\r00\r\n" + end},
      {"a bare carriage return ending a line", start + "Content-Length: 5\r\r\n" + end},
      {"a vertical tab before a colon", start + "Content-Length\v: 500\r\nContent-Length: 5\r\n" + end},
      {"a form feed before a colon", start + "Content-Length\f: 500\r\nContent-Length: 5\r\n" + end},
      {"a NUL inside a line", start + "X-Note: a\0b\r\nContent-Length: 5\r\n"s + end},
      {"a NUL inside a length", start + "Content-Length: 5\0"s "00\r\n" + end},
      {"a NUL in the request target", "POST /inflight\0/x HTTP/1.1\r\nContent-Length: 5\r\n"s + end},
      {"a control byte in a value", start + "X-Note: a\x01\r\nContent-Length: 5\r\n" + end},
      {"a DEL in a value", start + "X-Note: a\x7f\r\nContent-Length: 5\r\n" + end},
      {"a name with a slash", start + "Content/Length: 5\r\n" + end},
      {"a name with a byte over 127", start + "Content-L\xe9ngth: 5\r\n" + end},
      {"an empty name", start + ": 500\r\nContent-Length: 5\r\n" + end},
      {"a header line without a colon", start + "Content-Length 500\r\nContent-Length: 5\r\n" + end},
      {"a length that is no number", start + "Content-Length: 5C\r\n" + end},
      {"a length of 19 digits", start + "Content-Length: 0001234567890123456789\r\n" + end},
      {"an empty length", start + "content-length:\r\n" + end},
      {"a length of two numbers", start + "Content-Length: 5 00\r\n" + end},
      {"a length of two numbers parted by a tab", start + "Content-Length: 5\t00\r\n" + end},
  };
  for (bool trickled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (trickled ? ", a byte at a time" : ""));
      const int fd = ConnectFrom(INADDR_LOOPBACK, port_);
      ASSERT_GE(fd, 0);
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // Trickled, the block may be refused and the connection closed before
      // its last bytes go: the answer is there already.
      for (size_t sent = 0; sent < c.block.size(); sent += trickled ? 1 : c.block.size()) {
        if (SendAll(fd, c.block.substr(sent, trickled ? 1 : c.block.size()))) continue;
        ASSERT_TRUE(trickled) << "the whole block could not be sent";
        break;
      }
      std::string answer;
      char part[512];
      for (ssize_t n; (n = recv(fd, part, sizeof part, 0)) > 0;) answer.append(part, size_t(n));
      EXPECT_EQ(StatusOf(answer), 400);
      EXPECT_EQ(answer.find("HTTP/1.", 1), std::string::npos) << "answered more than once: " << answer;
      close(fd);
    }
  }
  EXPECT_EQ(Parked(), 0u);
  // Each block's "LENGTH" stands for the length of its document.
  const struct {
    const char* what;
    std::string block;
  } sound[] = {
      {"a plain block", start + "Content-Length: LENGTH\r\n" + end},
      {"blanks before a length, and its leading zeros", start + "Content-Length: \t 0000LENGTH\r\n" + end},
      {"blanks after a length", start + "Content-Length: LENGTH \t \r\n" + end},
      {"a tab after a length, beside the same length", start + "Content-Length: LENGTH\t\nContent-Length: LENGTH\r\n" + end},
      {"a tab and bytes over 127 in values", start + "X-Note: a\tcaf\xe9\r\nContent-Length: LENGTH\r\n" + end},
      {"every token character in a name", start + "!#$%&'*+-.^_`|~09azAZ: x\r\nContent-Length: LENGTH\r\n" + end},
      {"an empty line before the request line, bare line feeds",
       "\r\n\nPOST /inflight HTTP/1.1\nHost: agent\ncontent-length: LENGTH\n\n"},
  };
  size_t parked = 0;
  for (const auto& c : sound) {
    SCOPED_TRACE(c.what);
    const std::string document = SoundDocument("9." + std::to_string(parked + 1));
    std::string block = c.block;
    for (size_t at; (at = block.find("LENGTH")) != std::string::npos;)
      block.replace(at, 6, std::to_string(document.size()));
    EXPECT_EQ(StatusOf(Exchange(block + document)), 200);
    EXPECT_EQ(Parked(), ++parked);
  }
}

// Senders of this host stalled in their header blocks, in bodies that the
// gate waits for (they hold no place) and in chunked bodies (they hold this
// host's share of 16 places), from several loopback addresses: a further
// document of this host, which comes whole, is taken at once, in the place
// of a chunked body, and answered while every sender stalled apart is
// still open (none is cut before its deadline).
TEST_F(HttpReceive, SlowSendersOfThisHostKeepNoDocumentOfItsOwnWaiting) {
  const std::string stalled[] = {
      "POST /inflight HTTP/1.1\r\nHost: a\r\n",
      "POST /inflight HTTP/1.1\r\nHost: a\r\nContent-Length: 999\r\n\r\n<IF>",
      "POST /inflight HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3e7\r\n<IF>",
  };
  std::vector<int> held;
  for (uint32_t i = 0; i < 48; ++i) {
    held.push_back(ConnectFrom(0x7F000002 + i % 4, port_));
    ASSERT_GE(held.back(), 0);
    ASSERT_TRUE(SendAll(held.back(), stalled[i % 3]));
  }
  ASSERT_TRUE(WaitUntil([&] { return HttpServerConnections() == 48; }, std::chrono::seconds(60)))
      << HttpServerConnections();
  const int document = ConnectFrom(0x7F000006, port_);
  ASSERT_GE(document, 0);
  ASSERT_TRUE(SendAll(document, Request("POST", "/inflight", SoundDocument("4.1"))));
  EXPECT_EQ(AnswerOn(document), 200);
  close(document);
  EXPECT_EQ(Parked(), 1u);
  int cut = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    if (i % 3 != 2) {
      EXPECT_FALSE(ClosedByServer(held[i])) << "connection " << i << ", apart from the places, was cut";
    } else {
      cut += ClosedByServer(held[i]) ? 1 : 0;
    }
  }
  EXPECT_LE(cut, 1) << "more chunked bodies cut than one document needs";
  for (int fd : held) close(fd);
}

// This agent in namespace A (198.18.0.1), another host in B (198.18.0.2):
// the test runs this program again inside A, where the agent serves all its
// addresses and takes B's documents.
class HttpReceiveFromAnotherHost : public HttpReceive {
 protected:
  HttpReceiveFromAnotherHost() {
    bindAddress_ = "0.0.0.0";
    peers_ = "198.18.0.2";
  }
  void SetUp() override {
    if (getenv(kOtherHost) != nullptr) HttpReceive::SetUp();
  }
  void TearDown() override {
    if (getenv(kOtherHost) != nullptr) HttpReceive::TearDown();
  }
};

// A counter of the TCP statistics of this network namespace.
long long TcpCounter(const std::string& name) {
  std::ifstream in("/proc/self/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream keys(names), counts(values);
    std::string key, count;
    while (keys >> key && counts >> count)
      if (key == name) return std::stoll(count);
  }
  return -1;
}

// The length of the listen queue of the socket that listens on port in
// this network namespace (a listener's receive queue in /proc/self/net/tcp),
// or -1.
long ListenQueue(uint16_t port) {
  std::ifstream in("/proc/self/net/tcp");
  std::string line;
  std::getline(in, line);  // the titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
      continue;
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

// Connections to the agent's port from four loopback addresses in turn,
// made as fast as one thread makes them, each kept open, unused, until its
// address has made kOpen more, as a hostile local client does: count
// connects in all, in stretches of stretch; after each stretch but the last
// the flood halts, its last connections open, until it is let go on.
class LocalFlood {
 public:
  static constexpr int kSources = 4;
  static constexpr int kOpen = 20;  // of each address: 80, more than the server's 64 connections

  LocalFlood(uint16_t port, int count, int stretch) : thread_([=, this] { Run(port, count, stretch); }) {}
  ~LocalFlood() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Waits until the flood halts after a stretch: false when it has ended
  // instead.
  bool Halted() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return halted_ || ended_; }) && halted_;
  }
  void GoOn() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      halted_ = false;
    }
    changed_.notify_all();
  }
  int made() const { return made_; }

 private:
  void Run(uint16_t port, int count, int stretch) {
    const sockaddr_in to = LoopbackAddress(port);
    std::deque<int> open[kSources];
    for (int i = 0; i < count; ++i) {
      if (i != 0 && i % stretch == 0) {
        std::unique_lock<std::mutex> hold(mutex_);
        halted_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return !halted_ || stopping_; });
        if (stopping_) break;
      }
      const int source = i % kSources;
      const sockaddr_in from = LoopbackAddress(0, 0x7F000002 + source);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
          (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS))
        ++made_;
      open[source].push_back(fd);
      if (open[source].size() > size_t(kOpen)) {
        close(open[source].front());
        open[source].pop_front();
      }
    }
    for (const std::deque<int>& fds : open)
      for (int fd : fds) close(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool halted_ = false;
  bool stopping_ = false;
  bool ended_ = false;
  std::atomic<int> made_{0};
  std::thread thread_;
};

// Local processes open 16 connections from each of four loopback addresses
// and trickle their headers a byte at a time: the server holds them all,
// apart from its places, and another host's document is taken meanwhile;
// the trickling ones are cut at their deadline of 10 seconds from the
// accept, however steadily they send.
TEST_F(HttpReceiveFromAnotherHost, TricklingLocalClientsLeaveRoomForAnotherHostsDocuments) {
  bool unavailable = false;
  const char* other = OtherHost(&unavailable);
  if (unavailable) GTEST_SKIP() << "no network namespaces can be made here";
  if (other == nullptr) return;
  std::vector<int> local;
  for (uint32_t host = 2; host <= 5; ++host)
    for (int i = 0; i < 16; ++i) {
      local.push_back(ConnectFrom(0x7F000000 + host, port_));
      ASSERT_GE(local.back(), 0);
      SendAll(local.back(), "POST /inflight HTTP/1.1\r\nX-Trickle: ");
    }
  auto stillOpen = [&] {
    int count = 0;
    for (int fd : local) count += ClosedByServer(fd) ? 0 : 1;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return HttpServerConnections() >= 64; }, std::chrono::seconds(60)))
      << HttpServerConnections();
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (int fd : local) send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  const int remote = ConnectFrom(kHostB, port_, kHostA, other);
  ASSERT_GE(remote, 0);
  ASSERT_TRUE(SendAll(remote, Request("POST", "/inflight", SoundDocument("7.1"))));
  EXPECT_EQ(AnswerOn(remote), 200);
  close(remote);
  EXPECT_EQ(Parked(), 1u);
  EXPECT_EQ(stillOpen(), 64);
  EXPECT_TRUE(WaitUntil([&] { return stillOpen() == 0; }, std::chrono::seconds(60)));
  trickling = false;
  trickle.join();
  for (int fd : local) close(fd);
}

// Local processes connect from four loopback addresses as fast as they
// can, a number of times bound by a count, not a time: three quarters of
// the listen queue's length (3,000 at most), so that the count alone never
// overflows it, however little CPU the server gets. At each ninth of the
// flood it halts with its last 80 connections open, more than the server's
// 64 places: once the server has taken them from the listen queue it holds
// no more than those (none of them takes a place: they send nothing), and
// another host's connect is answered
// at once (its SYN needs no second try) and its document taken. Over the
// whole flood the kernel counts no overflow of the listen queue.
TEST_F(HttpReceiveFromAnotherHost, ALocalConnectFloodLeavesAnotherHostsConnectsAlone) {
  bool unavailable = false;
  const char* other = OtherHost(&unavailable);
  if (unavailable) GTEST_SKIP() << "no network namespaces can be made here";
  if (other == nullptr) return;
  constexpr int kDocuments = 8;
  constexpr uint32_t kFloodOpen = LocalFlood::kSources * LocalFlood::kOpen;
  const int stretch = std::min(3000, ConnectionFlood::ListenQueueLimit() * 3 / 4) / (kDocuments + 1);
  ASSERT_GE(stretch, 2 * LocalFlood::kSources * LocalFlood::kOpen) << "a listen queue too short";
  const int connects = stretch * (kDocuments + 1);
  const long long overflowsBefore = TcpCounter("ListenOverflows");
  ASSERT_GE(overflowsBefore, 0);
  LocalFlood flood(port_, connects, stretch);
  std::vector<double> delays;
  for (int i = 0; i < kDocuments; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(flood.Halted());
    ASSERT_TRUE(WaitUntil([&] { return ListenQueue(port_) == 0; }, std::chrono::seconds(60)))
        << ListenQueue(port_) << " connections wait in the listen queue";
    EXPECT_TRUE(WaitUntil([&] { return HttpServerConnections() <= kFloodOpen; }, std::chrono::seconds(60)))
        << HttpServerConnections() << " connections held";
    const auto start = std::chrono::steady_clock::now();
    const int remote = ConnectFrom(kHostB, port_, kHostA, other);
    ASSERT_GE(remote, 0);
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(getsockopt(remote, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    EXPECT_EQ(info.tcpi_total_retrans, 0u) << "a SYN of the other host went unanswered";
    ASSERT_TRUE(SendAll(remote, Request("POST", "/inflight", SoundDocument("8." + std::to_string(i)))));
    EXPECT_EQ(AnswerOn(remote), 200);
    close(remote);
    delays.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    flood.GoOn();
  }
  EXPECT_FALSE(flood.Halted());  // its last stretch ends it
  EXPECT_EQ(TcpCounter("ListenOverflows") - overflowsBefore, 0) << flood.made() << " local connects";
  EXPECT_EQ(flood.made(), connects);
  EXPECT_EQ(Parked(), size_t(kDocuments));
  printf("%d local connects; the other host's documents took at most %.3f s\n", flood.made(),
         *std::max_element(delays.begin(), delays.end()));
}

TEST_F(HttpReceive, AnEventSentToThisAgentsServerComesBackIntoTheClientsLists) {
  TestEvent event({.tag = "5.1", .component = "Server", .clientName = "Client1", .clientSeconds = 100,
                   .clientMilliseconds = 7, .catcher = "http://127.0.0.1:" + std::to_string(port_)});
  InflightSend(nullptr, event.inflight, event.extra);
  ASSERT_TRUE(WaitUntil([this] { return Parked() == 1; }, std::chrono::seconds(60)));
  ElementHold hold(client_->GetSubnode());
  auto* parked = static_cast<ZEBINFLIGHT*>(static_cast<InflightMessageList*>(client_->ownInflight)->early.First());
  ASSERT_NE(parked, nullptr);
  EXPECT_STREQ(parked->Inflight()->Tag, "5.1");
  EXPECT_STREQ(parked->Inflight()->C, "Server");
  EXPECT_STREQ(parked->Inflight()->Catcher, "");  // the return address never travels
}

}  // namespace
