// Performance intake in one process: records of a process are read within
// their bytes, paired with the element's pending requests by theme id and
// counted under their keys; the pending list ages and keeps at most 1000;
// histories roll over, collapse and merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "elements/data_performance.h"
#include "elements/pending_requests.h"
#include "elements/perf_record.h"
#include "foundation/base/zeb_time.h"
#include "tests/elements/element_support.h"
#include "tests/elements/record_items.h"

namespace {

// With this perfType a record counts under its service and flow keys as well as under ("Total",
// "Total"); the default 0x40 of Process keeps the totals alone.
constexpr uint32_t kPerService = 0x80;

class Intake : public ElementsTest {
 protected:
  // A process of a client element (its rows come from its own store).
  AnchorRef* Process(uint32_t perfType = 0x40, uint32_t type = ZEB_CLIENT) {
    // The name is fixed, so a test that loops over cases needs a fresh elements_ for each one;
    // otherwise the pending list and the maximum service time of the last case would carry over.
    StatBEItem* element = Add("ORDERS", type);
    AnchorRef* ref = AddEndedProcess(element, 86400, testNow);
    ref->registration.InitDtl.SMCtrl.PerfType = perfType;
    // InitTime lies well before testNow (1000000), so a check can tell an item that starts with
    // the process from one that starts at the clock.
    ref->registration.process.InitTime = {900000, 0};
    return ref;
  }

  // Wraps the fields as a DataPerf record and hands it to the process as the intake would. The
  // result is 1 for a record that was taken and 0 for one that was dropped.
  static int Feed(AnchorRef* ref, const PerfFields& fields) {
    RecordItem item(DataPerf, PerfBytes(fields));
    return ref->UpdatePerfData(item.get());
  }

  // Null while the process has no store of its own yet, as after a dropped record, so a caller
  // must check it before reading counts.
  static PerfBSItem* Total(AnchorRef* ref) {
    return ref->ownPerformance != nullptr ? ref->ownPerformance->Find("Total", "Total") : nullptr;
  }

  // Gives the pending theme ids in list order, read under the element's lock. Bytes 20 to 23 are
  // put together high byte first, so 0, 0, 0x13, 0x88 reads as 5000; the other bytes are ignored,
  // so themes must differ in these four.
  static std::vector<uint32_t> Pending(AnchorRef* ref) {
    std::vector<uint32_t> themes;
    ElementHold hold(ref->GetSubnode());
    for (const ThemeId& id : ref->GetSubnode()->pendingRequests.ThemeIds())
      themes.push_back(uint32_t{id[20]} << 24 | uint32_t{id[21]} << 16 | uint32_t{id[22]} << 8 |
                       id[23]);
    return themes;
  }
};

// The first and last times are equal here, so ageing, which goes by the first, and pairing, which
// goes by the last, see the same stamp.
PerfFields Request(uint32_t theme, uint32_t seconds, uint32_t ms = 0) {
  PerfFields f;
  f.theme = theme;
  f.firstTime = f.lastTime = {seconds, ms};
  f.flags = 1;
  return f;
}

// The flags choose what is sent back: 2 is a response, 4 a notification without the response flag
// and 6 a notification with it.
PerfFields Response(uint32_t theme, uint32_t seconds, uint32_t ms = 0, uint32_t flags = 2) {
  PerfFields f = Request(theme, seconds, ms);
  f.flags = flags;
  return f;
}

// Flag 4 wins over 2, and 2 over 1: 5 (4 and 1) is a notification, 3 (2 and 1) a response. The
// kind counts when none of these three bits is set, which {8, 5} shows for a flag outside them.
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
  // Three events with differing first and last times let the checks tell which event a value was
  // taken from.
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
  // The change is made in a copy, because the checks below still start from the good bytes.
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

// The zeroed count makes the record unreadable, and this must be noticed before anything is
// changed: neither a store is made nor a request put on the pending list.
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
  // Theme ids in list order, so the comparison also checks the sorting.
  std::vector<uint32_t> pending;
  uint64_t timedResponses;
  uint64_t totalMs;
  uint32_t lastResponseMs;
  // In whole seconds, one more than the whole seconds of the longest service time: 3.0 s gives 4
  // and 4.5 s gives 5. It stays 0 while nothing has paired.
  uint32_t maxServiceTime;
};

