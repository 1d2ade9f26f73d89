// The HTTP library's server on a free loopback port, driven by raw client
// connections: what reaches the callback, what is refused before it, and
// the server's life cycle.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hxv/hxv1.h"
#include "platform/hxv/hxv_descriptor_budget.h"
#include "platform/hxv/hxv_server_probe.h"
#include "testkit/connection_flood.h"
#include "tests/support/loopback.h"
#include "testkit/wait_until.h"

namespace {

// What the callback saw of one request.
struct Seen {
  uint32_t kind;
  uint32_t dataKind;
  int openRc;
  std::string body;
};

std::mutex seenMutex;
std::vector<Seen> seen;
// Set by a test to hold the callback until released.
std::atomic<bool> holdCallback{false};
std::atomic<bool> callbackEntered{false};
std::atomic<bool> callbackFinished{false};

std::vector<Seen> TakeSeen() {
  std::lock_guard<std::mutex> hold(seenMutex);
  return std::exchange(seen, {});
}

// Reads the body as the agent does: 2048 bytes first, again with the size
// the library asks for.
int Record(HXV1_request_t* request) {
  callbackEntered = true;
  Seen one{request->kind, request->dataKind, 0, ""};
  uint32_t length = 0;
  one.openRc = HXV1_OpenEntity(request->request, &length, nullptr);
  if (one.openRc == HXV1_OK) {
    std::vector<char> buffer;
    uint32_t size = 2048;
    int rc;
    do {
      buffer.assign(size, 0);
      rc = HXV1_Get(request->request, buffer.data(), &size);
    } while (rc == HXV1_E_BUFFER);
    if (rc == HXV1_OK) one.body.assign(buffer.data(), size);
  }
  while (holdCallback) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> hold(seenMutex);
    seen.push_back(one);
  }
  callbackFinished = true;
  return HXV1_Response(request->request, nullptr, 0, 0);
}

int RefuseEveryPeer(const sockaddr_in*, void*) { return HXV1_PEER_REFUSED; }

// 127.0.0.9 is a peer of its own; every other address is this host.
int LoopbackIsThisHost(const sockaddr_in* peer, void*) {
  return ntohl(peer->sin_addr.s_addr) == 0x7F000009 ? HXV1_PEER_SERVED : HXV1_PEER_THIS_HOST;
}

// 127.0.0.2 is this host; every other address is a peer of its own, whose
// accepts are counted.
std::atomic<int> peersOfTheirOwn{0};
int TricklerIsThisHost(const sockaddr_in* peer, void*) {
  if (ntohl(peer->sin_addr.s_addr) == 0x7F000002) return HXV1_PEER_THIS_HOST;
  ++peersOfTheirOwn;
  return HXV1_PEER_SERVED;
}

