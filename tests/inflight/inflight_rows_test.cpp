// The rows of cached messages through the real table agents of INFLIGHT,
// ETECOMPD and ETECOMPS: a request and its reply, a missing reply, a route
// that no event reached, ROWTYPE of the newest and older messages, expiry,
// the LEVEL filter and a branch that closes the theme.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "elements/anchor_ref.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_time.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_detail.h"
#include "inflight/inflight_rows.h"
#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "platform/jol/row_buffer.h"
#include "platform/jol/table_info.h"
#include "tables/zeb_table_agents.h"
#include "tables/zeb_tables.h"
#include "testkit/inflight_events.h"

namespace {

InflightMessageList* sampledList = nullptr;
InlineServiceInfo clientInfo;

// The pauses of a sample's walk: the test holds no lock, so a pause runs
// what it is for and then what the test does to the list meanwhile (false:
// the list went).
class TestBreak : public SampleBreak {
 public:
  bool Pause(const std::function<void()>& outside) override {
    ++pauses;
    outside();
    return meanwhile ? meanwhile() : true;
  }
  int pauses = 0;
  std::function<bool()> meanwhile;
};
TestBreak testBreak;

// A sampling context whose one element is the test's list.
class ListSample : public zeb_Sample {
 public:
  void setSubnodes(qnuvo* request, SampleValues kind) override {
    request_ = request;
    kind_ = kind;
    count_ = 0;
  }
  int getSubnodeData() override {
    InflightRowTarget target;
    target.table = request_;
    target.kind = kind_;
    target.intervalized = request_->Interval() != 0;
    target.originnode = "Origin";
    return sampledList != nullptr ? sampledList->GetInflightRows(target, &clientInfo, testBreak) : 0;
  }
  void resetSubnodes() override { count_ = -1; }
  int SubnodeCount() const override { return count_; }

 private:
  qnuvo* request_ = nullptr;
  SampleValues kind_ = SampleInflight;
  int count_ = -1;
};

std::unique_ptr<zeb_Sample> NewListSample() { return std::make_unique<ListSample>(); }

std::string Text(const char* field, size_t size) {
  std::string text(field, size);
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}
#define TEXT(row, column) Text((row).column, sizeof (row).column)

template <class Row>
std::vector<Row> Sample(const jol::RequestSpec& spec, int times = 1) {
  int id = 0;
  EXPECT_TRUE(jol::OpenRequest(spec, &id).ok());
  jol::RowSet rows;
  for (int i = 0; i < times; ++i) {
    int count = 0;
    EXPECT_TRUE(jol::SampleRequest(id, &count).ok());
    jol::TableInfo table;
    EXPECT_TRUE(jol::ReadRows(id, &table, &rows).ok());
  }
  EXPECT_TRUE(jol::CloseRequest(id).ok());
  std::vector<Row> result(size_t(rows.count));
  if (rows.count > 0) memcpy(result.data(), rows.bytes.data(), result.size() * sizeof(Row));
  return result;
}

class RowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zeb_SetSampleFactory(NewListSample);
    for (unsigned (*init)() : kZebTableInits) ASSERT_EQ(init(), 0u);
    for (const char* table : {"INFLIGHT", "ETECOMPD", "ETECOMPS"}) {
      jol::TableInfo info;
      ASSERT_TRUE(jol::DescribeTable(jol::FindTable(table), &info).ok());
    }
    clientInfo.ElementType = ZEB_CLIENT;
    memset(clientInfo.ObjName, ' ', sizeof clientInfo.ObjName);
    memcpy(clientInfo.ObjName, "Client1", 7);
    snprintf(clientInfo.InitDtl.UserName, sizeof clientInfo.InitDtl.UserName, "alice");
    clientInfo.InitDtl.Environment = 0x2040000;
  }
  void SetUp() override {
    owner.inflightmessages = owner.etemessages = 10;
    owner.retaininterval = 60;
  }
  void TearDown() override {
    sampledList = nullptr;
    testBreak = TestBreak();
  }

  // The events of a request from the client to Server and its reply, in
  // message number; without the reply when replied is false. Times: send
  // at 1000.0, receipt 1000.5, reply 1001.7, back at the client 1002.5.
  void RequestReply(InflightMessageList& list, int number, bool replied, const std::vector<std::string>& routes,
                    std::vector<std::unique_ptr<TestEvent>>& events) {
    std::string n = std::to_string(number);
    flow_ = Workflow(routes);
    auto add = [&](EventSpec spec, bool withFlow = false) {
      spec.theme = 0x22;
      events.push_back(std::make_unique<TestEvent>(spec, withFlow ? &flow_ : nullptr));
      list.UpdateWorkflowData(events.back()->workflow, events.back()->inflight, events.back()->extra,
                              &events.back()->id, DataAnchor, 0);
    };
    add({.tag = n + ".0", .type = 2, .seconds = 1000, .component = "$$Client", .element = "Client1"},
        list.Kind() == SampleInflight);
    add({.tag = n + ".1", .type = 5, .seconds = 1000, .milliseconds = 500, .component = "Server",
         .element = "ServerElem", .node = "node2"});
    if (!replied) return;
    add({.tag = n + ".1", .type = 3, .index = 1, .seconds = 1001, .milliseconds = 700, .component = "Server",
         .queue = "in@QM1@net@MQSeries", .element = "ServerElem", .node = "node2", .operation = "Quote",
         .messageName = "Reply"});
    add({.tag = n + ".2", .type = 6, .seconds = 1002, .milliseconds = 500, .component = "$$Client",
         .element = "Client1"});
  }

  AnchorRef owner;
  std::vector<char> flow_;
};

