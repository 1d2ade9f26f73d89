// The HTTP library's client against scripted peers on loopback: which
// entry gets the request, how each answer is reported, and that neither the
// environment's proxy nor a redirect sends the body elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "platform/hxv/hxv1.h"
#include "tests/support/loopback.h"
#include "testkit/wait_until.h"

namespace {

// Drives an HTTP client library against loopback peers that send scripted answers or stay silent.
// Most tests go through Post, which opens an activity, gives it a body, sends it and deletes it;
// tests that need the connect alone call HXV1_NewActivity themselves. Timeouts come from
// environment variables, set before the activity is created. A client handle adds a proxy,
// cancellation or a bound on connects. The last test puts the library's own server in place of the
// peers.
std::string Uri(uint16_t port, const std::string& path = "/inflight") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Connects to uri (through client when given) and posts body; the result
// of the first failing call, or of HXV1_RequestActivity.
int Post(const std::string& uri, const std::string& body, HXV1_client_t client = nullptr,
         uint32_t* status = nullptr) {
  HXV1_activity_t activity = nullptr;
  int rc = HXV1_NewActivity(client, &activity, uri.data(), static_cast<uint32_t>(uri.size()), 2,
                            0, 0);
  // The connect is made in HXV1_NewActivity, so a refused or timed-out one returns here, before
  // the body has been handed over.
  if (rc != HXV1_OK) return rc;
  uint32_t word = 0;
  rc = HXV1_CreateEntity(activity, 1, 0);
  // Each step runs only if the one before succeeded, so rc keeps the first failure, while the
  // deletion below runs in either case.
  if (rc == HXV1_OK) rc = HXV1_Put(activity, body.data(), static_cast<uint32_t>(body.size()));
  if (rc == HXV1_OK) rc = HXV1_RequestActivity(activity, status != nullptr ? status : &word);
  EXPECT_EQ(HXV1_DeleteActivity(activity), HXV1_OK);
  return rc;
}

class HxvClient : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HXV_CONNECT_TIMEOUT_MS", "2000", 1);
    // Kept short because one peer never answers, and its test has to wait this timeout out.
    setenv("HXV_REQUEST_TIMEOUT_MS", "500", 1);
  }
  void TearDown() override { unsetenv("http_proxy"); }
};

TEST_F(HxvClient, ARefusedEntryFailsAtConnectAndTheNextOneGetsTheBody) {
  // A peer that refuses, and one whose full queue leaves the connect
  // unanswered until the timeout.
  setenv("HXV_CONNECT_TIMEOUT_MS", "100", 1);
  SilentListener full(true);
  const struct {
    uint16_t port;
    int result;
  } failures[] = {{FreeLoopbackPort(), HXV1_E_CONNECT}, {full.port(), HXV1_E_CONNECT_TIMEOUT}};
  for (const auto& failure : failures) {
    HXV1_activity_t activity = nullptr;
    const std::string uri = Uri(failure.port);
    EXPECT_EQ(HXV1_NewActivity(nullptr, &activity, uri.data(), static_cast<uint32_t>(uri.size()), 2, 0, 0),
              failure.result);
  }
  setenv("HXV_CONNECT_TIMEOUT_MS", "2000", 1);

  ScriptedHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Post(Uri(peer.port()), "<IF>body</IF>"), HXV1_OK);
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string request = peer.Requests()[0];
  // A search from the end limited to position 0 matches only at the start, so this tests how the
  // request begins.
  EXPECT_EQ(request.rfind("POST /inflight HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"),
            std::string::npos);
  // Without an Expect header the client does not wait for an interim answer before it sends the
  // body.
  EXPECT_EQ(request.find("Expect:"), std::string::npos);
  // The body is 13 characters long: 4 for the opening tag, 4 for the word and 5 for the closing
  // tag.
  EXPECT_EQ(request.substr(request.size() - 13), "<IF>body</IF>");
}

