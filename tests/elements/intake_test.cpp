// Performance intake in one process: records of a process are read within
// their bytes, paired with the element's pending requests by theme id and
// counted under their keys; the pending list ages and keeps at most 1000;
// histories roll over, collapse and merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/data_performance.h"
#include "elements/pending_requests.h"
#include "elements/perf_record.h"
#include "foundation/zeb_time.h"
#include "tests/elements/element_support.h"
#include "tests/elements/record_items.h"

namespace {

constexpr uint32_t kPerService = 0x80;

class Intake : public ElementsTest {
 protected:
  // A process of a client element (its rows come from its own store).
  AnchorRef* Process(uint32_t perfType = 0x40, uint32_t type = ZEB_CLIENT) {
    StatBEItem* element = Add("ORDERS", type);
    AnchorRef* ref = AddEndedProcess(element, 86400, testNow);
    ref->registration.InitDtl.SMCtrl.PerfType = perfType;
    ref->registration.process.InitTime = {900000, 0};
    return ref;
  }

  static int Feed(AnchorRef* ref, const PerfFields& fields) {
    RecordItem item(DataPerf, PerfBytes(fields));
    return ref->UpdatePerfData(item.get());
  }

  static PerfBSItem* Total(AnchorRef* ref) {
    return ref->ownPerformance != nullptr ? ref->ownPerformance->Find("Total", "Total") : nullptr;
  }

  static std::vector<uint32_t> Pending(AnchorRef* ref) {
    std::vector<uint32_t> themes;
    ElementHold hold(ref->GetSubnode());
    for (const ThemeId& id : ref->GetSubnode()->pendingRequests.ThemeIds())
      themes.push_back(uint32_t{id[20]} << 24 | uint32_t{id[21]} << 16 | uint32_t{id[22]} << 8 |
                       id[23]);
    return themes;
  }
};

PerfFields Request(uint32_t theme, uint32_t seconds, uint32_t ms = 0) {
  PerfFields f;
  f.theme = theme;
  f.firstTime = f.lastTime = {seconds, ms};
  f.flags = 1;
  return f;
}

PerfFields Response(uint32_t theme, uint32_t seconds, uint32_t ms = 0, uint32_t flags = 2) {
  PerfFields f = Request(theme, seconds, ms);
  f.flags = flags;
  return f;
}

TEST(PerfGroups, TheLastEventsFlagsAndKindChooseTheGroup) {
  const struct {
    uint32_t flags, kind;
    PerfGroup group;
  } cases[] = {
      {2, 0, kPerfResponse},     {6, 0, kPerfNotification}, {4, 0, kPerfNotification},
      {1, 0, kPerfRequest},      {3, 0, kPerfResponse},     {5, 0, kPerfNotification},
      {0, 1, kPerfDatagramOut},  {0, 5, kPerfDatagramOut},  {0, 0, kPerfDatagramIn},
      {0, 4, kPerfDatagramIn},   {8, 5, kPerfDatagramOut},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PerfGroupOf(c.flags, c.kind), c.group) << c.flags << "/" << c.kind;
}

TEST(PerfRecords, EventsAreReadWithinTheRecord) {
  PerfFields three = Request(1, 50);
  three.events = 3;
  three.firstTime = {40, 1};
  three.size = 77;
  three.bs = "Quote";
  three.bf = "Flow";
  const std::vector<unsigned char> bytes = PerfBytes(three);
  PerfRecord record;
  ASSERT_TRUE(record.Read(bytes.data(), bytes.size()));
  EXPECT_EQ(record.msgSize, 77u);           // of the last event
  EXPECT_EQ(record.firstTime.seconds, 40u);  // of the first
  EXPECT_EQ(record.lastTime.seconds, 50u);
  EXPECT_EQ(record.businessService, "Quote");
  EXPECT_EQ(record.businessFlow, "Flow");
  // Fewer bytes than the count needs, no event, less than one event.
  EXPECT_FALSE(record.Read(bytes.data(), bytes.size() - 1));
  std::vector<unsigned char> none = bytes;
  PutU32(none, 28, 0);
  EXPECT_FALSE(record.Read(none.data(), none.size()));
  EXPECT_FALSE(record.Read(bytes.data(), 727));
  // A name that fills its field without a NUL is cut at 132 characters.
  std::vector<unsigned char> unterminated = bytes;
  memset(unterminated.data() + 168 + 294, 'S', 133);
  ASSERT_TRUE(record.Read(unterminated.data(), unterminated.size()));
  EXPECT_EQ(record.businessService, std::string(132, 'S'));
}

TEST_F(Intake, ARecordWithoutAnEventIsDropped) {
  AnchorRef* ref = Process();
  std::vector<unsigned char> bytes = PerfBytes(Request(1, 10));
  PutU32(bytes, 28, 0);
  RecordItem item(DataPerf, bytes);
  EXPECT_EQ(ref->UpdatePerfData(item.get()), 0);
  EXPECT_EQ(ref->ownPerformance, nullptr);
  EXPECT_TRUE(Pending(ref).empty());
}

// One script of records through a process: the pending list afterwards and
// the timed responses of ("Total", "Total").
struct CorrelationCase {
  const char* name;
  std::vector<PerfFields> records;
  std::vector<uint32_t> pending;
  uint64_t timedResponses;
  uint64_t totalMs;
  uint32_t lastResponseMs;
  uint32_t maxServiceTime;
};

const CorrelationCase kCorrelation[] = {
    {"5, 9, 5 sorted; a response pairs with the older 5, which goes as another 5 follows",
     {Request(5, 10), Request(9, 11), Request(5, 12), Response(5, 13)}, {5, 9}, 1, 3000, 3000, 4},
    {"two requests and two responses of one theme id: the second request stays",
     {Request(7, 1), Request(7, 2), Response(7, 5), Response(7, 6, 500)}, {7}, 2, 8500, 4500, 5},
    {"one request answered twice: both pair with it",
     {Request(3, 1), Response(3, 2), Response(3, 4)}, {3}, 2, 4000, 3000, 4},
    {"a response without request", {Request(8, 1), Response(4, 2)}, {8}, 0, 0, 0, 0},
    {"a response stamped before its request", {Request(6, 10), Response(6, 9)}, {6}, 0, 0, 0, 0},
    {"a notification pairs and raises the maximum, times only with the response flag",
     {Request(2, 10), Response(2, 12, 0, 4)}, {2}, 0, 0, 0, 3},
};

TEST_F(Intake, ResponsesPairWithPendingRequestsByThemeId) {
  for (const CorrelationCase& c : kCorrelation) {
    SCOPED_TRACE(c.name);
    elements_ = std::make_unique<StatBEList>();
    AnchorRef* ref = Process();
    for (const PerfFields& record : c.records) ASSERT_EQ(Feed(ref, record), 1);
    EXPECT_EQ(Pending(ref), c.pending);
    PerfBSItem* total = Total(ref);
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->current.responses.count, c.timedResponses);
    EXPECT_EQ(total->current.responses.totalMs, c.totalMs);
    EXPECT_EQ(TimeMs(&total->lastResponseTime), c.lastResponseMs);
    EXPECT_EQ(ref->GetSubnode()->maxServiceTime, c.maxServiceTime);
    // Requests count too, in the request group.
    uint64_t requests = 0;
    for (const PerfFields& record : c.records) requests += record.flags == 1;
    EXPECT_EQ(total->current.groups[kPerfRequest].count, requests);
  }
}