// The second case, traced: the response at 5 s pairs with the request of 1 s (4000 ms), which goes
// because another 7 follows it. The response at 6.5 s pairs with the request of 2 s (4500 ms),
// which stays as the last of its id. The total is 8500 ms, and the maximum is 4 + 1 = 5.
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
    // A new list gives each case an element with no pending requests and a maximum service time of
    // 0.
    elements_ = std::make_unique<StatBEList>();
    AnchorRef* ref = Process();
    // Every record must be taken, also a response that finds no request or is stamped before it:
    // such a response is counted in its group but not timed.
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

// Flags 6 carry both the notification and the response bit. The record pairs like a response,
// 11.25 s less 10 s giving 1250 ms, but its time goes to the notifications and leaves the
// responses at 0.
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

// No response is fed, so the maximum service time stays 0 and nothing ages: requests leave through
// the cap alone.
TEST_F(Intake, TheThousandAndFirstRequestPushesOutTheEarliest) {
  AnchorRef* ref = Process();
  // Two requests share the earliest time; the one nearer the head goes.
  Feed(ref, Request(5000, 100));
  // The list is sorted by theme id, not by arrival, so 10 stands at the head and 5000 at the tail
  // although 5000 came first.
  Feed(ref, Request(10, 100));
  // Themes 20 to 1017 at times 200 to 1197 fill the list to exactly 1000, with none pushed out
  // yet.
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
  // Both requests of time 100 are gone by now, so theme 20 with its time 200 is the earliest.
  Feed(ref, Request(4002, 5002));
  pending = Pending(ref);
  EXPECT_EQ(pending.size(), 1000u);
  EXPECT_EQ(pending.front(), 21u);
  EXPECT_EQ(pending.back(), 4002u);
}

// The pending list as its rules state it: one vector in list order, walked.
class ListModel {
 public:
  // The order of the two times is tested first, so an entry stamped later than now is kept and no
  // difference is taken backwards. The limit itself is still allowed: with limit 6, an entry 6
  // whole seconds old stays and one of 7 goes.
  void Age(const WYDTIMESTAMP& now, uint64_t limit) {
    std::erase_if(list_, [&](const Entry& e) {
      return TimeCompare(&e.first, &now) <= 0 && TimeDiffSec(&now, &e.first) > limit;
    });
  }
  // Inserts before the first greater id, so entries of one id stay in the order they came. The cap
  // is applied after the insertion, which means the new entry itself goes if its first time is the
  // earliest.
  void Add(const ThemeId& id, const WYDTIMESTAMP& first, const WYDTIMESTAMP& last) {
    auto at = std::find_if(list_.begin(), list_.end(), [&](const Entry& e) { return e.id > id; });
    list_.insert(at, {id, first, last});
    if (list_.size() <= PendingRequests::kMostPending) return;
    auto earliest = list_.begin();
    // The strict comparison keeps the entry nearer the head when several share the earliest time.
    for (auto e = list_.begin(); e != list_.end(); ++e)
      if (TimeCompare(&e->first, &earliest->first) < 0) earliest = e;
    list_.erase(earliest);
  }
  // Takes the first entry of the id, which is the one added earliest. The service time stays zero
  // unless the result is kMatched.
  Pairing Pair(const ThemeId& id, const WYDTIMESTAMP& response, WYDTIMESTAMP* serviceTime) {
    *serviceTime = {0, 0};
    auto at = std::find_if(list_.begin(), list_.end(), [&](const Entry& e) { return e.id >= id; });
    if (at == list_.end() || at->id != id) return Pairing::kNotFound;
    Pairing pairing = Pairing::kBadTime;
    // Measured from the last time of the request, not the first. Equal times still match, with a
    // service time of zero.
    if (TimeCompare(&at->last, &response) <= 0) {
      *serviceTime = TimeDiff(&response, &at->last);
      pairing = Pairing::kMatched;
    }
    // The entry goes only if another of the same id follows, and then also after kBadTime. The
    // last one of an id stays, so that a further response can pair with it.
    if (std::next(at) != list_.end() && std::next(at)->id == id) list_.erase(at);
    return pairing;
  }
  size_t Size() const { return list_.size(); }
  std::vector<ThemeId> ThemeIds() const {
    std::vector<ThemeId> ids;
    for (const Entry& e : list_) ids.push_back(e.id);
    return ids;
  }

 private:
  // Ageing and the cap go by first, the service time by last.
  struct Entry {
    ThemeId id;
    WYDTIMESTAMP first, last;
  };
  // Sorted by id, equal ids in order of arrival, and at most kMostPending entries after each Add.
  std::vector<Entry> list_;
};