TEST_F(HxvClient, AnswersAreReportedByTheirClass) {
  struct Case {
    const char* reply;
    int rc;
    // The call succeeds for 404 and 413 and leaves the status to the caller, while 500 and 503
    // fail with a status. Without a valid answer there is only the transport error and status 0.
    uint32_t status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HXV1_OK, 200},
      {"HTTP/1.1 204 No Content\r\n\r\n", HXV1_OK, 204},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", HXV1_OK, 404},
      {"HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n", HXV1_OK, 413},
      {"HTTP/1.1 500 Error\r\nContent-Length: 0\r\n\r\n", HXV1_E_STATUS, 500},
      {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", HXV1_E_STATUS, 503},
      {"", HXV1_E_TRANSPORT, 0},                   // never answers
      {"garbage\r\n\r\n", HXV1_E_TRANSPORT, 0},    // not HTTP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedHttpPeer peer(c.reply);
    // No peer sends 99, so the check below also proves that the status is written on failure, as 0
    // when no answer came.
    uint32_t status = 99;
    EXPECT_EQ(Post(Uri(peer.port()), "x", nullptr, &status), c.rc);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(HxvClient, ARedirectIsNotFollowed) {
  ScriptedHttpPeer elsewhere("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ScriptedHttpPeer redirecting("HTTP/1.1 307 Temporary Redirect\r\nLocation: " +
                               Uri(elsewhere.port()) + "\r\nContent-Length: 0\r\n\r\n");
  uint32_t status = 0;
  // A 307 asks for the same method and body at the new address, so following it would hand the
  // body to the other peer. It is reported as a status failure instead.
  EXPECT_EQ(Post(Uri(redirecting.port()), "x", nullptr, &status), HXV1_E_STATUS);
  EXPECT_EQ(status, 307u);
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(HxvClient, TheEnvironmentsProxyIsNeverUsedAndTheGivenOneIs) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  ScriptedHttpPeer target(ok);
  ScriptedHttpPeer environmentProxy(ok);
  setenv("http_proxy", Uri(environmentProxy.port(), "").c_str(), 1);
  EXPECT_EQ(Post(Uri(target.port()), "direct"), HXV1_OK);
  EXPECT_EQ(target.Requests().size(), 1u);
  EXPECT_TRUE(environmentProxy.Requests().empty());

  ScriptedHttpPeer proxy(ok);
  const std::string proxyUri = Uri(proxy.port(), "");
  HXV1_client_t client = nullptr;
  ASSERT_EQ(HXV1_NewClient(&client, 2, proxyUri.data(), static_cast<uint32_t>(proxyUri.size())),
            HXV1_OK);
  // The host name need not resolve here: the connection goes to the proxy, which gets the full URI
  // in the request line instead of the path alone.
  EXPECT_EQ(Post("http://peer.example:1234/inflight", "proxied", client), HXV1_OK);
  EXPECT_EQ(HXV1_DeleteClient(client), HXV1_OK);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].rfind("POST http://peer.example:1234/inflight HTTP/1.1\r\n", 0), 0u)
      << proxy.Requests()[0];
  EXPECT_TRUE(environmentProxy.Requests().empty());
}

TEST_F(HxvClient, AClientWithoutProxyPostsDirectly) {
  ScriptedHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  HXV1_client_t client = nullptr;
  // An empty proxy address of length 0 is accepted and means a client without a proxy.
  ASSERT_EQ(HXV1_NewClient(&client, 2, "", 0), HXV1_OK);
  EXPECT_EQ(Post(Uri(peer.port()), "direct", client), HXV1_OK);
  EXPECT_EQ(HXV1_DeleteClient(client), HXV1_OK);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0].rfind("POST /inflight HTTP/1.1\r\n", 0), 0u);
}

// A timeout set to a value that is no number, a number with a unit or one
// beyond its bounds takes its default: the post goes through, and the
// connect timeout is the default's.
TEST_F(HxvClient, ARefusedTimeoutTakesItsDefaultAndThePostGoesThrough) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {{"HXV_CONNECT_TIMEOUT_MS", "abc"},
               {"HXV_CONNECT_TIMEOUT_MS", "0"},
               {"HXV_REQUEST_TIMEOUT_MS", "9999999"},
               {"HXV_REQUEST_TIMEOUT_MS", "5s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Sets both timeouts again, so that a bad value from the case before does not carry over into
    // this one.
    SetUp();
    setenv(c.name, c.value, 1);
    ScriptedHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Post(Uri(peer.port()), "<IF>body</IF>"), HXV1_OK);
    EXPECT_EQ(peer.Requests().size(), 1u);
    uint32_t timeout = 0;
    EXPECT_EQ(HXV1_QueryConnectTimeout(&timeout), HXV1_OK);
    // "abc" and "0" for the connect timeout give its default of 5000. The other two cases spoil
    // only the request timeout, so the connect timeout is still the 2000 from SetUp.
    EXPECT_EQ(timeout, std::string(c.name) == "HXV_CONNECT_TIMEOUT_MS" ? 5000u : 2000u);
  }
}