TEST_F(Intake, NotificationsWithTheResponseFlagAreTimedApart) {
  AnchorRef* ref = Process();
  Feed(ref, Request(1, 10));
  Feed(ref, Response(1, 11, 250, 6));
  PerfBSItem* total = Total(ref);
  EXPECT_EQ(total->current.responses.count, 0u);
  EXPECT_EQ(total->current.notifications.count, 1u);
  EXPECT_EQ(TimeMs(&total->lastNotificationTime), 1250u);
  EXPECT_EQ(total->current.groups[kPerfNotification].count, 1u);
}

TEST_F(Intake, TheThousandAndFirstRequestPushesOutTheEarliest) {
  AnchorRef* ref = Process();
  // Two requests share the earliest time; the one nearer the head goes.
  Feed(ref, Request(5000, 100));
  Feed(ref, Request(10, 100));
  for (uint32_t i = 0; i < 998; ++i) Feed(ref, Request(20 + i, 200 + i));
  EXPECT_EQ(Pending(ref).size(), 1000u);
  Feed(ref, Request(4000, 5000));
  std::vector<uint32_t> pending = Pending(ref);
  ASSERT_EQ(pending.size(), 1000u);
  EXPECT_EQ(pending.front(), 20u);
  EXPECT_EQ(pending.back(), 5000u);
  // Then the other of the two earliest, then the earliest of the rest.
  Feed(ref, Request(4001, 5001));
  pending = Pending(ref);
  EXPECT_EQ(pending.front(), 20u);
  EXPECT_EQ(pending.back(), 4001u);
  Feed(ref, Request(4002, 5002));
  pending = Pending(ref);
  EXPECT_EQ(pending.size(), 1000u);
  EXPECT_EQ(pending.front(), 21u);
  EXPECT_EQ(pending.back(), 4002u);
}