// A long random script against the model: theme ids from a small set that
// differ in their first and last bytes (repeats, hash collisions, memcmp
// order), coarse times with ties and steps back, runs of requests past the
// cap, ageing at times that drop part of the list.
TEST(PendingList, KeepsTheListRulesOverALongRandomScript) {
  // The fixed seed gives the same script on every run, so a failing step number can be reproduced.
  std::mt19937 random(21);
  PendingRequests pending;
  ListModel model;
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  uint32_t clock = 100000;
  for (int step = 0; step < 20000; ++step) {
    // Bytes 0, 22 and 23 vary, which gives 3 * 4 * 256 = 3072 possible ids: few enough for
    // repeats, yet more than the list can hold.
    ThemeId id = {};
    id[0] = static_cast<unsigned char>(pick(3));
    id[23] = static_cast<unsigned char>(pick(256));
    id[22] = static_cast<unsigned char>(pick(4));
    clock += pick(3);
    // Up to 3 s behind the clock, so that requests also arrive out of time order; the last time
    // equals the first or is one second later.
    const WYDTIMESTAMP first = {clock - pick(4), pick(2) * 500};
    const WYDTIMESTAMP last = {first.seconds + pick(2), first.milliseconds};
    // Phases of 3000 steps take turns. In a filling phase 8 of 10 steps add, about 2400 requests,
    // which is well past the cap; in a draining phase 3 of 10 do.
    const bool requests = (step / 3000) % 2 == 0;  // phases that fill and drain the list
    if (pick(10) < (requests ? 8u : 3u)) {
      if (pick(300) == 0) {
        // Up to 1499 s behind the clock, so entries with a first time after this now must survive
        // the ageing.
        const WYDTIMESTAMP now = {clock - pick(1500), pick(1000)};
        const uint64_t limit = pick(6);
        pending.Age(now, limit);
        model.Age(now, limit);
      }
      pending.Add(id.data(), first, last);
      model.Add(id, first, last);
    } else {
      // Between 98 s before and 1 s after the clock, so that some responses precede their request
      // and give kBadTime.
      const WYDTIMESTAMP response = {clock + 1 - pick(100), pick(2) * 500};
      WYDTIMESTAMP mine, theirs;
      ASSERT_EQ(pending.Pair(id.data(), response, &mine), model.Pair(id, response, &theirs))
          << step;
      ASSERT_EQ(TimeCompare(&mine, &theirs), 0) << step;
    }
    ASSERT_EQ(pending.Size(), model.Size()) << step;
    // Sizes are compared at every step, the full order on each 97th and once more at the end.
    if (step % 97 == 0) {
      ASSERT_EQ(pending.ThemeIds(), model.ThemeIds()) << step;
    }
  }
  EXPECT_EQ(pending.ThemeIds(), model.ThemeIds());
}

// A thousand theme ids that differ only in one 4-byte counter: at the start,
// in the middle or at the end of the id, high byte first (as the platform
// writes it) or low byte first, counting by 1 or by 65,536 (only the
// counter's high bytes change). Each spreads over the index, so that no
// lookup walks a long run of slots, and every request pairs.
TEST(PendingList, ThemeIdsOfOneCounterSpreadOverTheIndex) {
  const WYDTIMESTAMP at = {1000, 0};
  for (size_t offset : {0, 8, 20}) {
    for (bool highFirst : {true, false}) {
      for (uint32_t step : {1u, 0x10000u}) {
        SCOPED_TRACE(testing::Message() << "bytes " << offset << "-" << offset + 3
                                        << (highFirst ? ", high byte first" : ", low byte first")
                                        << ", step " << step);
        auto idOf = [&](uint32_t n) {
          ThemeId id = {};
          // At most 999 * 65,536 = 65,470,464, which fits in 32 bits, so the thousand ids all
          // differ.
          const uint32_t counter = n * step;
          // Bit group b is counted from the low end. At offset 20, counter 258 (0x0102) puts 1 in
          // byte 22 and 2 in byte 23 with the high byte first, and 2 in byte 20 and 1 in byte 21
          // with the low byte first.
          for (int b = 0; b < 4; ++b)
            id[offset + (highFirst ? 3 - b : b)] = static_cast<unsigned char>(counter >> (8 * b));
          return id;
        };
        PendingRequests pending;
        // Exactly as many as the list holds, so the cap pushes none out and every id can still be
        // looked up below.
        for (uint32_t n = 0; n < PendingRequests::kMostPending; ++n) pending.Add(idOf(n).data(), at, at);
        EXPECT_EQ(pending.Size(), PendingRequests::kMostPending);
        EXPECT_LE(pending.LongestProbe(), 32u);
        WYDTIMESTAMP serviceTime;
        // The response carries the time of the request, which still counts as matched. No id
        // repeats, so pairing removes nothing while the loop runs.
        for (uint32_t n = 0; n < PendingRequests::kMostPending; ++n)
          ASSERT_EQ(pending.Pair(idOf(n).data(), at, &serviceTime), Pairing::kMatched) << n;
      }
    }
  }
}