// A cancelled client ends a connect that waits for a full queue and a
// request that waits for an answer, long before their timeouts.
TEST_F(HxvClient, ACancelledClientEndsItsConnectAndItsRequest) {
  // With ten minutes for each timeout, only the cancellation can end the calls soon.
  setenv("HXV_CONNECT_TIMEOUT_MS", "600000", 1);
  setenv("HXV_REQUEST_TIMEOUT_MS", "600000", 1);
  SilentListener full(true);
  ScriptedHttpPeer silent("");
  struct Case {
    const char* what;
    uint16_t port;
    bool waitForRequest;
  } cases[] = {{"connect", full.port(), false}, {"request", silent.port(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HXV1_client_t client = nullptr;
    ASSERT_EQ(HXV1_NewClient(&client, 2, "", 0), HXV1_OK);
    // Written by the poster thread and read only after the join, so it needs no lock.
    int rc = HXV1_OK;
    std::thread poster([&] { rc = Post(Uri(c.port), "x", client); });
    // A request can be seen at its peer, so the test waits until it is there. A connect stuck in a
    // full queue shows nothing, so it gets 100 ms to begin.
    if (c.waitForRequest)
      EXPECT_TRUE(WaitUntil([&] { return !silent.Requests().empty(); }, std::chrono::seconds(30)));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(HXV1_CancelClient(client), HXV1_OK);
    poster.join();
    EXPECT_EQ(rc, HXV1_E_CANCELLED);
    // Cancellation lasts: the same client also refuses an activity begun afterwards.
    HXV1_activity_t activity = nullptr;
    const std::string uri = Uri(c.port);
    EXPECT_EQ(HXV1_NewActivity(client, &activity, uri.data(), static_cast<uint32_t>(uri.size()), 2,
                               0, 0),
              HXV1_E_CANCELLED);
    // Deleted only after the join, since the poster uses the client until then.
    EXPECT_EQ(HXV1_DeleteClient(client), HXV1_OK);
  }
}

// A client's connect bound cuts a connect that waits for a full queue long
// before its timeout, and a connect begun once the bound has passed is
// never made.
TEST_F(HxvClient, AClientsConnectBoundEndsItsConnects) {
  setenv("HXV_CONNECT_TIMEOUT_MS", "600000", 1);
  uint32_t timeout = 0;
  EXPECT_EQ(HXV1_QueryConnectTimeout(&timeout), HXV1_OK);
  EXPECT_EQ(timeout, 600000u);
  SilentListener full(true);
  SilentListener open(false);
  struct Case {
    const char* what;
    uint16_t port;
    uint32_t boundMs;
  } cases[] = {{"cut", full.port(), 200}, {"not made", open.port(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HXV1_client_t client = nullptr;
    ASSERT_EQ(HXV1_NewClient(&client, 2, "", 0), HXV1_OK);
    EXPECT_EQ(HXV1_LimitConnects(client, c.boundMs), HXV1_OK);
    HXV1_activity_t activity = nullptr;
    const std::string uri = Uri(c.port);
    EXPECT_EQ(HXV1_NewActivity(client, &activity, uri.data(), static_cast<uint32_t>(uri.size()), 2, 0, 0),
              HXV1_E_CONNECT_TIMEOUT);
    EXPECT_EQ(HXV1_DeleteClient(client), HXV1_OK);
  }
  EXPECT_FALSE(open.Connected());
}

TEST_F(HxvClient, OnlyPlainHttpUrisAreTaken) {
  // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. A space or a line break in
  // the URI would otherwise end up in the request line and could split it or add a header.
  for (const char* uri : {"https://127.0.0.1/inflight", "ftp://127.0.0.1/", "http://",
                          "http://user@127.0.0.1/", "http://127.0.0.1:0/", "http://127.0.0.1:65536/",
                          "http://127.0.0.1:80x/", "http://a b/", "http://127.0.0.1/a b",
                          "http://h/\r\nX: y"}) {
    HXV1_activity_t activity = nullptr;
    EXPECT_EQ(HXV1_NewActivity(nullptr, &activity, uri, static_cast<uint32_t>(strlen(uri)), 2, 0,
                               0),
              HXV1_E_PARAMETER)
        << uri;
    HXV1_client_t client = nullptr;
    // A proxy address has to pass the same checks as a target.
    EXPECT_EQ(HXV1_NewClient(&client, 2, uri, static_cast<uint32_t>(strlen(uri))),
              HXV1_E_PARAMETER)
        << uri;
  }
}

TEST_F(HxvClient, ReachesTheServerOfTheLibrary) {
  // Static, so that the handler below can reach it without capturing anything.
  static std::string received;
  const uint16_t port = FreeLoopbackPort();
  setenv("HXV_PORT", std::to_string(port).c_str(), 1);
  setenv("HXV_ADDRESS", "127.0.0.1", 1);
  HXV1_server_t server = nullptr;
  ASSERT_EQ(HXV1_New(
                &server, "inflight",
                [](HXV1_request_t* request) {
                  // Passes the buffer's capacity in and holds the number of bytes received
                  // afterwards: 65536 before the call, 10000 for this body.
                  uint32_t size = 1 << 16;
                  std::string buffer(size, '\0');
                  if (HXV1_Get(request->request, buffer.data(), &size) == HXV1_OK)
                    received.assign(buffer.data(), size);
                  return HXV1_Response(request->request, nullptr, 0, 0);
                },
                nullptr, nullptr, nullptr),
            HXV1_OK);
  std::thread listener([&] { HXV1_Listen(server, 10); });
  const std::string body(10000, 'z');
  EXPECT_EQ(Post(Uri(port), body), HXV1_OK);
  // The handler stores the body before it responds, so it is complete once Post has returned.
  EXPECT_EQ(received, body);
  // Comes before the join, which waits for HXV1_Listen to return in the other thread.
  EXPECT_EQ(HXV1_Delete(server), HXV1_OK);
  listener.join();
}

}  // namespace