// A connection from a loopback address of the test's choice (host order).
int ConnectFrom(uint32_t host, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source = LoopbackAddress(0, host);
  sockaddr_in target = LoopbackAddress(port);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed fd's connection (an end, or a reset
// after bytes sent since).
bool ClosedByServer(int fd) {
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A server for "inflight" on a free loopback port, listening on a thread.
class Server {
 public:
  // A backlog of 0 keeps the kernel's longest listen queue, as the agent does.
  explicit Server(HXV1_limits_t limits, HXV1_peer_test_t peerTest = nullptr, int backlog = 10) {
    port_ = FreeLoopbackPort();
    setenv("HXV_PORT", std::to_string(port_).c_str(), 1);
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    rc_ = HXV1_New(&server_, "inflight", Record, &limits, peerTest, nullptr);
    if (rc_ == HXV1_OK) listener_ = std::thread([this, backlog] { listenRc_ = HXV1_Listen(server_, backlog); });
    TakeSeen();
  }
  ~Server() { Delete(); }

  int Delete() {
    int rc = HXV1_OK;
    if (rc_ == HXV1_OK && server_ != nullptr) rc = HXV1_Delete(server_);
    server_ = nullptr;
    if (listener_.joinable()) listener_.join();
    return rc;
  }

  int rc() const { return rc_; }
  int listenRc() const { return listenRc_; }
  // The requests whose headers the server has read and not yet completed.
  uint32_t RequestsHeld() const {
    uint32_t held = 0;
    HxvQueryRequestsHeld(server_, &held);
    return held;
  }
  // The connections that the server holds, in its gate and its daemon.
  uint32_t Connections() const {
    uint32_t open = 0;
    HXV1_QueryConnections(server_, &open);
    return open;
  }
  // The bytes of header blocks that the gate has peeked at and checked.
  std::pair<uint64_t, uint64_t> HeaderBytes() const {
    uint64_t peeked = 0, checked = 0;
    HxvQueryHeaderBytes(server_, &peeked, &checked);
    return {peeked, checked};
  }
  uint16_t port() const { return port_; }

  // Sends request on a new connection and returns the whole reply.
  std::string Exchange(const std::string& request) {
    RawConnection connection(port_);
    if (!connection.Connected() || !connection.Send(request)) return "";
    return connection.ReceiveAll();
  }

 private:
  uint16_t port_ = 0;
  HXV1_server_t server_ = nullptr;
  int rc_ = -1;
  int listenRc_ = -1;
  std::thread listener_;
};

constexpr HXV1_limits_t kSmall = {8, 8, 2, 4096, 0};

std::string Request(const std::string& method, const std::string& path, const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Chunked(const std::string& path, const std::string& body) {
  char size[16];
  snprintf(size, sizeof size, "%zx", body.size());
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
}

TEST(HxvServer, RequestsReachTheCallbackOnlyForTheResource) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  const std::string big(3000, 'b');
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool reaches;
    uint32_t kind;
    std::string body;
  } cases[] = {
      {"POST over 2048 bytes", Request("POST", "/inflight", big), 200, true, HXV1_KIND_POST, big},
      {"PUT", Request("PUT", "/inflight", "<IF/>"), 200, true, HXV1_KIND_PUT, "<IF/>"},
      {"GET", "GET /inflight HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, true,
       HXV1_KIND_OTHER, ""},
      {"chunked within the limit", Chunked("/inflight", big), 200, true, HXV1_KIND_POST, big},
      {"another path", Request("POST", "/other", "x"), 404, false, 0, ""},
      {"a path below the resource", Request("POST", "/inflight/x", "x"), 404, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusOf(server.Exchange(c.request)), c.status);
    std::vector<Seen> got = TakeSeen();
    ASSERT_EQ(got.size(), c.reaches ? 1u : 0u);
    if (!c.reaches) continue;
    EXPECT_EQ(got[0].kind, c.kind);
    EXPECT_EQ(got[0].dataKind, c.body.empty() ? HXV1_DATA_NONE : HXV1_DATA_BODY);
    EXPECT_EQ(got[0].openRc, c.body.empty() ? HXV1_E_NO_ENTITY : HXV1_OK);
    EXPECT_EQ(got[0].body, c.body);
  }
}

TEST(HxvServer, BodiesOverTheLimitNeverReachTheCallback) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  // Announced too long: refused before a body byte is sent.
  RawConnection announced(server.port());
  ASSERT_TRUE(announced.Send("POST /inflight HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n"));
  EXPECT_EQ(StatusOf(announced.ReceiveAll()), 413);
  // Chunked past the limit: cut off.
  std::string reply = server.Exchange(Chunked("/inflight", std::string(5000, 'c')));
  EXPECT_NE(StatusOf(reply), 200) << reply;
  EXPECT_TRUE(TakeSeen().empty());
}

