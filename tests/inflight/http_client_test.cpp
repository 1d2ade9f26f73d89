// The sending side of the exchange in one process, against scripted peers
// on loopback, on another host (a network namespace) and a real proxy
// (tinyproxy): which entry gets a payload, and that a long list's last
// entry is reached within a few ticks, order behind a failure and the tick,
// the 600-second age, the queue's bounds, the diagnostic settings,
// destinations that are refused, the proxy table, a table crowded with dead
// or slow destinations, the bounds of a try, the losses in the operator
// log, and a peer that never answers, which holds up nothing else.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_mutex.h"
#include "inflight/inflight_exchange.h"
#include "tests/inflight/host_pair.h"
#include "tests/support/loopback.h"
#include "testkit/temp_folder.h"
#include "tests/support/text_search.h"
#include "testkit/wait_until.h"

extern char** environ;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const std::string kBusy = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
constexpr std::chrono::seconds kLimit(60);

WYDTIMESTAMP clockNow = {1000, 0};
void TestClock(WYDTIMESTAMP* now) { *now = clockNow; }

std::string Local(uint16_t port, const char* host = "127.0.0.1") {
  return std::string(host) + ":" + std::to_string(port);
}

// tinyproxy on a free loopback port, in the foreground, ended with the test.
class TinyProxy {
 public:
  TinyProxy() : port_(FreeLoopbackPort()) {
    const std::string config = folder_ / "tinyproxy.conf";
    WriteFile(config,
              "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\nMaxClients 16\n");
    const std::string log = folder_ / "tinyproxy.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    if (posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ready_ = pid_ > 0 && WaitUntil([this] { return RawConnection(port_).Connected(); }, kLimit);
  }
  ~TinyProxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  TempFolder folder_;
  uint16_t port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Hands a payload of body to send as the routing does: inside the payload's
// bracket.
void SendPayload(const std::string& body, const std::function<void(CacheItem*)>& send) {
  auto* payload = new CacheItem;
  payload->type = DataXML;
  payload->length = uint32_t(body.size());
  payload->data = new char[body.size()];
  memcpy(payload->data, body.data(), body.size());
  BeginAddUsers(payload);
  send(payload);
  EndAddUsers(payload);
}

// Listeners whose queue is full, where a connect goes unanswered, added to
// listeners: their entries, "127.0.0.1:port;...".
std::string FullListeners(int count, std::vector<std::unique_ptr<SilentListener>>* listeners) {
  std::string entries;
  for (int i = 0; i < count; ++i) {
    listeners->push_back(std::make_unique<SilentListener>(true));
    entries += (i == 0 ? "" : ";") + Local(listeners->back()->port());
  }
  return entries;
}

// A connection cache of the test's own, with connect shares of a test's
// size and peer networks of its choice, beside the exchange's; abandoned,
// and its senders waited for, at its end.
class OwnCache {
 public:
  OwnCache(uint32_t msPerEntry, uint32_t msPerTry, const char* peerNetworks = "127.0.0.0/8")
      : cache_(Mutex(), Limits(msPerEntry, msPerTry), Peers(peerNetworks), TestClock) {}
  ~OwnCache() {
    {
      std::lock_guard<ZebMutex> hold(Mutex());
      cache_.Abandon();
    }
    cache_.WaitForSenders();
  }

  void Send(const std::string& destination, const std::string& body) {
    SendPayload(body, [&](CacheItem* payload) {
      std::lock_guard<ZebMutex> hold(Mutex());
      cache_.Send(payload, destination.c_str());
    });
  }

  HttpDestinationState State(const std::string& destination) {
    std::lock_guard<ZebMutex> hold(Mutex());
    for (const HttpDestinationState& state : cache_.States())
      if (state.destination == destination) return state;
    return HttpDestinationState{};
  }

  // Waits until the destination's sender has ended.
  HttpDestinationState Settled(const std::string& destination) {
    EXPECT_TRUE(WaitUntil([&] { return !State(destination).sending; }, kLimit));
    return State(destination);
  }

  // A tick, and the end of the sender it started.
  HttpDestinationState Tick(const std::string& destination) {
    {
      std::lock_guard<ZebMutex> hold(Mutex());
      cache_.Resend();
    }
    return Settled(destination);
  }

 private:
  // One for every such cache of the run: a pool thread may keep it on a
  // list to the end.
  static ZebMutex& Mutex() {
    static ZebMutex& mutex = *[] {
      auto* made = new ZebMutex;
      made->Init("Test Connections");
      return made;
    }();
    return mutex;
  }
  static HttpClientLimits Limits(uint32_t msPerEntry, uint32_t msPerTry) {
    HttpClientLimits limits;
    limits.connectMsPerEntry = msPerEntry;
    limits.connectMsPerTry = msPerTry;
    return limits;
  }
  static PeerNetworks Peers(const char* networks) {
    PeerNetworks peers;
    std::string error;
    EXPECT_TRUE(peers.Parse(networks, &error)) << error;
    return peers;
  }

