// The receiving side of the exchange in one process: the agent's HTTP
// server on a free loopback port, fed raw requests and hostile documents,
// still delivers a sound document to its client's lists afterwards and
// while other connections hang; and an event sent through HttpSend to this
// agent's own server comes back into the client's lists.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "inflight/inflight_cache.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_routing.h"
#include "inflight/inflight_xml.h"
#include "tests/elements/element_support.h"
#include "tests/inflight/inflight_events.h"
#include "tests/support/loopback.h"
#include "tests/support/wait_until.h"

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

// A connection from a loopback address of the test's choice.
int ConnectFrom(uint32_t host, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source = LoopbackAddress(0, host);
  sockaddr_in target = LoopbackAddress(port);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

class HttpReceive : public ElementsTest {
 protected:
  void SetUp() override {
    InstallInflightTracking();
    ElementsTest::SetUp();
    port_ = FreeLoopbackPort();
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    setenv("HXV_PORT", std::to_string(port_).c_str(), 1);
    setenv("ZEBAPPEERS", "127.0.0.0/8", 1);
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

TEST_F(HttpReceive, SlowSendersAndAFullPeerHoldUpNobodyElse) {
  // A sender that stops in its headers, and one that stops in its body.
  RawConnection slowHeaders(port_);
  ASSERT_TRUE(slowHeaders.Send("POST /inflight HTTP/1.1\r\nHost: a\r\n"));
  RawConnection slowBody(port_);
  ASSERT_TRUE(slowBody.Send("POST /inflight HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n<IF>"));
  // 127.0.0.3 fills its connections; the next one of it is closed unread.
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) {
    int fd = ConnectFrom(0x7F000003, port_);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  int refused = ConnectFrom(0x7F000003, port_);
  ASSERT_GE(refused, 0);
  const std::string request = Request("POST", "/inflight", SoundDocument("4.1"));
  send(refused, request.data(), request.size(), MSG_NOSIGNAL);
  char byte;
  EXPECT_LE(recv(refused, &byte, 1, 0), 0);
  close(refused);
  EXPECT_EQ(Parked(), 0u);
  // Another peer is served meanwhile.
  int other = ConnectFrom(0x7F000004, port_);
  ASSERT_GE(other, 0);
  ASSERT_EQ(send(other, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  char reply[256] = {};
  EXPECT_GT(recv(other, reply, sizeof reply - 1, MSG_WAITALL), 0);
  EXPECT_EQ(StatusOf(reply), 200);
  close(other);
  EXPECT_EQ(Parked(), 1u);
  for (int fd : held) close(fd);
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
