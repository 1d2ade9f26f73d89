// Routing and receipt on the element registry in one process: the named
// client of two processes, a wrong start time, an unknown client, an
// unnamed event parked in several clients, the road of a local client's
// event under each diagnostic text ("force xml" sends the document to HTTP,
// "http bypass" reads it straight back), and end-to-end records turned into
// cached events.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_http_list.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_routing.h"
#include "tests/elements/element_support.h"
#include "testkit/inflight_events.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

class RoutingTest : public ElementsTest {
 protected:
  void SetUp() override {
    InstallInflightTracking();
    ElementsTest::SetUp();
  }
  void TearDown() override {
    GInfo.pUnitTest = nullptr;
    ElementsTest::TearDown();
    RemoveInflightTracking();
  }
  // A process of a client element, started at start.
  AnchorRef* Client(StatBEItem* element, const char* name, uint32_t start) {
    AnchorRef* ref = AddEndedProcess(element, 3600, testNow);
    memset(ref->registration.ObjName, ' ', sizeof ref->registration.ObjName);
    memcpy(ref->registration.ObjName, name, strlen(name));
    ref->registration.process.InitTime = {start, 7};
    ref->inflightmessages = ref->etemessages = 10;
    return ref;
  }
  static InflightMessageList* Inflight(AnchorRef* ref) { return static_cast<InflightMessageList*>(ref->ownInflight); }
  static InflightMessageList* Ete(AnchorRef* ref) { return static_cast<InflightMessageList*>(ref->ownEte); }
};