TEST_F(Intake, RequestsAgeAtTwiceTheLongestServiceTime) {
  AnchorRef* ref = Process();
  const uint32_t t0 = testNow.seconds;
  // Nothing ages before a response has been timed.
  Feed(ref, Request(1, t0 - 100));
  // Request 1 is now 110 s old, yet it survives the next request, because the maximum service time
  // is still 0.
  testNow.seconds = t0 + 10;
  Feed(ref, Request(2, t0));
  EXPECT_EQ(Pending(ref), (std::vector<uint32_t>{1, 2}));
  // 2.5 s: the maximum becomes 3, and requests more than 6 whole seconds
  // old go at the next request.
  Feed(ref, Response(2, t0 + 2, 500));
  EXPECT_EQ(ref->GetSubnode()->maxServiceTime, 3u);
  // The clock stands at t0 + 10, so this request ages out 1 (110 s old) and 2 (10 s old). Request
  // 2 had been kept after its response, being the last of its id.
  Feed(ref, Request(3, t0 + 4));
  Feed(ref, Request(4, t0 + 3, 999));
  // Request 3 is now 6 s old and request 4 is 6.001 s old: both are 6 whole seconds, which the
  // limit still allows.
  testNow = {t0 + 10, 0};
  Feed(ref, Request(5, t0 + 30));  // stamped later than now: new
  EXPECT_EQ(Pending(ref), (std::vector<uint32_t>{3, 4, 5}));
  // Request 3 is now 6.999 s old, still 6 whole seconds, while request 4 reaches exactly 7.000 s
  // and goes.
  testNow = {t0 + 10, 999};
  Feed(ref, Request(6, t0 + 10));
  EXPECT_EQ(Pending(ref), (std::vector<uint32_t>{3, 5, 6})) << "4 is 7 whole seconds old";
}