  HttpClientConnections cache_;
};

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zebLogOk(); }

  void SetUp() override {
    setenv("QNUVO_LOG_PATH", logFolder_.path().c_str(), 1);
    setenv("ZEBAPPEERS", "127.0.0.0/8", 1);
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    setenv("HXV_PORT", std::to_string(FreeLoopbackPort()).c_str(), 1);
    setenv("HXV_CONNECT_TIMEOUT_MS", "5000", 1);
    setenv("HXV_REQUEST_TIMEOUT_MS", "10000", 1);
    clockNow = {1000, 0};
    GInfo.pUnitTest = nullptr;
    SetHttpClock(TestClock);
    StartInflight();
  }
  void TearDown() override {
    StopInflight();
    SetHttpClock(nullptr);
    GInfo.pUnitTest = nullptr;
    for (const char* name : {"ZEBAPPEERS", "ZEBAPHTTPQUEUE", "ZEBAPHTTPBYTES", "ZEBAPHTTPDESTS",
                             "HXV_CONNECT_TIMEOUT_MS", "HXV_REQUEST_TIMEOUT_MS", "QNUVO_LOG_PATH"})
      unsetenv(name);
  }

  // The operator log's lines so far.
  std::string OperatorLog() const { return ReadFile(logFolder_ / (std::string(program_invocation_short_name) + ".log")); }

  // The line that reports payloads lost for destination, and why.
  static std::string LossLine(uint64_t payloads, const std::string& destination, const std::string& why) {
    return std::to_string(payloads) + " in-flight payloads for " + destination + " lost: " + why;
  }

  static bool Known(const std::string& destination) {
    for (const HttpDestinationState& state : HttpConnectionStates())
      if (state.destination == destination) return true;
    return false;
  }

  TempFolder logFolder_;

  // Starts the exchange again with the settings as they are now.
  static void Restart() { RestartWith({}); }

  // Starts the exchange again with these settings changed (null: unset).
  // The environment changes only while no thread of the exchange runs: a
  // setenv beside a thread's getenv can fault it.
  static void RestartWith(std::initializer_list<std::pair<const char*, const char*>> settings) {
    StopInflight();
    for (const auto& [name, value] : settings)
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    StartInflight();
  }

  // Sends body to destination through the exchange.
  static void Send(const std::string& destination, const std::string& body) {
    SendPayload(body, [&](CacheItem* payload) { HttpSend(payload, destination.c_str()); });
  }

  static HttpDestinationState State(const std::string& destination) {
    for (const HttpDestinationState& state : HttpConnectionStates())
      if (state.destination == destination) return state;
    return HttpDestinationState{};
  }

  // Waits until the destination's sender has ended.
  static HttpDestinationState Settled(const std::string& destination) {
    EXPECT_TRUE(WaitUntil([&] { return !State(destination).sending; }, kLimit));
    return State(destination);
  }

  // A tick, and the end of the senders it started.
  static HttpDestinationState Tick(const std::string& destination) {
    HttpHandler(nullptr);
    return Settled(destination);
  }
};