// Blanks after a Content-Length's digits, which HTTP allows and the HTTP
// library refuses: the request is served as any other, its body whole; one
// announced over the limit gets 413 once; one whose body never comes is
// cut at its deadline without an answer.
TEST(HxvServer, ALengthWithBlanksAfterItIsServedAsAnyOther) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  const std::string body(3000, 'b');
  const std::string block =
      "POST /inflight HTTP/1.1\r\nHost: x\r\nContent-Length: 3000 \t\r\nConnection: close\r\n\r\n";
  std::string reply = server.Exchange(block + body);
  EXPECT_EQ(StatusOf(reply), 200) << reply;
  std::vector<Seen> got = TakeSeen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, body);

  reply = server.Exchange("POST /inflight HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\t\r\n\r\n");
  EXPECT_EQ(StatusOf(reply), 413) << reply;
  EXPECT_EQ(reply.find("HTTP/1.", 1), std::string::npos) << "answered more than once: " << reply;

  RawConnection waiting(server.port());
  ASSERT_TRUE(waiting.Send(block + "part of it"));
  // Closed with nothing to read.
  EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(waiting.fd()); }, std::chrono::seconds(20)));
  EXPECT_TRUE(TakeSeen().empty());
}

// A slow body, one that the gate waits for before it takes a place or a
// chunked one, which the daemon reads as it comes: another request is
// served meanwhile, and the slow one is closed at its deadline, unanswered.
TEST(HxvServer, ASlowSenderIsCutOffWhileOthersAreServed) {
  const struct {
    const char* what;
    std::string part;
    uint32_t read;  // requests whose header block the daemon reads
  } cases[] = {
      {"a body waited for", "POST /inflight HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc", 0},
      {"a chunked body", "POST /inflight HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nabc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server({8, 8, 6, 4096, 0});
    ASSERT_EQ(server.rc(), HXV1_OK);
    const int slow = ConnectFrom(0x7F000001, server.port());
    ASSERT_GE(slow, 0);
    ASSERT_EQ(send(slow, c.part.data(), c.part.size(), MSG_NOSIGNAL), ssize_t(c.part.size()));
    // Only once the server holds the slow request, its header block read,
    // does the quick one show that the server serves others meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return server.HeaderBytes().second == c.part.find("\r\n\r\n") + 4; },
                          std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return server.RequestsHeld() == c.read; }, std::chrono::seconds(20)));
    EXPECT_EQ(StatusOf(server.Exchange(Request("POST", "/inflight", "quick"))), 200);
    // The quick request was served while the slow one held its connection;
    // the server closes that one after its timeout (6 s here), unanswered.
    EXPECT_FALSE(ClosedByServer(slow));
    EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(slow); }, std::chrono::seconds(20)));
    char answer[16];
    EXPECT_EQ(recv(slow, answer, sizeof answer, MSG_DONTWAIT), 0);
    close(slow);
    std::vector<Seen> got = TakeSeen();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "quick");
  }
}

// A request that trickles in a byte at a time keeps its connection busy,
// but not past the timeout counted from the accept.
TEST(HxvServer, ATrickledRequestIsCutAtItsDeadline) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  RawConnection trickle(server.port());
  ASSERT_TRUE(trickle.Send("POST /inflight HTTP/1.1\r\nX-Slow: "));
  // A byte every 100 ms, well inside the idle time of 2 s, for up to 20 s.
  bool cut = false;
  for (int sent = 0; sent < 200 && !cut; ++sent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cut = !trickle.Send("a");
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(StatusOf(server.Exchange(Request("POST", "/inflight", "after"))), 200);
  EXPECT_EQ(TakeSeen().size(), 1u);
}