TEST_F(RoutingTest, ANamedClientGetsTheEventInTheProcessOfItsStartTime) {
  StatBEItem* element = Add("Client1", ZEB_CLIENT);
  AnchorRef* older = Client(element, "Client1", 100);
  AnchorRef* newer = Client(element, "Client1", 200);
  struct Case {
    const char* what;
    std::string client;
    uint32_t start;
    size_t olderParked, newerParked;
  };
  const Case cases[] = {
      {"the newer process", "Client1", 200, 0, 1},
      {"the older process", "Client1", 100, 1, 1},
      {"a wrong start time", "Client1", 150, 1, 1},
      {"an unknown client", "Nobody", 100, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEvent e({.tag = "1.1", .clientName = c.client, .clientSeconds = c.start, .clientMilliseconds = 7});
    EXPECT_EQ(InflightReceive(GInfo.pStatBEList, nullptr, e.inflight, e.extra), 1);
    EXPECT_EQ(Inflight(older)->early.NumItems(), c.olderParked);
    EXPECT_EQ(Inflight(newer)->early.NumItems(), c.newerParked);
  }
}

TEST_F(RoutingTest, AnUnnamedEventWaitsInEveryClientThatHasNoItemForIt) {
  AnchorRef* first = Client(Add("ClientA", ZEB_CLIENT), "ClientA", 100);
  AnchorRef* second = Client(Add("ClientB", ZEB_CLIENT), "ClientB", 100);
  Add("Server", ZEB_BUSINESS_ELEMENT);
  TestEvent e({.tag = "3.1"});
  EXPECT_EQ(InflightReceive(GInfo.pStatBEList, nullptr, e.inflight, e.extra), 1);
  EXPECT_EQ(Inflight(first)->early.NumItems(), 1u);
  EXPECT_EQ(Inflight(second)->early.NumItems(), 1u);
  EXPECT_EQ(e.ListUsers(), 2u);
}

TEST_F(RoutingTest, UnderHttpBypassTheEventTravelsThroughTheDocument) {
  AnchorRef* client = Client(Add("Client1", ZEB_CLIENT), "Client1", 100);
  GInfo.pUnitTest = "http bypass";
  TestEvent e({.tag = "2.1", .type = ZEB_CLOSE_THEME, .index = 4, .seconds = 1234, .component = "Server",
               .clientName = "Client1", .clientSeconds = 100, .clientMilliseconds = 7,
               .catcher = "http://127.0.0.1:1"});
  InflightSend(nullptr, e.inflight, e.extra);
  EXPECT_EQ(e.ListUsers(), 0u);  // the list holds a new record read from the document
  auto* parked = static_cast<ZEBINFLIGHT*>(Inflight(client)->early.First());
  ASSERT_NE(parked, nullptr);
  EXPECT_STREQ(parked->Inflight()->Tag, "2.1");
  EXPECT_EQ(parked->Inflight()->TS, 1234u);
  EXPECT_EQ(parked->Inflight()->I, 0u);
  EXPECT_STREQ(parked->extra->element, "Elem");
}

// A server's event whose record carries this agent's address list: its
// client runs here. Without a diagnostic text (or with another) the
// client's list takes the record itself; under "http bypass" a record read
// back from the document; under "force xml" (any case) the document goes to
// the HTTP send with the record's return address, and nothing reaches the
// client directly.
TEST_F(RoutingTest, ADiagnosticTextChoosesTheRoadOfALocalClientsEvent) {
  AnchorRef* client = Client(Add("Client1", ZEB_CLIENT), "Client1", 100);
  snprintf(HttpList, sizeof HttpList, "http://127.0.0.1:1");
  struct Case {
    const char* diagnostic;
    size_t parked;         // events in the client's list
    uint32_t recordUsers;  // of them, holders of the server's record
    std::vector<std::string> traces;  // trace lines on the road
  };
  const Case cases[] = {
      {nullptr, 1, 1, {}},
      {"trace inflight", 1, 1, {}},
      {"http bypass", 1, 0, {"Unit Test: http bypass", "XML Data"}},
      {"Force XML", 0, 0, {"Unit Test: force xml", "XML Data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostic != nullptr ? c.diagnostic : "none");
    Inflight(client)->RemoveList();
    TraceRecords trace("ZEB.inflight.route");
    GInfo.pUnitTest = c.diagnostic;
    TestEvent e({.tag = "2.1", .component = "Server", .clientName = "Client1", .clientSeconds = 100,
                 .clientMilliseconds = 7, .catcher = HttpList});
    InflightSend(nullptr, e.inflight, e.extra);
    EXPECT_EQ(Inflight(client)->early.NumItems(), c.parked);
    EXPECT_EQ(e.ListUsers(), c.recordUsers);
    for (const std::string& line : c.traces) EXPECT_TRUE(trace.Has(line)) << line;
    EXPECT_EQ(trace.Has("XML Data"), !c.traces.empty());
  }
  HttpList[0] = '\0';
}

// An end-to-end record of count events, of which the buffer holds present.
std::vector<char> EteRecord(uint32_t count, uint32_t present) {
  std::vector<char> buffer(offsetof(WYDETEDTL_5, Events) + size_t{present} * sizeof(WYDETEEVENT_5), 0);
  auto* ete = reinterpret_cast<WYDETEDTL_5*>(buffer.data());
  memset(ete->ThemeId, 0x33, sizeof ete->ThemeId);
  ete->Count = count;
  snprintf(ete->Service, sizeof ete->Service, "Svc");
  for (uint32_t i = 0; i < present; ++i) {
    auto* e = reinterpret_cast<WYDETEEVENT_5*>(ete->Events[0] + size_t{i} * sizeof(WYDETEEVENT_5));
    e->Type = i == 0 ? 2 : 5;
    e->TS = 1000 + i;
    snprintf(e->Tag, sizeof e->Tag, "9.%u", i);
    snprintf(e->Component, sizeof e->Component, i == 0 ? "$$Client" : "Server");
    memset(e->Node, 'N', sizeof e->Node);
    e->Environment = 0x2040000;
  }
  return buffer;
}

TEST_F(RoutingTest, EndToEndRecordsBecomeCachedEvents) {
  struct Case {
    const char* what;
    uint32_t count, present, events;
  };
  const Case cases[] = {
      {"one event", 1, 1, 1},
      {"three events", 3, 3, 3},
      {"no event", 0, 2, 0},
      {"a count beyond the record", 5, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnchorRef* client = Client(Add(std::string("Ete") + c.what, ZEB_CLIENT), "Client1", 100);
    std::vector<char> record = EteRecord(c.count, c.present);
    CacheItem* item = Holder(record.data(), record.size(), DataETE);
    EXPECT_EQ(UpdateEteData(client, item), 1);
    EndAddUsers(item);
    InflightMessageList* list = Ete(client);
    if (c.events == 0) {
      EXPECT_EQ(list->items.NumItems(), 0u);
      continue;
    }
    ASSERT_EQ(list->items.NumItems(), 1u);
    auto* message = static_cast<InflightDataItem*>(list->items.First());
    EXPECT_EQ(message->eventCount, c.events);
    EXPECT_EQ(message->complete, 1u);
    auto* branch = static_cast<InflightBranch*>(message->branches.First());
    for (auto* e = static_cast<ZEBINFLIGHT*>(branch->events.First()); e != nullptr;
         e = static_cast<ZEBINFLIGHT*>(e->link.Next())) {
      EXPECT_EQ(e->Inflight()->V, 4u);
      EXPECT_EQ(e->Inflight()->I, 0u);
      EXPECT_EQ(e->Inflight()->IS, 100u);
      EXPECT_STREQ(e->Inflight()->CN, std::string("Client1").append(125, ' ').c_str());
      EXPECT_EQ(e->extra->Received().seconds, 1000 + c.events - 1);
      EXPECT_EQ(std::string(e->extra->node), std::string(64, 'N'));
      EXPECT_EQ(e->extra->env, 0x2040000u);
    }
  }
}

}  // namespace