// A new destination's entries are tried in order from the first; later
// payloads begin with the entry that last connected, and go on round the
// list, from the entry after it, once it takes them no more.
TEST_F(HttpClient, EntriesAreTriedInOrderFromTheOneThatLastConnected) {
  const uint16_t first = FreeLoopbackPort();
  const uint16_t second = FreeLoopbackPort();
  auto third = std::make_unique<ScriptedHttpPeer>(kOk);
  const std::string destination = "http://" + Local(first) + ";" + Local(second) + ";" + Local(third->port());
  Send(destination, "one");
  HttpDestinationState state = Settled(destination);
  EXPECT_EQ(third->Bodies(), std::vector<std::string>{"one"});
  EXPECT_EQ(state.delivered, 1u);
  EXPECT_EQ(state.queued, 0u);

  ScriptedHttpPeer nowFirst(kOk, INADDR_LOOPBACK, first);
  ASSERT_EQ(nowFirst.port(), first);
  Send(destination, "two");
  Settled(destination);
  EXPECT_EQ(third->Bodies(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(nowFirst.Requests().empty());

  third.reset();  // its port refuses from now on
  Send(destination, "three");
  EXPECT_EQ(Settled(destination).delivered, 3u);
  EXPECT_EQ(nowFirst.Bodies(), std::vector<std::string>{"three"});
  const std::string request = nowFirst.Requests()[0];
  EXPECT_EQ(request.rfind("POST /inflight HTTP/1.1\r\n", 0), 0u) << request;
}

// A first entry that connects and then fails its exchange (it answers
// 503, or closes the connection unanswered) gives its place as one that
// does not connect: the try goes on with the second entry, which takes the
// payload, and the payloads after it begin with the second.
TEST_F(HttpClient, AnEntryThatFailsItsExchangeGivesItsPlaceToTheNext) {
  for (const std::string& failure : {kBusy, ScriptedHttpPeer::kHangUp}) {
    SCOPED_TRACE(failure);
    ScriptedHttpPeer first(failure);
    ScriptedHttpPeer second(kOk);
    const std::string destination = "http://" + Local(first.port()) + ";" + Local(second.port());
    for (const char* body : {"1", "2", "3"}) Send(destination, body);
    const HttpDestinationState state = Settled(destination);
    EXPECT_EQ(first.Bodies(), std::vector<std::string>{"1"});
    EXPECT_EQ(second.Bodies(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(state.delivered, 3u);
    EXPECT_EQ(state.queued, 0u);
    EXPECT_FALSE(state.waiting);
  }
}

// Seven entries whose connects go unanswered (listeners whose queue is
// full, on addresses of another host) stand before the live one, the last
// of eight. A try's share of connect time lasts for six of them (a sixth of
// it an entry here, as 5 s of 30 s are), and the next try begins where it
// stopped: the payload arrives at the first tick, as the last entry of a
// list of 7 to 12 entries waits for one tick at most. Later payloads begin
// with the entry that connected and need no tick.
TEST_F(HttpClient, TheLastOfEightEntriesIsReachedAtTheFirstTick) {
  bool unavailable = false;
  const char* other = OtherHost(&unavailable, 8);
  if (unavailable) GTEST_SKIP() << "no network namespaces can be made here";
  if (other == nullptr) return;
  RestartWith({{"HXV_CONNECT_TIMEOUT_MS", "200"}});
  OwnCache cache(200, 1200, "");
  std::vector<std::unique_ptr<SilentListener>> dead;
  std::unique_ptr<ScriptedHttpPeer> live;
  std::string destination = "http://";
  {
    InNamespace inB(other);
    ASSERT_TRUE(inB.entered());
    for (uint32_t i = 0; i < 7; ++i) {
      dead.push_back(std::make_unique<SilentListener>(true, kHostB + i));
      ASSERT_NE(dead.back()->port(), 0);
      destination += "198.18.0." + std::to_string(2 + i) + ":" + std::to_string(dead.back()->port()) + ";";
    }
    live = std::make_unique<ScriptedHttpPeer>(kOk, kHostB + 7);
    ASSERT_NE(live->port(), 0);
    destination += "198.18.0.9:" + std::to_string(live->port());
  }
  cache.Send(destination, "1");
  HttpDestinationState state = cache.Settled(destination);
  EXPECT_TRUE(state.waiting);  // its share ended before the live entry
  EXPECT_TRUE(live->Requests().empty());
  state = cache.Tick(destination);
  EXPECT_EQ(live->Bodies(), std::vector<std::string>{"1"});
  EXPECT_EQ(state.delivered, 1u);
  cache.Send(destination, "2");
  state = cache.Settled(destination);
  EXPECT_FALSE(state.waiting);
  EXPECT_EQ(state.delivered, 2u);
  EXPECT_EQ(live->Bodies(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(HttpClient, PayloadsQueueBehindAFailureAndGoOutInOrderAtTheTick) {
  ScriptedHttpPeer peer(kBusy);
  const std::string destination = "http://" + Local(peer.port());
  Send(destination, "1");
  HttpDestinationState state = Settled(destination);
  EXPECT_TRUE(state.waiting);
  EXPECT_EQ(state.result, HXV1_E_STATUS);
  Send(destination, "2");
  Send(destination, "3");
  state = Settled(destination);
  EXPECT_EQ(state.attempts, 1u);  // no try while it waits for the tick
  EXPECT_EQ(state.queued, 3u);
  EXPECT_EQ(peer.Bodies().size(), 1u);

  state = Tick(destination);  // still failing: one attempt, everything kept
  EXPECT_EQ(state.attempts, 2u);
  EXPECT_EQ(state.queued, 3u);

  peer.SetReply(kOk);
  state = Tick(destination);
  EXPECT_EQ(peer.Bodies(), (std::vector<std::string>{"1", "1", "1", "2", "3"}));
  EXPECT_EQ(state.delivered, 3u);
  EXPECT_EQ(state.queued, 0u);
  EXPECT_FALSE(state.waiting);
  EXPECT_EQ(state.result, 0);
}

TEST_F(HttpClient, AQueueIsDroppedAtTheFirstResendMoreThan600SecondsOld) {
  ScriptedHttpPeer peer(kBusy);
  const std::string destination = "http://" + Local(peer.port());
  Send(destination, "a");
  HttpDestinationState state = Settled(destination);
  EXPECT_EQ(state.oldest.seconds, 1000u);
  struct Step {
    uint32_t now;
    uint32_t queued;
    uint64_t aged;
  } steps[] = {{1600, 1, 0}, {1601, 0, 1}};
  for (const Step& step : steps) {
    clockNow = {step.now, 0};
    state = Tick(destination);
    EXPECT_EQ(state.queued, step.queued) << step.now;
    EXPECT_EQ(state.aged, step.aged) << step.now;
  }
  // A new payload starts a new period.
  clockNow = {1602, 0};
  Send(destination, "b");
  state = Settled(destination);
  EXPECT_EQ(state.queued, 1u);
  EXPECT_EQ(state.oldest.seconds, 1602u);
  clockNow = {2202, 0};
  EXPECT_EQ(Tick(destination).queued, 1u);
  clockNow = {2203, 0};
  state = Tick(destination);
  EXPECT_EQ(state.queued, 0u);
  EXPECT_EQ(state.aged, 2u);
}

TEST_F(HttpClient, AQueueOverItsBoundsDropsItsOldest) {
  struct Case {
    const char* setting;
    const char* value;
    std::vector<size_t> sizes;
    std::vector<size_t> delivered;  // indices of the payloads that get out at the tick
  } cases[] = {
      {"ZEBAPHTTPQUEUE", "3", {10, 10, 10, 10, 10, 10}, {3, 4, 5}},
      {"ZEBAPHTTPBYTES", "65536", {100, 40000, 40000, 40000}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    RestartWith({{c.setting, c.value}});
    ScriptedHttpPeer peer(kBusy);
    const std::string destination = "http://" + Local(peer.port());
    std::vector<std::string> bodies;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      bodies.push_back(std::string(c.sizes[i], char('a' + i)));
      Send(destination, bodies.back());
      Settled(destination);
    }
    HttpDestinationState state = State(destination);
    EXPECT_EQ(state.queued, c.delivered.size());
    EXPECT_EQ(state.dropped, c.sizes.size() - c.delivered.size());
    peer.SetReply(kOk);
    Tick(destination);
    std::vector<std::string> expected = {bodies[0]};  // the first try, refused
    for (size_t i : c.delivered) expected.push_back(bodies[i]);
    EXPECT_EQ(peer.Bodies(), expected);
    RestartWith({{c.setting, nullptr}});
  }
}

TEST_F(HttpClient, DiagnosticSettingsQueueDeliveredPayloads) {
  struct Case {
    const char* setting;
    size_t queuedAfterTick;
  } cases[] = {{"http send fails", 0}, {"HTTP RESEND FAILS", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    GInfo.pUnitTest = c.setting;
    ScriptedHttpPeer peer(kOk);
    const std::string destination = "http://" + Local(peer.port());
    Send(destination, "x");
    HttpDestinationState state = Settled(destination);
    EXPECT_EQ(peer.Bodies().size(), 1u);
    EXPECT_EQ(state.queued, 1u);
    EXPECT_FALSE(state.waiting);
    state = Tick(destination);
    EXPECT_EQ(peer.Bodies(), (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(state.queued, c.queuedAfterTick);
  }
}

// A payload for a destination that is no address list is dropped and
// counted in the operator log with the destination as the record gave it,
// its control characters shown as '?'.
TEST_F(HttpClient, MalformedEntriesAreSkippedAndMalformedDestinationsDropped) {
  ScriptedHttpPeer peer(kOk);
  const std::string good = Local(peer.port());
  const std::string noScheme = "it does not begin with http://";
  const std::string noEntry = "its first entry is empty";
  struct Dropped {
    std::string destination;
    std::string shown;
    std::string why;
  } dropped[] = {
      {good, good, noScheme},
      {"ftp://" + good, "ftp://" + good, noScheme},
      {"http://;" + good, "http://;" + good, noEntry},
      {"http://", "http://", noEntry},
      {"http:// ;", "http:// ;", "no entry is host[:port]"},
      {"ftp://x\r\nZEBYDERR forged", "ftp://x??ZEBYDERR forged", noScheme},
  };
  for (const Dropped& d : dropped) Send(d.destination, "dropped");
  EXPECT_TRUE(HttpConnectionStates().empty());
  const std::string log = OperatorLog();
  for (const Dropped& d : dropped)
    EXPECT_TRUE(Contains(log, LossLine(1, d.shown, "the destination is no address list: " + d.why)))
        << d.shown << "\n" << log;
  EXPECT_EQ(CountOf(log, "\nZEBYDERR forged"), 0);

  const std::string badEntries[] = {good + "/evil",
                                    "127.0.0.1/x:" + std::to_string(peer.port()),
                                    "user@" + good,
                                    good + "?x=1",
                                    "127.0.0.1 :" + std::to_string(peer.port()),
                                    good + "\r\nX-Evil: 1",
                                    "127.0.0.1:0",
                                    "127.0.0.1:65536",
                                    "127.0.0.1:" + std::to_string(peer.port()) + "0000"};
  for (const std::string& bad : badEntries) {
    SCOPED_TRACE(bad);
    const std::string destination = "http://" + bad + ";" + good;
    const size_t before = peer.Requests().size();
    Send(destination, "kept");
    EXPECT_EQ(Settled(destination).delivered, 1u);
    ASSERT_EQ(peer.Requests().size(), before + 1);
    EXPECT_EQ(peer.Requests().back().rfind("POST /inflight HTTP/1.1\r\n", 0), 0u);
  }
}

// The address checked is the one connected to: a name that resolves to
// loopback is refused as loopback is.
TEST_F(HttpClient, ASpecialAddressIsUsedOnlyWhenThePeerSettingListsIt) {
  ScriptedHttpPeer peer(kOk);
  const std::string destination = "http://" + Local(peer.port());
  RestartWith({{"ZEBAPPEERS", "198.18.0.0/15"}});
  for (const std::string& refused : {destination, "http://" + Local(peer.port(), "localhost")}) {
    SCOPED_TRACE(refused);
    Send(refused, "refused");
    HttpDestinationState state = Settled(refused);
    EXPECT_TRUE(state.waiting);
    EXPECT_EQ(state.queued, 1u);
    EXPECT_EQ(state.result, HXV1_E_CONNECT);
  }
  EXPECT_TRUE(peer.Requests().empty());

  RestartWith({{"ZEBAPPEERS", "127.0.0.1"}});
  Send(destination, "taken");
  EXPECT_EQ(Settled(destination).delivered, 1u);
  EXPECT_EQ(peer.Bodies(), std::vector<std::string>{"taken"});
}

// Proxy tables against a payload for 127.1.2.3 (every octet non-zero) and
// one for 127.0.0.1 (a zero octet): tinyproxy marks what it forwards with
// a Via header.
TEST_F(HttpClient, TheProxyTableChoosesTheProxyByItsMasks) {
  TinyProxy proxy;
  if (!proxy.ready()) GTEST_SKIP() << "tinyproxy cannot be started here";
  ScriptedHttpPeer peer(kOk, 0x7F010203);
  ScriptedHttpPeer zeroOctet(kOk);
  const uint16_t dead = FreeLoopbackPort();
  auto slot = [](int number, int mask, uint16_t port) {
    HttpProxy made{number, {mask, mask, mask, mask}, port, "127.0.0.1"};
    return made;
  };
  struct Case {
    const char* what;
    std::vector<HttpProxy> table;
    const char* setting;
    ScriptedHttpPeer* target;
    bool viaProxy;
  } cases[] = {
      {"no table", {}, nullptr, &peer, false},
      {"mask 255.255.255.255", {slot(0, 255, proxy.port())}, nullptr, &peer, true},
      {"mask 0.0.0.0", {slot(0, 0, proxy.port())}, nullptr, &peer, false},
      {"an address with a zero octet", {slot(0, 255, proxy.port())}, nullptr, &zeroOctet, false},
      {"the first match wins", {slot(0, 255, proxy.port()), slot(1, 255, dead)}, nullptr, &peer, true},
      {"an empty slot is skipped", {slot(-1, 255, dead), slot(1, 255, proxy.port())}, nullptr, &peer, true},
      {"http fake proxy", {slot(0, 255, proxy.port())}, "http fake proxy", &peer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpProxy* table = nullptr;
    if (!c.table.empty()) {
      table = new HttpProxy[c.table.size()];
      std::copy(c.table.begin(), c.table.end(), table);
    }
    AlterHttpProxies(table, int(c.table.size()));
    GInfo.pUnitTest = c.setting;
    const std::string destination = "http://" + Local(c.target->port(), c.target == &peer ? "127.1.2.3" : "127.0.0.1");
    const size_t before = c.target->Requests().size();
    Send(destination, c.what);
    EXPECT_EQ(Settled(destination).delivered, before + 1);
    ASSERT_EQ(c.target->Requests().size(), before + 1);
    const std::string request = c.target->Requests().back();
    EXPECT_EQ(request.find("\r\nVia: ") != std::string::npos, c.viaProxy) << request;
    EXPECT_EQ(c.target->Bodies().back(), c.what);
  }
  // A proxy that cannot be reached: the payload waits.
  GInfo.pUnitTest = nullptr;
  AlterHttpProxies(new HttpProxy[1]{slot(0, 255, dead)}, 1);
  const std::string destination = "http://" + Local(peer.port(), "127.1.2.3");
  Send(destination, "queued");
  HttpDestinationState state = Settled(destination);
  EXPECT_TRUE(state.waiting);
  EXPECT_EQ(state.queued, 1u);
  AlterHttpProxies(nullptr, 0);
  EXPECT_EQ(Tick(destination).queued, 0u);
  EXPECT_EQ(peer.Bodies().back(), "queued");
}

// A destination that answers keeps its place through quiet ticks and
// against destinations that do not answer: with the table full of dead
// destinations, the next one takes the place of the one that has failed
// longest, whose queue is lost and reported.
TEST_F(HttpClient, ALivePeerKeepsItsPlaceInATableCrowdedWithDeadDestinations) {
  ScriptedHttpPeer live(kOk);
  const std::string toLive = "http://" + Local(live.port());
  Send(toLive, "before");
  EXPECT_EQ(Settled(toLive).delivered, 1u);
  HttpHandler(nullptr);
  HttpHandler(nullptr);
  EXPECT_TRUE(Known(toLive));

  // 64 destinations where nothing listens, each failing a second after the
  // one before; the last of them takes the place of the first.
  const std::string deadPort = std::to_string(FreeLoopbackPort());
  std::vector<std::string> dead;
  for (int i = 1; i <= 64; ++i) {
    dead.push_back("http://127.0.1." + std::to_string(i) + ":" + deadPort);
    ++clockNow.seconds;
    Send(dead.back(), "lost " + std::to_string(i));
    EXPECT_TRUE(Settled(dead.back()).waiting);
  }
  EXPECT_TRUE(Known(toLive));
  EXPECT_FALSE(Known(dead[0]));
  EXPECT_TRUE(Known(dead[1]));
  EXPECT_EQ(HttpConnectionStates().size(), 64u);
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(1, dead[0], "its place went to a new destination")));

  Send(toLive, "after");
  EXPECT_EQ(Settled(toLive).delivered, 2u);
  EXPECT_EQ(live.Bodies(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(CountOf(OperatorLog(), "in-flight payloads"), 1);
}

// 64 destinations that never answer (listeners whose queue is full) crowd
// the table around a live peer and, at a tick, all connect at once and stay
// in their connect window: the live peer keeps its place and its events go
// out meanwhile, and a new live peer takes the place of a destination that
// is still connecting, whose connect is cancelled and whose payload is
// reported lost.
TEST_F(HttpClient, ALivePeersEventsGoOutWhileNeverAnsweringDestinationsAndATickComeAndGo) {
  RestartWith({{"HXV_CONNECT_TIMEOUT_MS", "100"}});
  ScriptedHttpPeer live(kOk);
  const std::string toLive = "http://" + Local(live.port());
  Send(toLive, "0");
  EXPECT_EQ(Settled(toLive).delivered, 1u);
  std::vector<std::unique_ptr<SilentListener>> silent;
  std::vector<std::string> dead;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(std::make_unique<SilentListener>(true));
    ASSERT_NE(silent.back()->port(), 0);
    dead.push_back("http://" + Local(silent.back()->port()));
    Send(dead.back(), "never answered");
  }
  auto deadStates = [&] {
    std::vector<HttpDestinationState> states;
    for (const HttpDestinationState& state : HttpConnectionStates())
      if (state.destination != toLive) states.push_back(state);
    return states;
  };
  ASSERT_TRUE(WaitUntil([&] {
    for (const HttpDestinationState& state : deadStates())
      if (state.sending) return false;
    return true;
  }, kLimit));
  EXPECT_TRUE(Known(toLive));
  EXPECT_EQ(deadStates().size(), 63u);

  // The tick: every dead destination connects again, for longer than the
  // test lasts.
  setenv("HXV_CONNECT_TIMEOUT_MS", "600000", 1);
  HttpHandler(nullptr);
  for (const HttpDestinationState& state : deadStates()) EXPECT_TRUE(state.sending) << state.destination;
  for (const char* body : {"1", "2", "3"}) Send(toLive, body);
  EXPECT_TRUE(WaitUntil([&] { return live.Bodies().size() == 4; }, kLimit));
  EXPECT_EQ(live.Bodies(), (std::vector<std::string>{"0", "1", "2", "3"}));

  ScriptedHttpPeer newcomer(kOk);
  const std::string toNewcomer = "http://" + Local(newcomer.port());
  Send(toNewcomer, "new");
  EXPECT_EQ(Settled(toNewcomer).delivered, 1u);
  EXPECT_TRUE(Known(toLive));
  EXPECT_EQ(deadStates().size(), 63u);  // the newcomer's among them
  for (const HttpDestinationState& state : deadStates())
    if (state.destination != toNewcomer) {
      EXPECT_TRUE(state.sending) << state.destination;
    }
  EXPECT_TRUE(WaitUntil([&] { return CountOf(OperatorLog(), "lost: its place went to a new destination") == 2; },
                        kLimit))
      << OperatorLog();
  EXPECT_EQ(CountOf(OperatorLog(), "no place for a new destination"), 0);
}

// A destination that has answered keeps its place against one that has
// only connected to a peer that never answers, and loses it first once its
// own exchange has gone 5 seconds without an answer.
TEST_F(HttpClient, ADestinationThatAnsweredOutranksOneThatOnlyConnectedUntilItStopsAnswering) {
  RestartWith({{"ZEBAPHTTPDESTS", "2"}, {"HXV_REQUEST_TIMEOUT_MS", "600000"}});
  const std::string gaveWay = "its place went to a new destination";
  ScriptedHttpPeer live(kOk);
  const std::string toLive = "http://" + Local(live.port());
  Send(toLive, "1");
  ASSERT_EQ(Settled(toLive).delivered, 1u);
  SilentListener hung(false);
  const std::string toHung = "http://" + Local(hung.port());
  Send(toHung, "never answered");
  ASSERT_TRUE(WaitUntil([&] { return State(toHung).connected; }, kLimit));
  ScriptedHttpPeer first(kOk);
  const std::string toFirst = "http://" + Local(first.port());
  Send(toFirst, "first");
  EXPECT_EQ(Settled(toFirst).delivered, 1u);
  EXPECT_TRUE(Known(toLive));
  EXPECT_FALSE(Known(toHung));
  // The hung destination's sender has ended once its loss is counted; the
  // clock moves only then, so that no sender reads it meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return Contains(OperatorLog(), LossLine(1, toHung, gaveWay)); }, kLimit))
      << OperatorLog();
  Send(toLive, "2");
  EXPECT_EQ(Settled(toLive).delivered, 2u);

  // The live peer stops answering in the middle of an exchange begun at
  // 1000: it keeps its place until 1005, then gives it before the idle
  // destination that answered.
  live.SetReply("");
  Send(toLive, "3");
  ASSERT_TRUE(WaitUntil([&] { return State(toLive).connected; }, kLimit));
  struct Step {
    uint32_t now;
    const std::string* leaving;
  } steps[] = {{1004, &toFirst}, {1005, &toLive}};
  std::vector<std::unique_ptr<ScriptedHttpPeer>> newcomers;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    clockNow = {step.now, 0};
    newcomers.push_back(std::make_unique<ScriptedHttpPeer>(kOk));
    const std::string toNewcomer = "http://" + Local(newcomers.back()->port());
    Send(toNewcomer, "new");
    EXPECT_EQ(Settled(toNewcomer).delivered, 1u);
    EXPECT_FALSE(Known(*step.leaving));
    EXPECT_EQ(HttpConnectionStates().size(), 2u);
  }
  EXPECT_TRUE(WaitUntil([&] { return Contains(OperatorLog(), LossLine(1, toLive, gaveWay)); }, kLimit))
      << OperatorLog();
  EXPECT_EQ(live.Bodies(), (std::vector<std::string>{"1", "2", "3"}));
}

// A destination that answered its last exchange keeps its place, however
// slowly it answers the one under way, before one that has connected and
// never answered: with two places, a peer that takes 6 seconds to answer
// and one that has just connected and never answers, a newcomer takes the
// place of the latter, and the slow peer's payload arrives once it answers.
TEST_F(HttpClient, APeerThatAnswersSlowlyKeepsItsPlaceBeforeOneThatNeverAnswered) {
  RestartWith({{"ZEBAPHTTPDESTS", "2"}, {"HXV_REQUEST_TIMEOUT_MS", "600000"}});
  uint16_t port = 0;
  const int listener = ListenOnLoopback(&port);
  ASSERT_GE(listener, 0);
  // The slow peer's next connection, once its request has come whole.
  auto takeRequest = [&](const std::string& body) {
    pollfd wait{listener, POLLIN, 0};
    const int client = poll(&wait, 1, 60000) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    const std::string end = "\r\n\r\n" + body;
    std::string request;
    char buffer[4096];
    while (client >= 0 && !request.ends_with(end)) {
      pollfd data{client, POLLIN, 0};
      const ssize_t n = poll(&data, 1, 60000) == 1 ? recv(client, buffer, sizeof buffer, 0) : -1;
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    return client;
  };
  auto answer = [](int client) {
    send(client, kOk.data(), kOk.size(), MSG_NOSIGNAL);
    close(client);
  };
  const std::string toSlow = "http://" + Local(port);
  Send(toSlow, "1");
  answer(takeRequest("1"));
  ASSERT_EQ(Settled(toSlow).delivered, 1u);
  Send(toSlow, "2");
  const int held = takeRequest("2");
  ASSERT_GE(held, 0);

  // Its exchange is 6 seconds old when a peer that never answers connects.
  clockNow.seconds += 6;
  SilentListener hung(false);
  const std::string toHung = "http://" + Local(hung.port());
  Send(toHung, "never answered");
  ASSERT_TRUE(WaitUntil([&] { return State(toHung).connected; }, kLimit));
  ScriptedHttpPeer newcomer(kOk);
  const std::string toNewcomer = "http://" + Local(newcomer.port());
  Send(toNewcomer, "new");
  EXPECT_EQ(Settled(toNewcomer).delivered, 1u);
  EXPECT_TRUE(Known(toSlow));
  EXPECT_FALSE(Known(toHung));
  answer(held);
  EXPECT_EQ(Settled(toSlow).delivered, 2u);
  EXPECT_TRUE(WaitUntil([&] { return Contains(OperatorLog(), LossLine(1, toHung, "its place went to a new destination")); },
                        kLimit))
      << OperatorLog();
  EXPECT_EQ(CountOf(OperatorLog(), "in-flight payloads for " + toSlow), 0) << OperatorLog();
  close(listener);
}

// A cache with connect shares of a test's size, beside the exchange's: a
// destination's connects end within the longer of the share per entry and
// the connect timeout (2 s here) for each of its entries, and within the
// share per try however many entries it has. Each entry is a listener whose
// queue is full.
TEST_F(HttpClient, ADestinationsConnectsEndWithinItsShareHoweverManyEntriesItHas) {
  RestartWith({{"HXV_CONNECT_TIMEOUT_MS", "2000"}});
  OwnCache cache(200, 3000);
  std::vector<std::unique_ptr<SilentListener>> full;
  struct Case {
    int entries;
    std::chrono::milliseconds share;
  } cases[] = {{1, std::chrono::milliseconds(2000)}, {4, std::chrono::milliseconds(3000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const std::string dead = "http://" + FullListeners(c.entries, &full);
    const auto start = std::chrono::steady_clock::now();
    cache.Send(dead, "x");
    const HttpDestinationState state = cache.Settled(dead);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(state.attempts, 1u);  // no time is left for a second
    EXPECT_EQ(state.result, HXV1_E_CONNECT_TIMEOUT);
    EXPECT_TRUE(state.waiting);
    EXPECT_GE(spent, c.share);
    EXPECT_LT(spent, c.share + std::chrono::seconds(2)) << "scheduling slack exceeded";
  }
}

// A try ends within its share of connect time and the request time-out of
// the entry that connected, one after the other: five entries that let
// their connects time out (200 ms each), then one that connects and never
// answers (1 s), make a try of 2 s, within 1.2 s and 1 s.
TEST_F(HttpClient, ATryEndsWithinItsConnectShareAndTheRequestTimeOut) {
  RestartWith({{"HXV_CONNECT_TIMEOUT_MS", "200"}, {"HXV_REQUEST_TIMEOUT_MS", "1000"}});
  OwnCache cache(200, 30000);
  std::vector<std::unique_ptr<SilentListener>> full;
  SilentListener silent(false);
  const std::string destination = "http://" + FullListeners(5, &full) + ";" + Local(silent.port());
  const auto start = std::chrono::steady_clock::now();
  cache.Send(destination, "x");
  ASSERT_TRUE(WaitUntil([&] { return silent.Connected(); }, kLimit));
  const HttpDestinationState state = cache.Settled(destination);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(state.result, HXV1_E_TRANSPORT);
  EXPECT_TRUE(state.waiting);
  EXPECT_EQ(state.attempts, 1u);
  EXPECT_GE(spent, std::chrono::milliseconds(5 * 200 + 1000));
  EXPECT_LT(spent, std::chrono::milliseconds(6 * 200 + 1000) + std::chrono::seconds(2)) << "scheduling slack exceeded";
}

// A connect that times out is made again at once, twice at most, before
// the destination waits for the tick; a refused one waits at once.
TEST_F(HttpClient, ATimedOutConnectIsTriedAgainBeforeTheTick) {
  RestartWith({{"HXV_CONNECT_TIMEOUT_MS", "100"}});
  SilentListener full(true);
  struct Case {
    const char* what;
    uint16_t port;
    uint64_t attempts;
    int result;
  } cases[] = {
      {"never answers", full.port(), 3, HXV1_E_CONNECT_TIMEOUT},
      {"refuses", FreeLoopbackPort(), 1, HXV1_E_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string destination = "http://" + Local(c.port);
    Send(destination, "x");
    HttpDestinationState state = Settled(destination);
    EXPECT_EQ(state.attempts, c.attempts);
    EXPECT_EQ(state.result, c.result);
    EXPECT_TRUE(state.waiting);
    EXPECT_EQ(state.queued, 1u);
  }
}

// Each kind of loss is reported at once, naming the destination; losses of
// the same kind and destination that follow within the minute are summed
// into one line at the first tick after it.
TEST_F(HttpClient, LossesReachTheOperatorLogAtMostOnceAMinute) {
  const std::string deadPort = std::to_string(FreeLoopbackPort());
  const std::string full = "http://127.0.2.1:" + deadPort;
  RestartWith({{"ZEBAPHTTPQUEUE", "1"}});
  for (const char* body : {"1", "2", "3", "4"}) {
    Send(full, body);
    Settled(full);
  }
  const std::string why = "its queue was full";
  EXPECT_EQ(CountOf(OperatorLog(), "in-flight payloads for " + full), 1);
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(1, full, why)));
  clockNow.seconds += 59;
  Tick(full);
  EXPECT_EQ(CountOf(OperatorLog(), "in-flight payloads for " + full), 1);
  clockNow.seconds += 1;
  Tick(full);
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(2, full, why)));

  const std::string old = "http://127.0.2.2:" + deadPort;
  Send(old, "too old");
  Settled(old);
  clockNow.seconds += 601;
  Tick(old);
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(1, old, "not delivered within 600 seconds")));

  // A payload that its destination refuses (4xx) it will never take: it is
  // not sent again, and it is lost, not delivered.
  ScriptedHttpPeer refusing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const std::string toRefusing = "http://" + Local(refusing.port());
  Send(toRefusing, "refused");
  const HttpDestinationState refusedState = Settled(toRefusing);
  EXPECT_EQ(refusedState.delivered, 0u);
  EXPECT_EQ(refusedState.refused, 1u);
  EXPECT_EQ(refusedState.queued, 0u);
  EXPECT_EQ(refusing.Requests().size(), 1u);
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(1, toRefusing, "its destination refused it (HTTP 4xx)")))
      << OperatorLog();

  // With one place, held by a destination that has answered and is in an
  // exchange that stays young (the clock stands still), a new destination
  // finds none.
  RestartWith({{"ZEBAPHTTPQUEUE", nullptr}, {"ZEBAPHTTPDESTS", "1"}, {"HXV_REQUEST_TIMEOUT_MS", "600000"}});
  ScriptedHttpPeer peer(kOk);
  const std::string busy = "http://" + Local(peer.port());
  Send(busy, "answered");
  ASSERT_EQ(Settled(busy).delivered, 1u);
  peer.SetReply("");
  Send(busy, "never answered");
  ASSERT_TRUE(WaitUntil([&] { return State(busy).connected; }, kLimit));
  const std::string refused = "http://127.0.2.3:" + deadPort;
  Send(refused, "no place");
  EXPECT_FALSE(Known(refused));
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(1, refused, "no place for a new destination")));
}

// At the stop, the payloads still queued, the one being sent included, are
// reported lost, and so are the losses of the minute not yet reported; a
// payload handed over once the exchange has stopped is counted too.
TEST_F(HttpClient, TheStopReportsWhatItDrops) {
  RestartWith({{"ZEBAPHTTPQUEUE", "2"}, {"HXV_REQUEST_TIMEOUT_MS", "600000"}});
  SilentListener silent(false);
  const std::string stuck = "http://" + Local(silent.port());
  Send(stuck, "being sent");
  ASSERT_TRUE(WaitUntil([&] { return State(stuck).connected; }, kLimit));
  for (const char* body : {"1", "2", "3", "4"}) Send(stuck, body);  // 2 queued, 2 dropped
  ScriptedHttpPeer busy(kBusy);
  const std::string waiting = "http://" + Local(busy.port());
  Send(waiting, "refused");
  Settled(waiting);
  Send(waiting, "behind");
  // The first drop is reported at once, the second summed for later.
  const std::string full = LossLine(1, stuck, "its queue was full");
  EXPECT_EQ(CountOf(OperatorLog(), full), 1);

  StopInflight();
  const std::string stopped = "the in-flight exchange stopped";
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(3, stuck, stopped))) << OperatorLog();
  EXPECT_TRUE(Contains(OperatorLog(), LossLine(2, waiting, stopped))) << OperatorLog();
  EXPECT_EQ(CountOf(OperatorLog(), full), 2) << OperatorLog();
  Send(waiting, "too late");
  EXPECT_TRUE(Contains(OperatorLog(), "ZEBRC_FAILED_TERMINATED " + waiting + ": 1 in-flight payloads dropped"))
      << OperatorLog();
  StartInflight();  // for TearDown
}

// With its port taken the server cannot be made; the exchange still sends,
// and its stop finishes.
TEST_F(HttpClient, WithoutItsServerTheExchangeSendsAndStops) {
  uint16_t taken = 0;
  const int fd = ListenOnLoopback(&taken);
  ASSERT_GE(fd, 0);
  RestartWith({{"HXV_PORT", std::to_string(taken).c_str()}});
  ScriptedHttpPeer peer(kOk);
  const std::string destination = "http://" + Local(peer.port());
  Send(destination, "still sent");
  EXPECT_EQ(Settled(destination).delivered, 1u);
  StopInflight();
  close(fd);
  StartInflight();  // for TearDown
}

// A peer that takes the connection and never reads or answers: its sender
// waits, everything else goes on, and the stop does not wait for it.
TEST_F(HttpClient, APeerThatNeverAnswersHoldsUpOnlyItsOwnQueue) {
  RestartWith({{"HXV_REQUEST_TIMEOUT_MS", "600000"}});
  SilentListener silent(false);
  ScriptedHttpPeer peer(kOk);
  const std::string stuck = "http://" + Local(silent.port());
  const std::string flowing = "http://" + Local(peer.port());
  auto promptly = [](const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  EXPECT_TRUE(promptly([&] { Send(stuck, "never read"); }));
  ASSERT_TRUE(WaitUntil([&] { return State(stuck).attempts == 0 && State(stuck).sending; }, kLimit));
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(promptly([&] { Send(stuck, "behind"); }));
    EXPECT_TRUE(promptly([&] { Send(flowing, "flows " + std::to_string(i)); }));
  }
  EXPECT_TRUE(WaitUntil([&] { return peer.Bodies().size() == 20; }, kLimit));
  EXPECT_TRUE(promptly([] { AlterHttpProxies(nullptr, 0); }));
  EXPECT_TRUE(promptly([] { PrintHttpConnections(); }));
  EXPECT_TRUE(promptly([] { HttpHandler(nullptr); }));
  EXPECT_EQ(State(stuck).queued, 20u);
  EXPECT_TRUE(State(stuck).sending);
  EXPECT_TRUE(promptly([] { StopInflight(); }));
  EXPECT_TRUE(HttpConnectionStates().empty());
  StartInflight();  // for TearDown
}

}  // namespace