// Every peer of this host counts as one source: two of its requests, from
// two addresses, whose chunked bodies are still coming, hold its share of
// places; a third waits, unread and open, while a peer of its own is
// served, and takes a place once one of the two has gone.
TEST(HxvServer, ThisHostHoldsOnlyItsShareOfTheConnections) {
  Server server({8, 2, 60, 4096, 0}, LoopbackIsThisHost);
  ASSERT_EQ(server.rc(), HXV1_OK);
  const std::string partial = "POST /inflight HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab";
  std::vector<int> held;
  for (uint32_t host : {0x7F000002u, 0x7F000003u}) {
    held.push_back(ConnectFrom(host, server.port()));
    ASSERT_GE(held.back(), 0);
    ASSERT_EQ(send(held.back(), partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.RequestsHeld() == 2; }, std::chrono::seconds(20)));
  const uint64_t checked = server.HeaderBytes().second;
  const int third = ConnectFrom(0x7F000004, server.port());
  ASSERT_GE(third, 0);
  ASSERT_EQ(send(third, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
  ASSERT_TRUE(WaitUntil([&] { return server.HeaderBytes().second > checked; }, std::chrono::seconds(20)));
  const int own = ConnectFrom(0x7F000009, server.port());
  ASSERT_GE(own, 0);
  const std::string request = Request("POST", "/inflight", "own");
  ASSERT_EQ(send(own, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  char reply[64] = {};
  EXPECT_GT(recv(own, reply, sizeof reply - 1, MSG_WAITALL), 0);
  EXPECT_EQ(StatusOf(reply), 200);
  close(own);
  // The own peer's request is done with a moment after its answer.
  EXPECT_TRUE(WaitUntil([&] { return server.RequestsHeld() == 2; }, std::chrono::seconds(20)))
      << server.RequestsHeld() << " requests read";
  for (int fd : held) EXPECT_FALSE(ClosedByServer(fd));
  EXPECT_FALSE(ClosedByServer(third));
  close(held[0]);
  // The share comes back when a connection has gone: the third is read.
  const std::string rest = "cde\r\n0\r\n\r\n";
  ASSERT_EQ(send(third, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
  const timeval bound{20, 0};
  ASSERT_EQ(setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
  char thirdReply[64] = {};
  EXPECT_GT(recv(third, thirdReply, sizeof thirdReply - 1, MSG_WAITALL), 0);
  EXPECT_EQ(StatusOf(thirdReply), 200);
  close(third);
  close(held[1]);
  std::vector<Seen> got = TakeSeen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body, "abcde");
}

// True once fd has something to read: an answer, or the server's end of
// the connection.
bool AnsweredOrClosed(int fd) {
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Sixteen connections of this host, its whole share, trickle header bytes,
// each byte a segment of its own, as fast as one thread sends them, and a
// connection that the server answers (431 at 16 KiB) or cuts is made
// again at once; meanwhile a peer of its own posts documents one after
// another as the agent's sender does, each request sent once the gate has
// accepted its connection, so that the gate holds it until its header
// block has come: every one is answered, as the gate reads each byte of a
// block once, and no peek walks a pile of one-byte segments.
TEST(HxvServer, ATricklingPeerCostsAnHonestPosterNothing) {
  constexpr int kTricklers = 16;
  constexpr int kDocuments = 100;
  Server server({64, kTricklers, 10, 4096, 0}, TricklerIsThisHost);
  ASSERT_EQ(server.rc(), HXV1_OK);
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(server.Exchange(Request("POST", "/inflight", "first"))) == 200; },
                        std::chrono::seconds(20)));
  TakeSeen();
  std::atomic<bool> posting{true};
  std::atomic<long> trickled{0};
  std::thread trickler([&] {
    int fds[kTricklers];
    std::fill(std::begin(fds), std::end(fds), -1);
    const std::string start = "POST /inflight HTTP/1.1\r\nHost: x\r\nX-Trickle: ";
    while (posting) {
      for (int& fd : fds) {
        if (fd >= 0 && AnsweredOrClosed(fd)) {
          close(fd);
          fd = -1;
        }
        if (fd < 0) {
          fd = ConnectFrom(0x7F000002, server.port());
          const int on = 1;
          if (fd < 0 || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
              send(fd, start.data(), start.size(), MSG_NOSIGNAL) != ssize_t(start.size()))
            continue;
        }
        if (send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++trickled;
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  // The trickle is under way before the first document.
  EXPECT_TRUE(WaitUntil([&] { return trickled > kTricklers * 1000; }, std::chrono::seconds(60))) << trickled;
  // Within the client's connect and request time-outs.
  unsetenv("HXV_CONNECT_TIMEOUT_MS");
  unsetenv("HXV_REQUEST_TIMEOUT_MS");
  const std::string uri = "http://127.0.0.1:" + std::to_string(server.port()) + "/inflight";
  int answered = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string body = "document " + std::to_string(i);
    HXV1_activity_t activity = nullptr;
    uint32_t status = 0;
    const int accepted = peersOfTheirOwn;
    if (HXV1_NewActivity(nullptr, &activity, uri.data(), uint32_t(uri.size()), 2, 0, 0) == HXV1_OK) {
      // The request goes out once its connection is accepted: the gate
      // holds it until its header block has come.
      EXPECT_TRUE(WaitUntil([&] { return peersOfTheirOwn > accepted; }, std::chrono::seconds(60)));
      if (HXV1_CreateEntity(activity, 1, 0) == HXV1_OK && HXV1_Put(activity, body.data(), uint32_t(body.size())) == HXV1_OK &&
          HXV1_RequestActivity(activity, &status) == HXV1_OK && status == 200)
        ++answered;
      HXV1_DeleteActivity(activity);
    }
  }
  posting = false;
  trickler.join();
  EXPECT_EQ(answered, kDocuments) << trickled << " bytes trickled";
  EXPECT_EQ(TakeSeen().size(), size_t(kDocuments));
}

// A peer that sends a header block of 2,500 bytes in segments of 10 bytes,
// each once the gate has looked at the one before: the gate peeks at and
// checks each byte once, where a gate that looked at the block from its
// start at every look would take some 300,000 bytes, and the request is
// served. (A kernel without a peek offset for TCP hands over the block from
// its start at every peek: there only the check is counted. Segments of a
// byte each, every one sent once the one before is looked at, would stall
// in a receive buffer that the gate never empties.)
TEST(HxvServer, EachByteOfATrickledHeaderBlockIsLookedAtOnce) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  const std::string block =
      "POST /inflight HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nX-Trickle: " + std::string(2432, 'a') + "\r\n\r\n";
  ASSERT_EQ(block.size(), 2500u);
  constexpr size_t kSegment = 10;
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.Connected());
  const int fd = connection.fd();
  const int on = 1;
  ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
  const int start = 0;
  const bool peekOffset = setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &start, sizeof start) == 0;
  // Each byte is looked at before the next goes: a wait for a count,
  // bound by a time only against a hang.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t sent = 0; sent < block.size(); sent += kSegment) {
    const uint64_t peeked = server.HeaderBytes().first;
    ASSERT_TRUE(connection.Send(block.substr(sent, kSegment)));
    while (server.HeaderBytes().first == peeked) {
      ASSERT_LT(std::chrono::steady_clock::now(), bound) << "byte " << sent << " was not looked at";
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  ASSERT_TRUE(connection.Send("body"));
  EXPECT_EQ(StatusOf(connection.ReceiveAll()), 200);
  const auto [peeked, checked] = server.HeaderBytes();
  EXPECT_EQ(checked, block.size());
  if (peekOffset) {
    EXPECT_EQ(peeked, block.size());
  }
  std::vector<Seen> got = TakeSeen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "body");
}

// ThreadSanitizer runs these tests on two CPUs some ten times slower: a
// bound on how soon the server answers grows by as much there, and only
// there.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 10;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

// Hostile peers hold connections without a whole request, silent or
// trickling their header blocks a byte at a time, from 1, 4, 20, 64 and 256
// addresses, each made again as soon as the server closes it, the honest
// peer's own address among them in most rows, or trickle their bodies (one
// each from 64 or 128 addresses, 16 from the honest peer's own, 64 with a
// length that takes the relay); meanwhile the honest peer posts documents
// one after another, each sent whole with its connect: each is answered
// within a second, long before any hostile connection reaches its deadline
// (60 s here). How soon: the test prints it, and bench/inflight_receive
// measures it.
TEST(HxvServer, ASoundRequestIsAnsweredWithinASecondBesideHostileConnections) {
  constexpr uint32_t kOwn = ConnectionFlood::kFirstSource;  // the honest peer's address, when flooded too
  constexpr uint32_t kApart = 0x7F000002;                    // an address of the honest peer's alone
  struct Flood {
    ConnectionFlood::Kind kind;
    int connections;
    int sources;
    uint32_t firstSource;
  };
  // A row with a soft limit of 1,024 descriptors while the server starts
  // has the waiting room that its descriptor budget leaves, some 700, which
  // the flood fills: newcomers take the places of others.
  const struct {
    const char* what;
    std::vector<Flood> floods;
    uint32_t honest;
    rlim_t startLimit = 0;
  } rows[] = {
      {"16 silent of the peer's address, 48 of 3 others", {{ConnectionFlood::kSilent, 64, 4, kOwn}}, kOwn},
      {"4 trickling of the peer's address, 3 of each of 20 others",
       {{ConnectionFlood::kTrickledHeaders, 4, 1, kOwn}, {ConnectionFlood::kTrickledHeaders, 60, 20, kOwn + 1}},
       kOwn},
      {"64 silent of 64 addresses", {{ConnectionFlood::kSilent, 64, 64, kOwn}}, kApart},
      {"384 trickling of 256 addresses, the peer's own among them",
       {{ConnectionFlood::kTrickledHeaders, 384, 256, kOwn}}, kOwn},
      {"1,000 trickling of the peer's address", {{ConnectionFlood::kTrickledHeaders, 1000, 1, kOwn}}, kOwn},
      {"1,000 trickling of 8 addresses, the peer's own among them",
       {{ConnectionFlood::kTrickledHeaders, 1000, 8, kOwn}}, kOwn},
      {"3,000 silent of 20 addresses, the peer's own among them", {{ConnectionFlood::kSilent, 3000, 20, kOwn}}, kOwn},
      {"3,000 silent of 20 addresses", {{ConnectionFlood::kSilent, 3000, 20, kOwn}}, kApart},
      {"1,000 trickling their bodies of 8 addresses", {{ConnectionFlood::kTrickledBodies, 1000, 8, kOwn}}, kApart},
      {"64 addresses x 1 trickling its body", {{ConnectionFlood::kTrickledBodies, 64, 64, kOwn}}, kApart},
      {"128 addresses x 1 trickling its body", {{ConnectionFlood::kTrickledBodies, 128, 128, kOwn}}, kApart},
      {"64 addresses x 1 trickling a relayed body", {{ConnectionFlood::kRelayedBodies, 64, 64, kOwn}}, kApart},
      {"16 trickling their bodies of the peer's address", {{ConnectionFlood::kTrickledBodies, 16, 1, kOwn}}, kOwn},
      {"1,000 trickling of the peer's address, a soft limit of 1,024",
       {{ConnectionFlood::kTrickledHeaders, 1000, 1, kOwn}}, kOwn, 1024},
      {"3,000 silent of 20 addresses, the peer's own among them, a soft limit of 1,024",
       {{ConnectionFlood::kSilent, 3000, 20, kOwn}}, kOwn, 1024},
      {"3,000 silent of 20 addresses, a soft limit of 1,024", {{ConnectionFlood::kSilent, 3000, 20, kOwn}}, kApart,
       1024},
  };
  constexpr int kDocuments = 5;
  constexpr auto kAnswerBound = std::chrono::seconds(1) * kSanitizerSlowdown;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int connections = 0;
    for (const Flood& f : row.floods) connections += f.connections;
    // The server's budget takes what its waiting room needs of the
    // descriptors (up to 4,096), the flood as many as it has connections.
    if (!ConnectionFlood::AllowDescriptors(rlim_t(2 * connections) + 1024))
      GTEST_SKIP() << "the hard limit of descriptors is below " << 2 * connections + 1024;
    if (ConnectionFlood::ListenQueueLimit() < connections + 64)
      GTEST_SKIP() << "a listen queue shorter than " << connections + 64 << " (net.core.somaxconn)";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit highest = limit;
    if (row.startLimit != 0) {
      limit.rlim_cur = row.startLimit;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    // What the budget gives the server at its start (it counts as open the
    // descriptors of this process then).
    const HxvDescriptorBudget budget = HxvBudgetThisProcess(kHxvKeptByDefault, 0, 64);
    Server server({64, 16, 60, 4096, 0}, nullptr, 0);
    ASSERT_EQ(server.rc(), HXV1_OK);
    // Served, the server has its room.
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(server.Exchange(Request("POST", "/inflight", "first"))) == 200; },
                          std::chrono::seconds(20)));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &highest), 0);
    std::vector<std::unique_ptr<ConnectionFlood>> floods;
    for (const Flood& f : row.floods)
      floods.push_back(std::make_unique<ConnectionFlood>(server.port(), f.kind, f.connections, f.sources,
                                                         f.firstSource));
    const uint32_t held = uint32_t(std::min(connections, 64));
    EXPECT_TRUE(WaitUntil([&] {
      return server.Connections() >= held &&
             std::all_of(floods.begin(), floods.end(), [](const auto& flood) { return flood->AllConnected(); });
    }, std::chrono::seconds(60))) << server.Connections() << " connections held";
    if (row.startLimit != 0) {
      EXPECT_LE(server.Connections(), budget.waiting + budget.places + budget.places / 2)
          << "the server holds more than its budget";
    }
    double worst = 0;
    int answered = 0;
    for (int i = 0; i < kDocuments && answered == i; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const int fd = ConnectFrom(row.honest, server.port());
      ASSERT_GE(fd, 0);
      const std::string request = Request("POST", "/inflight", "document " + std::to_string(i));
      EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
      std::string reply;
      char part[256];
      pollfd wait{fd, POLLIN, 0};
      for (ssize_t n = 1; n > 0 && std::chrono::steady_clock::now() - start < 2 * kAnswerBound;) {
        if (poll(&wait, 1, 100) == 1 && (n = recv(fd, part, sizeof part, 0)) > 0) reply.append(part, size_t(n));
      }
      close(fd);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(StatusOf(reply), 200) << "document " << i << " after " << took << " s";
      EXPECT_LE(took, std::chrono::duration<double>(kAnswerBound).count()) << "document " << i;
      answered += StatusOf(reply) == 200 ? 1 : 0;
      worst = std::max(worst, took);
    }
    printf("%s: %d of %d documents answered, the slowest in %.3f s\n", row.what, answered, kDocuments, worst);
    TakeSeen();
  }
}