TEST_F(Intake, RequestsAgeAtTwiceTheLongestServiceTime) {
  AnchorRef* ref = Process();
  const uint32_t t0 = testNow.seconds;
  // Nothing ages before a response has been timed.
  Feed(ref, Request(1, t0 - 100));
  testNow.seconds = t0 + 10;
  Feed(ref, Request(2, t0));
  EXPECT_EQ(Pending(ref), (std::vector<uint32_t>{1, 2}));
  // 2.5 s: the maximum becomes 3, and requests more than 6 whole seconds
  // old go at the next request.
  Feed(ref, Response(2, t0 + 2, 500));
  EXPECT_EQ(ref->GetSubnode()->maxServiceTime, 3u);
  Feed(ref, Request(3, t0 + 4));
  Feed(ref, Request(4, t0 + 3, 999));
  testNow = {t0 + 10, 0};
  Feed(ref, Request(5, t0 + 30));  // stamped later than now: new
  EXPECT_EQ(Pending(ref), (std::vector<uint32_t>{3, 4, 5}));
  testNow = {t0 + 10, 999};
  Feed(ref, Request(6, t0 + 10));
  EXPECT_EQ(Pending(ref), (std::vector<uint32_t>{3, 5, 6})) << "4 is 7 whole seconds old";
}