TEST_F(Intake, RecordsCountUnderTheirServiceAndFlowKeys) {
  const struct {
    const char* name;
    uint32_t perfType;
    std::string service, bs, bf;
    // The keys in the order their items are made, which the walk through the store must give back.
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
    // The same record again must raise the counts of the items that are there to 2 and add no
    // second item for a key.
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

// Many key pairs through one process's store, then the same records into a
// merged copy of it: each pair has one item, counted once for each time the
// pair is met (a flow named "Total" meets (service, "Total") twice); items
// stand in the order their pairs were first met; names longer than 132
// characters count under their first 132.
TEST_F(Intake, ManyKeyPairsEachCountUnderOneItemInTheOrderFirstMet) {
  AnchorRef* ref = Process(kPerService);
  using Key = std::pair<std::string, std::string>;
  std::vector<Key> order;
  std::map<Key, uint64_t> counts;
  // Notes one expected count of a pair. Names are cut to 132 characters before they are compared,
  // as the store does, and a pair enters the order when it is met for the first time.
  auto meet = [&](const std::string& service, const std::string& flow) {
    const Key key = {service.substr(0, 132), flow.substr(0, 132)};
    if (counts[key]++ == 0) order.push_back(key);
  };
  // A name that is empty or starts with a blank counts as not given.
  auto given = [](const std::string& name) { return !name.empty() && name[0] != ' '; };
  std::mt19937 random(31);
  std::vector<std::vector<unsigned char>> records;
  for (uint32_t n = 0; n < 600; ++n) {
    PerfFields f = Request(n, 10);
    const uint32_t s = random() % 40, flow = random() % 6;
    f.service = "Svc" + std::to_string(s);
    // Every fifth service has no business service and falls back to its own name. Services 7, 14,
    // 21 and 28 get 132 times L and a number that the cut removes, so all four count under one
    // key.
    f.bs = s % 5 == 0   ? ""
           : s % 7 == 0 ? std::string(132, 'L') + std::to_string(s)
                        : "Service" + std::to_string(s);
    // Flows 0 and 1 are not given, so the service stands for them; flow 2 makes the pair (service,
    // "Total") count twice for one record.
    f.bf = flow == 0 ? "" : flow == 1 ? " blank" : flow == 2 ? "Total" : "Flow" + std::to_string(flow);
    records.push_back(PerfBytes(f));
    ASSERT_EQ(Feed(ref, f), 1);
    const std::string service = given(f.bs) ? f.bs : f.service;
    meet("Total", "Total");
    meet(service, "Total");
    meet(service, given(f.bf) ? f.bf : service);
  }
  // Checks the order, the counts and that Find gives back the very item met in the walk, so lookup
  // and list cannot drift apart unseen. The parameter times says how often the whole set of
  // records went into the store.
  auto expect = [&](const PerfBSList& store, uint64_t times) {
    std::vector<Key> keys;
    for (auto* item = static_cast<const PerfBSItem*>(store.First()); item != nullptr;
         item = static_cast<const PerfBSItem*>(item->link.Next())) {
      keys.emplace_back(item->Service(), item->Flow());
      EXPECT_EQ(item->current.groups[kPerfRequest].count, counts[keys.back()] * times);
      EXPECT_EQ(store.Find(item->Service(), item->Flow()), item);
    }
    EXPECT_EQ(keys, order);
  };
  expect(*ref->ownPerformance, 1);
  const WYDTIMESTAMP start = {900000, 0}, zero = {0, 0};
  DataPerformance merged(&start);
  // The copy brings in every count once and the loop below adds the same records again, hence the
  // factor 2. Items made by the copy must be found again by their keys, or duplicates would
  // appear.
  merged.Copy(ref->ownPerformance);
  for (const std::vector<unsigned char>& bytes : records) {
    PerfRecord record;
    ASSERT_TRUE(record.Read(bytes.data(), bytes.size()));
    merged.UpdatePerfData(ref, record, &zero, 0);
  }
  expect(merged, 2);
}

// A store with one item whose history and current interval hold the given
// response groups.
struct Rollover {
  // The item starts at 1000. The tests read the history's start to see whether it collapsed: it
  // stays 1000 if not and moves to the last roll-over if so.
  PerfBSItem item{&kStart, "Total", "Total"};
  static constexpr WYDTIMESTAMP kStart = {1000, 0};
};

TEST(PerfHistory, TotalsBeyondThirtyTwoBitsStayExact) {
  Rollover r;
  PerfGroupData& history = r.item.history.groups[kPerfResponse];
  // The fields are the count, then total, minimum and maximum of the application size, then the
  // same three of the message size. Adding 100 to 0xFFFFFFF0 gives 4294967380, which 32 bits would
  // turn into 84.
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
  // A total 5 short of the largest 64-bit value cannot take the 100 of the current interval, so
  // the history is first reduced to one record of average size: the count becomes 1 and the
  // message total 30 / 3 = 10. The interval is then added, giving 2 and 110.
  history = {3, UINT64_MAX - 5, 7, 9, 30, 7, 9};
  // Four responses of 8000 ms in all collapse to one of 2000 ms. The current interval has no timed
  // response, so that is also the final value.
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
  // A copy taken before the roll-over, so that every field of every group can be compared at once.
  const PerfIntervalData before = r.item.history;
  const WYDTIMESTAMP now = {5000, 0};
  r.item.UpdateHistory(&now);
  EXPECT_EQ(memcmp(&r.item.history.groups, &before.groups, sizeof before.groups), 0);
  // An interval without a timed response must not replace the minimum with an empty one of its
  // own.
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
  // "A" is made before "Total", and the merged list must keep that order rather than put the
  // totals first.
  from.UpdatePerfDetail(&start, "A", "Total", request, &zero, 0);
  from.UpdatePerfDetail(&start, "Total", "Total", request, &zero, 0);
  PerfBSItem* a = from.Find("A", "Total");
  // Distinct times for each interval show which of them the merge carries over and to which field.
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
  // The merged history's last roll-over reads as the history's own start, 120, not as the 160 of
  // the current interval.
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
  // The sample must be open before the record is fed, so that the record also counts in the total
  // its StatRef shares among the processes of this server element.
  Open({.table = "TFCCNTS"});
  Feed(ref, Request(1, 10));
  testNow = {1000100, 0};
  // Folds the current interval of each store into its history and starts a new one at the clock,
  // now 1000100. The count of 1 therefore moves from current to history, in the process's own
  // store and in the shared total alike.
  element->ResetPerfCurrent();
  // Held until the end of the test body, and so released before TearDown closes the open request.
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