// A header block of 16 KiB in 200 header lines, the most of both, reaches
// the callback; one byte more, or one line more, gets 431 before the daemon
// reads it (whose memory for a connection holds some 250 such lines).
TEST(HxvServer, AHeaderBlockOf16KiBIn200LinesIsServedAndOneMoreGets431) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    const struct {
      size_t bytes;
      size_t lines;
    } blocks[] = {{16384, 200}, {16385, 200}, {16384, 201}};
    for (const auto [bytes, lines] : blocks) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes in " + std::to_string(lines) + " lines ending with " +
                   (lineEnd.size() == 2 ? "CR LF" : "LF"));
      // The shortest lines, and one that takes the bytes left over.
      std::string block = "POST /inflight HTTP/1.1" + lineEnd + "Content-Length: 4" + lineEnd;
      for (size_t i = 2; i < lines; ++i) block += "a:" + lineEnd;
      const size_t room = bytes - block.size() - 2 * lineEnd.size();
      ASSERT_GE(room, 2u);
      block += "b:" + std::string(room - 2, 'x') + lineEnd + lineEnd;
      ASSERT_EQ(block.size(), bytes);
      const bool served = bytes <= 16384 && lines <= 200;
      EXPECT_EQ(StatusOf(server.Exchange(block + "body")), served ? 200 : 431);
      std::vector<Seen> got = TakeSeen();
      ASSERT_EQ(got.size(), served ? 1u : 0u);
      if (served) {
        EXPECT_EQ(got[0].body, "body");
      }
    }
  }
}