TEST_F(Intake, RecordsCountUnderTheirServiceAndFlowKeys) {
  const struct {
    const char* name;
    uint32_t perfType;
    std::string service, bs, bf;
    std::vector<std::pair<std::string, std::string>> keys;
  } cases[] = {
      {"totals only", 0x40, "Svc", "Quote", "Flow", {{"Total", "Total"}}},
      {"per service and flow", kPerService, "Svc", "Quote", "Flow",
       {{"Total", "Total"}, {"Quote", "Total"}, {"Quote", "Flow"}}},
      {"no flow: the service stands for it", kPerService, "Svc", "Quote", "",
       {{"Total", "Total"}, {"Quote", "Total"}, {"Quote", "Quote"}}},
      {"a blank business service: the record's name", kPerService, "Svc", " Quote", "Flow",
       {{"Total", "Total"}, {"Svc", "Total"}, {"Svc", "Flow"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elements_ = std::make_unique<StatBEList>();
    AnchorRef* ref = Process(c.perfType);
    PerfFields f = Request(1, 10);
    f.service = c.service;
    f.bs = c.bs;
    f.bf = c.bf;
    Feed(ref, f);
    Feed(ref, f);
    std::vector<std::pair<std::string, std::string>> keys;
    for (auto* item = static_cast<PerfBSItem*>(ref->ownPerformance->First()); item != nullptr;
         item = static_cast<PerfBSItem*>(item->link.Next())) {
      keys.emplace_back(item->Service(), item->Flow());
      EXPECT_EQ(item->current.groups[kPerfRequest].count, 2u);
      EXPECT_EQ(item->current.start.seconds, 900000u) << "items start with the process";
    }
    EXPECT_EQ(keys, c.keys);
  }
}

// A store with one item whose history and current interval hold the given
// response groups.
struct Rollover {
  PerfBSItem item{&kStart, "Total", "Total"};
  static constexpr WYDTIMESTAMP kStart = {1000, 0};
};

TEST(PerfHistory, TotalsBeyondThirtyTwoBitsStayExact) {
  Rollover r;
  PerfGroupData& history = r.item.history.groups[kPerfResponse];
  history = {3, 0xFFFFFFF0ull, 10, 0xFFFFFFF0u / 2, 0xFFFFFFF0ull, 10, 0xFFFFFFF0u / 2};
  r.item.history.lastFold = {2000, 0};
  PerfGroupData& current = r.item.current.groups[kPerfResponse];
  current = {1, 100, 100, 100, 100, 100, 100};
  const WYDTIMESTAMP now = {3000, 0};
  r.item.UpdateHistory(&now);
  EXPECT_EQ(history.count, 4u);
  EXPECT_EQ(history.applTotal, 0xFFFFFFF0ull + 100);
  EXPECT_EQ(history.applTotal / history.count, (0xFFFFFFF0ull + 100) / 4);
  EXPECT_EQ(r.item.history.start.seconds, 1000u) << "no collapse";
  EXPECT_EQ(r.item.history.lastFold.seconds, 3000u);
}

TEST(PerfHistory, AHistoryWhoseTotalWouldWrapCollapsesToItsAverages) {
  Rollover r;
  PerfGroupData& history = r.item.history.groups[kPerfResponse];
  history = {3, UINT64_MAX - 5, 7, 9, 30, 7, 9};
  r.item.history.responses = {4, 8000, {1, 0}, {3, 0}};
  r.item.history.lastFold = {2000, 0};
  r.item.current.groups[kPerfResponse] = {1, 100, 100, 100, 100, 100, 100};
  const WYDTIMESTAMP now = {3000, 0};
  r.item.UpdateHistory(&now);
  EXPECT_EQ(history.count, 2u);
  EXPECT_EQ(history.applTotal, (UINT64_MAX - 5) / 3 + 100);
  EXPECT_EQ(history.msgTotal, 10u + 100);
  EXPECT_EQ(history.applMinimum, 7u) << "extremes stay";
  EXPECT_EQ(history.applMaximum, 100u);
  EXPECT_EQ(r.item.history.responses.count, 1u);
  EXPECT_EQ(r.item.history.responses.totalMs, 2000u);
  EXPECT_EQ(r.item.history.start.seconds, 2000u) << "the history starts at the last roll-over";
  EXPECT_EQ(r.item.history.lastFold.seconds, 3000u);
}

TEST(PerfHistory, AnEmptyIntervalOnlyMovesTheLastFold) {
  Rollover r;
  r.item.history.groups[kPerfRequest] = {2, 30, 10, 20, 30, 10, 20};
  r.item.history.responses = {1, 500, {0, 500}, {0, 500}};
  const PerfIntervalData before = r.item.history;
  const WYDTIMESTAMP now = {5000, 0};
  r.item.UpdateHistory(&now);
  EXPECT_EQ(memcmp(&r.item.history.groups, &before.groups, sizeof before.groups), 0);
  EXPECT_EQ(TimeMs(&r.item.history.responses.minimum), 500u);
  EXPECT_EQ(r.item.history.responses.count, 1u);
  EXPECT_EQ(r.item.history.lastFold.seconds, 5000u);
}

TEST(PerfHistory, MergingIntoAnEmptyListCopiesInOrderWithoutLastValues) {
  const WYDTIMESTAMP start = {100, 0};
  DataPerformance from(&start), into(&start);
  PerfRecord request;
  request.flags = 1;
  request.msgSize = 40;
  request.applSize = 30;
  const WYDTIMESTAMP zero = {0, 0};
  from.UpdatePerfDetail(&start, "A", "Total", request, &zero, 0);
  from.UpdatePerfDetail(&start, "Total", "Total", request, &zero, 0);
  PerfBSItem* a = from.Find("A", "Total");
  a->current.start = {150, 0};
  a->current.lastFold = {160, 0};
  a->history.start = {120, 0};
  a->history.groups[kPerfRequest] = {5, 50, 1, 20, 60, 2, 30};
  into.Copy(&from);
  ASSERT_EQ(into.NumItems(), 2u);
  auto* first = static_cast<PerfBSItem*>(into.First());
  EXPECT_EQ(first->Service(), "A");
  EXPECT_EQ(first->current.groups[kPerfRequest].count, 1u);
  EXPECT_EQ(first->current.groups[kPerfRequest].msgMinimum, 40u);
  EXPECT_EQ(first->current.start.seconds, 150u);
  EXPECT_EQ(first->current.lastFold.seconds, 160u);
  EXPECT_EQ(first->history.start.seconds, 120u);
  EXPECT_EQ(first->history.lastFold.seconds, 120u);
  EXPECT_EQ(first->history.groups[kPerfRequest].msgTotal, 60u);
  EXPECT_EQ(first->lastMsgSize[kPerfRequest], 0u) << "a merged item's last values are zero";
  EXPECT_EQ(static_cast<PerfBSItem*>(first->link.Next())->Service(), "Total");
  // Merging again adds.
  into.Copy(&from);
  EXPECT_EQ(into.Find("Total", "Total")->current.groups[kPerfRequest].count, 2u);
}

TEST_F(Intake, ThePerformanceTimerRollsEveryStoreOfTheElementOver) {
  StatBEItem* element = Add("QUOTES");
  AnchorRef* ref = AddEndedProcess(element, 86400, testNow);
  ref->registration.InitDtl.SMCtrl.PerfType = 0x40;
  Open({.table = "TFCCNTS"});
  Feed(ref, Request(1, 10));
  testNow = {1000100, 0};
  element->ResetPerfCurrent();
  ElementHold hold(element);
  PerfBSItem* own = Total(ref);
  EXPECT_EQ(own->current.groups[kPerfRequest].count, 0u);
  EXPECT_EQ(own->history.groups[kPerfRequest].count, 1u);
  EXPECT_EQ(own->current.start.seconds, 1000100u);
  auto* statRef = static_cast<StatRef*>(element->sampleList.First());
  ASSERT_NE(statRef, nullptr);
  ASSERT_NE(statRef->sharedTotal, nullptr);
  PerfBSItem* shared = statRef->sharedTotal->Find("Total", "Total");
  EXPECT_EQ(shared->history.groups[kPerfRequest].count, 1u);
  EXPECT_EQ(shared->current.start.seconds, 1000100u);
}

}  // namespace