TEST_F(RowsTest, ARequestAndItsReply) {
  InflightMessageList list(SampleInflight, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  RequestReply(list, 1, true, {"Server"}, events);
  sampledList = &list;
  auto rows = Sample<zeb_inflight_data_t>({.table = "INFLIGHT"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rowtype, 11);
  EXPECT_EQ(TEXT(rows[0], buscomp), "NA");
  EXPECT_EQ(TEXT(rows[0], buselmt), "NA");
  EXPECT_EQ(TEXT(rows[0], buscmpelmt), "1 Svc.Client1 (alice) [Put Request]");
  EXPECT_EQ(TEXT(rows[0], subsystem), "Unix Sun");
  EXPECT_EQ(TEXT(rows[0], originnode), "Origin");
  EXPECT_EQ(rows[1].rowtype, 12);
  EXPECT_EQ(TEXT(rows[1], buscmpelmt), "1 Server.ServerElem [Get Request, Put Response]");
  EXPECT_EQ(rows[1].appltime, 120);
  EXPECT_EQ(rows[1].elapsed, 170);
  EXPECT_EQ(rows[1].transport, 1);
  EXPECT_EQ(TEXT(rows[1], nethigh), "QM1");
  EXPECT_EQ(TEXT(rows[1], netlow), "in");
  EXPECT_EQ(TEXT(rows[1], node), "node2");
  EXPECT_EQ(TEXT(rows[1], operid), "Quote");
  EXPECT_EQ(TEXT(rows[1], msgname), "Reply");
  EXPECT_EQ(TEXT(rows[1], bussvcei), "1 Svc");
  EXPECT_EQ(rows[2].rowtype, 13);
  EXPECT_EQ(rows[2].elapsed, 250);
  EXPECT_EQ(rows[2].transport, 99);
  EXPECT_EQ(TEXT(rows[2], nethigh), "NA");
  EXPECT_EQ(TEXT(rows[2], msgsnddttm), "");
  for (const auto& row : rows) {
    EXPECT_EQ(row.level, 1);
    EXPECT_EQ(TEXT(row, id_zoomout), "NA");
    EXPECT_EQ(TEXT(row, location), "0/0");
    EXPECT_EQ(TEXT(row, nickname), "NA");
    EXPECT_EQ(TEXT(row, themeid), std::string(48, '2'));
  }
  auto* item = static_cast<InflightDataItem*>(list.items.First());
  EXPECT_EQ(item->complete, 1u);
  // A LEVEL filter moves the level of every row.
  rows = Sample<zeb_inflight_data_t>({.table = "INFLIGHT", .filters = {{"LEVEL", ">", "2"}}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].level, 3);
}

TEST_F(RowsTest, AMissingReplyKeepsTheHopOpenWithoutARebuild) {
  InflightMessageList list(SampleInflight, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  RequestReply(list, 1, false, {"Server"}, events);
  sampledList = &list;
  auto rows = Sample<zeb_inflight_data_t>({.table = "INFLIGHT"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(TEXT(rows[1], buscmpelmt), "1 Server.ServerElem [Get Request, Pending Put]");
  auto* item = static_cast<InflightDataItem*>(list.items.First());
  EXPECT_EQ(item->complete, 0u);
  auto* detail = static_cast<InflightDetailItem*>(item->details.Last());
  WYDTIMESTAMP now;
  GetTime(&now);
  EXPECT_GE(rows[1].elapsed, DurationColumn(TimeDiff(&now, &detail->start)) - 100);
  // The next sample reuses the item's display items, moving only its
  // running elapsed time on.
  detail->start.seconds += 10;
  rows = Sample<zeb_inflight_data_t>({.table = "INFLIGHT"});
  EXPECT_EQ(static_cast<InflightDetailItem*>(item->details.Last()), detail);
  GetTime(&now);
  EXPECT_NEAR(rows[1].elapsed, DurationColumn(TimeDiff(&now, &detail->start)), 100);
}

TEST_F(RowsTest, RoutesAndTheRowTypesOfNewestAndOlderMessages) {
  InflightMessageList list(SampleInflight, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  RequestReply(list, 1, true, {"Server", "Other"}, events);
  RequestReply(list, 2, true, {"Server", "Other"}, events);
  sampledList = &list;
  auto rows = Sample<zeb_inflight_data_t>({.table = "INFLIGHT"});
  std::vector<int> types;
  for (const auto& row : rows) types.push_back(row.rowtype);
  // Newest first: its first path keeps 10; the older one shows less 10.
  EXPECT_EQ(types, (std::vector<int>{11, 12, 13, 112, 1, 2, 3, 102}));
  EXPECT_EQ(TEXT(rows[3], buscmpelmt), "2 Other.OtherElem [Get/Put Pending]");
  for (auto* item = static_cast<InflightDataItem*>(list.items.First()); item != nullptr;
       item = static_cast<InflightDataItem*>(item->link.Next()))
    EXPECT_EQ(item->complete, 0u);
}

TEST_F(RowsTest, ExpiryFollowsTheRetainIntervalAndTheRequestsInterval) {
  struct Case {
    const char* what;
    uint32_t limit;  // L, the retain interval
    int interval;    // I, the request's
    uint32_t idle;   // seconds since the last update
    bool deleted, expired;
  };
  const Case cases[] = {
      {"L below I, older than I", 5, 60, 0, true, true},
      {"L above I, not idle for I", 3600, 60, 0, false, false},
      {"L above I, idle for more than I", 100, 60, 61, true, true},
      {"not intervalized, idle", 100, 0, 2, false, true},
      {"not intervalized, just updated", 100, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner.retaininterval = c.limit;
    InflightMessageList list(SampleInflight, &owner);
    std::vector<std::unique_ptr<TestEvent>> events;
    RequestReply(list, 1, false, {"Server"}, events);
    auto* item = static_cast<InflightDataItem*>(list.items.First());
    item->lastUpdate.seconds -= c.idle;
    sampledList = &list;
    Sample<zeb_inflight_data_t>({.table = "INFLIGHT", .interval = c.interval});
    EXPECT_EQ(list.items.NumItems(), c.deleted ? 0u : 1u);
    if (!c.deleted) {
      EXPECT_EQ(item->expired, c.expired ? 1u : 0u);
    }
  }
}

TEST_F(RowsTest, AnIntervalizedRequestDeletesACompleteMessageAfterShowingIt) {
  InflightMessageList list(SampleInflight, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  RequestReply(list, 1, true, {"Server"}, events);
  sampledList = &list;
  EXPECT_EQ(Sample<zeb_inflight_data_t>({.table = "INFLIGHT", .interval = 60}).size(), 3u);
  EXPECT_EQ(list.items.NumItems(), 0u);
  for (auto& e : events) EXPECT_EQ(e->ListUsers(), 0u);
}

// The message number of each client's send row (ROWTYPE 11 or 1), in row
// order.
std::vector<int> SentMessages(const std::vector<zeb_inflight_data_t>& rows) {
  std::vector<int> numbers;
  for (const auto& row : rows)
    if (row.rowtype % 10 == 1) numbers.push_back(std::stoi(TEXT(row, branch)));
  return numbers;
}

// A long list is walked in slices, its rows built in the pauses between
// them. Meanwhile a message arrives (it is not shown by a sample that began
// before it) and the message that the walk would take next goes; the walk
// goes on with the one before it, showing every other message once, newest
// first. A list that goes during a pause ends the walk.
TEST_F(RowsTest, ALongListIsSampledInSlicesThatSurviveChangesInThePauses) {
  owner.inflightmessages = 1000;
  InflightMessageList list(SampleInflight, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  constexpr int kMessages = 400;
  for (int n = 1; n <= kMessages; ++n) RequestReply(list, n, true, {"Server"}, events);
  sampledList = &list;
  int gone = 0;
  testBreak.meanwhile = [&] {
    if (gone != 0) return true;
    RequestReply(list, kMessages + 1, true, {"Server"}, events);
    // The next message to walk: the newest not yet rebuilt by this sample.
    for (auto* item = static_cast<InflightDataItem*>(list.items.Last()); item != nullptr;
         item = static_cast<InflightDataItem*>(item->link.Prev())) {
      if (item->number <= kMessages && item->shownUpdates != item->updates) {
        gone = int(item->number);
        list.DeleteItem(item);
        break;
      }
    }
    return true;
  };
  std::vector<int> shown = SentMessages(Sample<zeb_inflight_data_t>({.table = "INFLIGHT"}));
  EXPECT_GE(testBreak.pauses, 3);
  ASSERT_GT(gone, 1);
  std::vector<int> expected;
  for (int n = kMessages; n >= 1; --n)
    if (n != gone) expected.push_back(n);
  EXPECT_EQ(shown, expected);

  // The next sample shows the message that came, and nothing changes
  // meanwhile; a list that went ends the walk at the first pause.
  testBreak = TestBreak();
  shown = SentMessages(Sample<zeb_inflight_data_t>({.table = "INFLIGHT"}));
  EXPECT_EQ(shown.size(), size_t(kMessages));
  EXPECT_EQ(shown.front(), kMessages + 1);
  testBreak = TestBreak();
  testBreak.meanwhile = [] { return false; };
  shown = SentMessages(Sample<zeb_inflight_data_t>({.table = "INFLIGHT"}));
  EXPECT_EQ(testBreak.pauses, 1);
  EXPECT_GT(shown.size(), 0u);
  EXPECT_LT(shown.size(), size_t(kMessages));
}

TEST_F(RowsTest, ABranchThatClosesTheThemeShowsAs10000) {
  InflightMessageList list(SampleEteCompD, &owner);
  TestEvent send({.tag = "4.0", .type = 2, .seconds = 1000, .component = "$$Client", .element = "Client1"});
  TestEvent close({.tag = "4.0.CLOSETHEME.0", .type = 23, .seconds = 1001, .component = "Server"});
  for (TestEvent* e : {&send, &close})
    list.UpdateWorkflowData(nullptr, e->inflight, e->extra, &e->id, DataAnchor, 0);
  sampledList = &list;
  auto rows = Sample<zeb_etecompd_data_t>({.table = "ETECOMPD"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(TEXT(rows[1], branch), "4.0.10000");
  EXPECT_EQ(TEXT(rows[1], bussvcei), "4.0.10000 Svc");
  EXPECT_EQ(TEXT(rows[1], buscmpelmt), "4.0.10000 Server.Elem [Pending Get, No Put]");
}

TEST_F(RowsTest, EndToEndRowsSplitTheResponseTime) {
  InflightMessageList list(SampleEteCompD, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  RequestReply(list, 1, true, {}, events);
  sampledList = &list;
  auto detail = Sample<zeb_etecompd_data_t>({.table = "ETECOMPD"});
  ASSERT_EQ(detail.size(), 3u);
  EXPECT_EQ(detail[0].rowtype, 4);  // 11, newest: less 7
  EXPECT_EQ(detail[1].rowtype, 5);
  EXPECT_EQ(detail[1].appltime, 120);
  EXPECT_EQ(detail[1].transport, 0);
  EXPECT_EQ(detail[2].rowtype, 6);
  EXPECT_EQ(detail[2].appltime, 250);
  EXPECT_EQ(detail[2].accsvctime, 120);
  EXPECT_EQ(detail[2].transport, 130);
  EXPECT_EQ(TEXT(detail[0], msgrcvdttm), "");
  EXPECT_EQ(TEXT(detail[2], msgsnddttm), "");

  auto summary = Sample<zeb_etecomps_data_t>({.table = "ETECOMPS"});
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].resptime, 250);
  EXPECT_EQ(summary[0].appltime, 120);
  EXPECT_EQ(summary[0].netwtime, 130);
  EXPECT_EQ(TEXT(summary[0], clname), "Client1");
  EXPECT_EQ(TEXT(summary[0], branch), "1");
  EXPECT_EQ(TEXT(summary[0], busflow), "Svc");
}

TEST(DurationColumn, WrappedDurationsShowZeroOthersAreClamped) {
  EXPECT_EQ(DurationColumn({2, 505}), 251);
  EXPECT_EQ(DurationColumn({0xFFFFFFF0u, 0}), 0);
  EXPECT_EQ(DurationColumn({0x7FFFFFFFu, 999}), INT32_MAX);
}

}  // namespace