TEST(HxvServer, ARefusedPeerIsClosedBeforeAnyByteIsRead) {
  Server server(kSmall, RefuseEveryPeer);
  ASSERT_EQ(server.rc(), HXV1_OK);
  EXPECT_EQ(server.Exchange(Request("POST", "/inflight", "x")), "");
  EXPECT_TRUE(TakeSeen().empty());
}

TEST(HxvServer, DeleteWaitsForARunningCallback) {
  Server server(kSmall);
  ASSERT_EQ(server.rc(), HXV1_OK);
  callbackEntered = false;
  callbackFinished = false;
  holdCallback = true;
  RawConnection client(server.port());
  ASSERT_TRUE(client.Send(Request("POST", "/inflight", "held")));
  ASSERT_TRUE(WaitUntil([] { return callbackEntered.load(); }, std::chrono::seconds(20)));
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holdCallback = false;
  });
  EXPECT_EQ(server.Delete(), HXV1_OK);
  EXPECT_TRUE(callbackFinished);
  EXPECT_EQ(server.listenRc(), HXV1_OK);
  release.join();
}

TEST(HxvServer, ATakenPortFailsAtOnceAndTheImplementationNamesThePortSetting) {
  uint16_t port = 0;
  int taken = ListenOnLoopback(&port);
  ASSERT_GE(taken, 0);
  setenv("HXV_PORT", std::to_string(port).c_str(), 1);
  setenv("HXV_ADDRESS", "127.0.0.1", 1);
  HXV1_server_t server = nullptr;
  EXPECT_EQ(HXV1_New(&server, "inflight", Record, nullptr, nullptr, nullptr), HXV1_E_BIND);
  close(taken);

  HXV1_implementation_t info{};
  EXPECT_EQ(HXV1_QueryImplementation(sizeof info, &info), HXV1_OK);
  EXPECT_EQ(info.port, port);
  EXPECT_EQ(info.address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(HXV1_QueryImplementation(271, &info), HXV1_E_PARAMETER);
  // A port that is no number or beyond its bounds takes the default (the
  // agent says so as it starts).
  for (const char* bad : {"0", "65536", "12a", ""}) {
    setenv("HXV_PORT", bad, 1);
    EXPECT_EQ(HXV1_QueryImplementation(sizeof info, &info), HXV1_OK) << bad;
    EXPECT_EQ(info.port, 1920u) << bad;
  }
  unsetenv("HXV_PORT");
  EXPECT_EQ(HXV1_QueryImplementation(sizeof info, &info), HXV1_OK);
  EXPECT_EQ(info.port, 1920u);
  unsetenv("HXV_ADDRESS");
  EXPECT_EQ(HXV1_QueryImplementation(sizeof info, &info), HXV1_OK);
  EXPECT_EQ(info.address, htonl(INADDR_ANY));
  // Empty, the address stands for unset: every interface. A refused one
  // never widens to every interface: the server does not listen.
  setenv("HXV_ADDRESS", "", 1);
  EXPECT_EQ(HXV1_QueryImplementation(sizeof info, &info), HXV1_OK);
  EXPECT_EQ(info.address, htonl(INADDR_ANY));
  for (const char* refused : {"not an address", "1.2.3", " 127.0.0.1"}) {
    setenv("HXV_ADDRESS", refused, 1);
    EXPECT_EQ(HXV1_QueryImplementation(sizeof info, &info), HXV1_E_SETTING) << refused;
    EXPECT_EQ(HXV1_New(&server, "inflight", Record, nullptr, nullptr, nullptr), HXV1_E_SETTING) << refused;
  }
  unsetenv("HXV_ADDRESS");
}

TEST(HxvServer, AServerDeletedBeforeItListensEndsItsListenerAtOnce) {
  setenv("HXV_PORT", std::to_string(FreeLoopbackPort()).c_str(), 1);
  setenv("HXV_ADDRESS", "127.0.0.1", 1);
  HXV1_server_t server = nullptr;
  ASSERT_EQ(HXV1_New(&server, "inflight", Record, nullptr, nullptr, nullptr), HXV1_OK);
  EXPECT_EQ(HXV1_Delete(server), HXV1_OK);
  // The port is free again.
  ASSERT_EQ(HXV1_New(&server, "inflight", Record, nullptr, nullptr, nullptr), HXV1_OK);
  EXPECT_EQ(HXV1_Delete(server), HXV1_OK);
}

}  // namespace
