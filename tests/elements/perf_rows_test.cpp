// The rows of the performance tables and of ALERTS through requests of the
// framework stand-in: the arithmetic of sizes, rates, service times and
// counts, the flow filter, intervalized samples, element-level rows; alerts
// kept up to alertsmax, counted by severity, cut into rows and shown once
// to an intervalized sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/data_performance.h"
#include "foundation/base/zeb_time.h"
#include "tables/zeb_table_agents.h"
#include "tests/elements/element_support.h"
#include "tests/elements/record_items.h"

namespace {

class PerfRows : public ElementsTest {
 protected:
  // A process of a client element, started at start.
  AnchorRef* Client(WYDTIMESTAMP start = {999940, 0}, uint32_t perfType = 0x80) {
    // The default start lies 60 s before the sample time of 1000000, which keeps the rates easy to
    // work out. With the default perfType the tests get rows per service besides the total; those
    // that pass 0x40 expect the total row alone.
    StatBEItem* element = Add("ORDERS", ZEB_CLIENT);
    AnchorRef* ref = AddEndedProcess(element, 86400, testNow);
    ref->registration.InitDtl.SMCtrl.PerfType = perfType;
    // Set before any record is fed: the rows show this time both as inittime and as the start of
    // the first interval.
    ref->registration.process.InitTime = start;
    return ref;
  }

  static void Feed(AnchorRef* ref, PerfFields fields) {
    RecordItem item(DataPerf, PerfBytes(fields));
    // A failed ASSERT_EQ leaves only this helper, not the test that called it, and it compiles
    // only in a function returning void. A return of 1 means the record was taken.
    ASSERT_EQ(ref->UpdatePerfData(item.get()), 1);
  }

  static void FeedAlert(AnchorRef* ref, uint32_t severity, uint32_t format,
                        const std::vector<unsigned char>& data, const std::string& text) {
    RecordItem item(DataError, AlertBytes(severity, format, data, text));
    ASSERT_EQ(ref->UpdateErrData(item.get()), 1);
  }

  template <class Row>
  std::vector<Row> Rows(const std::string& table, std::vector<jol::FilterText> filters = {}) {
    // Row must be the struct that belongs to the named table, since the two are given separately.
    // Each call makes a new request, so a test may call this again after further records to see
    // the changed values.
    return SampleOnce<Row>({.table = table, .filters = filters});
  }
};

// Flags 1 makes a request and 2 a response; with flags 0 the kind decides, 5 for a transmitted and
// 4 for a received datagram. Service and flow are fixed, so all messages built here add up under
// the same key unless a test changes bs or bf.
PerfFields Message(uint32_t flags, uint32_t size, uint32_t appl = 0, uint32_t kind = 0) {
  PerfFields f;
  f.flags = flags;
  f.size = size;
  f.appl = appl;
  f.kind = kind;
  f.bs = "Quote";
  f.bf = "QuoteFlow";
  return f;
}

TEST_F(PerfRows, SizesAreScaledAveragedAndPerKind) {
  AnchorRef* ref = Client();
  // The application sizes are 50, 51 and 52, so that APMSGSZ cannot pass by showing the message
  // sizes.
  for (uint32_t size : {100, 101, 102}) Feed(ref, Message(1, size, size - 50));
  for (uint32_t size : {1, 1, 2}) Feed(ref, Message(0, size, 0, 5));  // transmitted datagrams
  Feed(ref, Message(0, 1500, 1200, 4));                                // a received datagram
  auto rows = Rows<zeb_msgsize_data_t>("MSGSIZE");
  // Without a flow filter: the total and one row per service.
  ASSERT_EQ(rows.size(), 2u);
  const zeb_msgsize_data_t& total = rows[0];
  EXPECT_EQ(TEXT(total.busservc), "Total");
  EXPECT_EQ(TEXT(total.busflow), "Total");
  EXPECT_EQ(TEXT(rows[1].busservc), "Quote");
  EXPECT_EQ(TEXT(total.originnode), "ORDERS0001:sunbox:EB");
  EXPECT_EQ(TEXT(total.node), "NODE1");
  EXPECT_EQ(TEXT(total.startbusem), ".ORDERS");
  // 999940 s after the epoch is 12 January 1970, 13:45:40: after the leading 0 come 70, 01, 12,
  // 13, 45, 40 and three digits of milliseconds.
  EXPECT_EQ(std::string(total.inittime, 16), "0700112134540000");  // 999940 s
  // Despite the column's prefix this is the size of the last message, not a sum: 100, 101 and 102
  // show 102, not 303.
  EXPECT_EQ(total.totreqmsiz, 102);
  EXPECT_EQ(total.totdtmsiz, 2);
  EXPECT_EQ(total.totdrmsiz, 1500);
  EXPECT_EQ(total.totrspmsiz, 0);
  // Average, minimum and maximum are in hundredths, unlike the last size: 303 x 100 / 3 = 10100.
  EXPECT_EQ(std::vector<int32_t>({total.avgreqmsiz, total.minreqmsiz, total.maxreqmsiz}),
            std::vector<int32_t>({10100, 10000, 10200}));
  // The average is cut, not rounded: (1 + 1 + 2) x 100 / 3 = 133.3 shows as 133.
  EXPECT_EQ(std::vector<int32_t>({total.avgdtmsgsz, total.mindtmsgsz, total.maxdtmsgsz}),
            std::vector<int32_t>({133, 100, 200}));
  EXPECT_EQ(std::vector<int32_t>({total.avgrspmsiz, total.minrspmsiz, total.maxrspmsiz}),
            std::vector<int32_t>({0, 0, 0}))
      << "a kind without messages shows 0, not the empty minimum";
  EXPECT_EQ(std::string(total.intstime, 16), "0700112134540000");
  EXPECT_EQ(std::string(total.intetime, 16), "0700112134640000");  // the sample: 1000000 s
  // The history holds nothing yet.
  EXPECT_EQ(total.havgreqmsz, 0);

  auto appl = Rows<zeb_apmsgsz_data_t>("APMSGSZ");
  ASSERT_EQ(appl.size(), 2u);
  EXPECT_EQ(appl[0].reqmsgsize, 52);
  EXPECT_EQ(appl[0].drmsgsize, 1200);
  EXPECT_EQ(std::vector<int32_t>({appl[0].avgaprqmsz, appl[0].minaprqmsz, appl[0].maxaprqmsz}),
            std::vector<int32_t>({5100, 5000, 5200}));
  EXPECT_EQ(appl[0].avgapdrmsz, 120000);
  EXPECT_EQ(TEXT(appl[0].busflow), "Total");
}

TEST_F(PerfRows, TheFlowFilterSelectsKeys) {
  AnchorRef* ref = Client();
  Feed(ref, Message(1, 10));
  PerfFields upper = Message(1, 10);
  upper.bs = "Order";
  upper.bf = "TOTAL";  // a flow named as the totals are, in another case
  Feed(ref, upper);
  // The store selects flows ignoring case; a row's busflow holds the flow as
  // the filter names it, and so passes the framework's exact test of it.
  const struct {
    // A null flow sends no filter, and then the rows are those whose flow reads Total in any case.
    // The flow TOTAL therefore gets a row beside its service's total, while QuoteFlow appears only
    // when it is asked for.
    const char* flow;
    std::vector<std::string> keys;
  } cases[] = {
      {nullptr, {"Total/Total", "Quote/Total", "Order/Total", "Order/TOTAL"}},
      {"Total", {"Total/Total", "Quote/Total", "Order/Total", "Order/Total"}},
      {"total", {"Total/total", "Quote/total", "Order/total", "Order/total"}},
      {"QuoteFlow", {"Quote/QuoteFlow"}},
      {"QUOTEFLOW", {"Quote/QUOTEFLOW"}},
      {"OtherFlow", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow != nullptr ? c.flow : "no filter");
    std::vector<jol::FilterText> filters;
    if (c.flow != nullptr) filters.push_back({"BUSFLOW", "==", c.flow});
    std::vector<std::string> keys;
    for (const auto& row : Rows<zeb_tfccnts_data_t>("TFCCNTS", filters))
      keys.push_back(TEXT(row.busservc) + "/" + TEXT(row.busflow));
    // The order counts too: the overall total first, then the services as they were first fed.
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(PerfRows, RatesCountTheWholeElapsedTime) {
  const struct {
    const char* name;
    // Seconds and milliseconds: {999939, 1} is 60.999 s before the sample.
    WYDTIMESTAMP start;  // of the process and its items; the sample is at 1000000
    uint32_t requests, responses;
    // Rates are messages per second in hundredths, cut to whole numbers: 600 x 100 / 60.999 =
    // 983.6 gives 983, where whole seconds alone would give 1000 or 983 by chance of rounding the
    // interval. Requests and responses both enter msgrate, so 6 messages in 0.5 s give 1200.
    int32_t msgrate, initrate, comprate;
  } cases[] = {
      {"600 requests in 60 s", {999940, 0}, 600, 0, 1000, 1000, 0},
      {"over 60.999 s", {999939, 1}, 600, 0, 983, 983, 0},
      {"5 requests and 1 response in half a second", {999999, 500}, 5, 1, 1200, 1000, 200},
      {"a zero interval", {1000000, 0}, 3, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, because Add would otherwise find the ORDERS element of the case
    // before, with its process and counts.
    elements_ = std::make_unique<StatBEList>();
    AnchorRef* ref = Client(c.start, 0x40);
    for (uint32_t i = 0; i < c.requests; ++i) Feed(ref, Message(1, 10));
    for (uint32_t i = 0; i < c.responses; ++i) Feed(ref, Message(2, 10));
    auto rows = Rows<zeb_msgrate_data_t>("MSGRATE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgrate, c.msgrate);
    EXPECT_EQ(rows[0].initrate, c.initrate);
    EXPECT_EQ(rows[0].comprate, c.comprate);
    EXPECT_EQ(rows[0].abortrate, 0);
    EXPECT_EQ(rows[0].hmsgrate, 0) << "nothing folded into the history yet";
  }
}

TEST_F(PerfRows, ServiceTimesInHundredths) {
  AnchorRef* ref = Client();
  const uint32_t t = 999990;
  // Three timed responses of 1.995, 1.994 and 6.016 s: 10.005 s in all.
  const struct {
    uint32_t theme, ms;
  } pairs[] = {{1, 1995}, {2, 1994}, {3, 6016}};
  for (const auto& p : pairs) {
    PerfFields request = Message(1, 10);
    // The theme ties a response to its request. Each pair has its own, and the response, being a
    // copy, keeps both the theme and the first time from which the service time is measured.
    request.theme = p.theme;
    request.firstTime = request.lastTime = {t, 0};
    Feed(ref, request);
    PerfFields response = request;
    response.flags = 2;
    // Milliseconds are carried into seconds: 6016 becomes 6 s and 16 ms.
    response.lastTime = {t + p.ms / 1000, p.ms % 1000};
    Feed(ref, response);
  }
  auto rows = Rows<zeb_svctime_data_t>("SVCTIME");
  ASSERT_FALSE(rows.empty());
  const zeb_svctime_data_t& row = rows[0];
  // The last, least and greatest times are rounded to hundredths, 6.016 s to 602 and 1.994 s to
  // 199, but the average is cut: 10.005 s / 3 = 3.335 s gives 333.
  EXPECT_EQ(row.servcetime, 602);
  EXPECT_EQ(row.avgsvctime, 333);
  EXPECT_EQ(row.minsvctime, 199);
  EXPECT_EQ(row.maxsvctime, 602);
  EXPECT_EQ(std::vector<int32_t>({row.notsvctime, row.avgnostime, row.minnostime, row.maxnostime}),
            std::vector<int32_t>({0, 0, 0, 0}));
  // An unpaired response: no last time, the statistics stay.
  Feed(ref, Message(2, 10));
  rows = Rows<zeb_svctime_data_t>("SVCTIME");
  EXPECT_EQ(rows[0].servcetime, 0);
  EXPECT_EQ(rows[0].avgsvctime, 333);
  // A single time of 1.995 s shows as 200.
  PerfBSItem* total = ref->ownPerformance->Find("Total", "Total");
  // Written straight into the store: one response, 1995 ms in sum, with 1 s 995 ms as both least
  // and greatest. The half hundredth separates the two rules, 199 for the cut average and 200 for
  // the rounded extremes.
  total->current.responses = {1, 1995, {1, 995}, {1, 995}};
  rows = Rows<zeb_svctime_data_t>("SVCTIME");
  EXPECT_EQ(std::vector<int32_t>({rows[0].avgsvctime, rows[0].minsvctime, rows[0].maxsvctime}),
            std::vector<int32_t>({199, 200, 200}));
}

TEST_F(PerfRows, CountsAtAndAboveTwoToTheThirtyFirstStayPositive) {
  AnchorRef* ref = Client({999940, 0}, 0x40);
  // One record has to be fed first, so that the total item exists for Find; its counts are then
  // overwritten.
  Feed(ref, Message(1, 10));
  PerfBSItem* total = ref->ownPerformance->Find("Total", "Total");
  total->current.groups[kPerfRequest].count = 2147483647;
  total->current.groups[kPerfResponse].count = 2147483648u;
  // The low 32 bits of this count are 1, so a conversion without a limit would show a small,
  // believable number. The row has to stop at INT32_MAX instead.
  total->current.groups[kPerfNotification].count = (uint64_t{1} << 32) + 1;
  // Put in a group whose current count is 0, so that the row shows current and history are read
  // separately.
  total->history.groups[kPerfDatagramIn].count = 3;
  auto rows = Rows<zeb_tfccnts_data_t>("TFCCNTS");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reqcount, INT32_MAX);
  EXPECT_EQ(rows[0].rspcount, INT32_MAX);
  EXPECT_EQ(rows[0].notcount, INT32_MAX) << "never wrapped to 1";
  EXPECT_EQ(rows[0].drcount, 0);
  EXPECT_EQ(rows[0].hdrcount, 3);
  // The rates of such counts: (2^31 - 1 + 2^31 + 2^32 + 1) x 100 / 60 s.
  auto rates = Rows<zeb_msgrate_data_t>("MSGRATE");
  // The sum is 2^33, and 2^33 x 100 / 60 is about 14.3 thousand million, past the column's range;
  // the responses alone give about 3.6 thousand million, so both rates stop at the limit.
  EXPECT_EQ(rates[0].msgrate, INT32_MAX);
  EXPECT_EQ(rates[0].comprate, INT32_MAX);
  total->current.groups[kPerfRequest].count = 6000000000ull;
  // Moving the interval's start, not the process's, changes the elapsed time to a day. The product
  // 6e11 needs 64 bits although the resulting rate fits the column.
  total->current.start = {1000000 - 86400, 0};
  rates = Rows<zeb_msgrate_data_t>("MSGRATE");
  EXPECT_EQ(rates[0].initrate, 6944444);  // 6e11 / 86400
}

TEST_F(PerfRows, AnIntervalizedSampleReportsEachIntervalOnce) {
  AnchorRef* ref = Client({999940, 0}, 0x40);
  // The request stays open and is sampled repeatedly by its id; its intervals are its own and do
  // not disturb what other requests read.
  const int id = Open({.table = "TFCCNTS", .interval = 30});
  for (int i = 0; i < 3; ++i) Feed(ref, Message(1, 10));
  Feed(ref, Message(2, 10));
  auto rows = Sample<zeb_tfccnts_data_t>(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reqcount, 3);
  EXPECT_EQ(rows[0].hreqcount, 3) << "the history includes the reported interval";
  EXPECT_EQ(rows[0].rspcount, 1);
  testNow = {1000030, 0};
  Feed(ref, Message(1, 10));
  rows = Sample<zeb_tfccnts_data_t>(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reqcount, 1);
  EXPECT_EQ(rows[0].rspcount, 0);
  EXPECT_EQ(rows[0].hreqcount, 4);
  EXPECT_EQ(std::string(rows[0].intstime, 16), "0700112134640000") << "the first sample";
  // The process's own store, which interactive requests read, is untouched.
  auto interactive = Rows<zeb_tfccnts_data_t>("TFCCNTS");
  EXPECT_EQ(interactive[0].reqcount, 4);
  EXPECT_EQ(interactive[0].hreqcount, 0);
  // A row the request's filter refuses still closes the interval.
  const int filtered = Open({.table = "TFCCNTS", .filters = {{"REQCOUNT", "<", "2"}},
                             .interval = 30});
  // Two requests fail the test REQCOUNT < 2, so the sample is empty. Had the refused row left its
  // interval open, the next sample would count 3 and be refused again; it counts 1.
  Feed(ref, Message(1, 10));
  Feed(ref, Message(1, 10));
  EXPECT_TRUE(Sample<zeb_tfccnts_data_t>(filtered).empty());
  testNow = {1000060, 0};
  Feed(ref, Message(1, 10));
  rows = Sample<zeb_tfccnts_data_t>(filtered);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reqcount, 1);
  EXPECT_EQ(std::string(rows[0].intstime, 16), "0700112134710000") << "the refused sample";
}

TEST_F(PerfRows, ElementRowsShowTheNodeSettingAndNoStartTime) {
  setenv("WYDNODENAME", "EXAMPLENODE", 1);
  StatBEItem* element = Add("QUOTES");
  // The blank matters: startgroup shows the whole text, while startbusem takes only the part
  // before the blank, then a dot and the element's name. An empty group leaves just the dot, as in
  // .ORDERS.
  snprintf(element->startGroup, sizeof element->startGroup, "EAST SIDE");
  AnchorRef* ref = AddEndedProcess(element, 86400, testNow);
  ref->registration.InitDtl.SMCtrl.PerfType = 0x40;
  // Element rows come from an online element.
  element->online = 1;
  const int id = Open({.table = "MSGSIZE"});
  Feed(ref, Message(1, 10));
  auto rows = Sample<zeb_msgsize_data_t>(id);
  // Set back before the first assertion that can end the test, so the element is offline again on
  // either way out.
  element->online = 0;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TEXT(rows[0].node), "EXAMPLENODE");
  EXPECT_EQ(std::string(rows[0].inittime, 16), std::string(16, ' '));
  EXPECT_EQ(TEXT(rows[0].startgroup), "EAST SIDE");
  EXPECT_EQ(TEXT(rows[0].startbusem), "EAST.QUOTES");
  EXPECT_EQ(rows[0].totreqmsiz, 10);
  unsetenv("WYDNODENAME");
}

// Consecutive values make every position in a dump recognisable: 30 bytes run from 0x10 to 0x2D.
std::vector<unsigned char> Bytes(size_t n, unsigned char first = 0x10) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

TEST_F(PerfRows, AlertsAreKeptUpToAlertsmaxAndCountedBySeverity) {
  AnchorRef* ref = Client();
  ref->alertsmax = 10;
  for (int i = 0; i < 10; ++i) FeedAlert(ref, 1, 0, {}, "alert " + std::to_string(i));
  // An alert of severity s is counted at index s + 1, and index 0 is for alerts without severity.
  EXPECT_EQ(ref->ownAlerts.counters[2], 10u);
  FeedAlert(ref, 3, 0, {}, "eleventh");
  FeedAlert(ref, 7, 0, {}, "no counter");
  // Format 0x2 marks the severity as absent, so the 2 passed here is ignored and the alert is
  // counted at index 0.
  FeedAlert(ref, 2, 0x2, {}, "without severity");
  EXPECT_EQ(ref->ownAlerts.NumItems(), 10u);
  // Thirteen alerts were fed and ten kept: alerts 0 to 2 dropped out and were taken off their
  // counter, leaving 7. The counters add up to 9 because the alert of severity 7 is kept but not
  // counted.
  EXPECT_EQ(std::vector<uint32_t>(ref->ownAlerts.counters, ref->ownAlerts.counters + 5),
            std::vector<uint32_t>({1, 0, 7, 0, 1}));
  auto rows = Rows<zeb_alerts_data_t>("ALERTS");
  ASSERT_EQ(rows.size(), 10u);
  // Rows run from the newest alert to the oldest.
  EXPECT_EQ(TEXT(rows[0].message), "without severity");
  EXPECT_EQ(rows[0].entrysev, 0);
  EXPECT_EQ(rows[1].entrysev, 8);
  EXPECT_EQ(TEXT(rows[2].message), "eleventh");
  EXPECT_EQ(rows[2].entrysev, 4);
  EXPECT_EQ(TEXT(rows[9].message), "alert 3");
  EXPECT_EQ(TEXT(rows[0].name), "");
  EXPECT_EQ(TEXT(rows[0].node), "NODE1");
  EXPECT_EQ(std::string(rows[0].alerttime, 16), "0700112134640000");
  // The INSTANCES row shows the highest severity kept.
  auto instances = Rows<zeb_instances_data_t>("INSTANCES");
  ASSERT_EQ(instances.size(), 1u);
  // The level is one above the highest counter in use: severity 3 sits at index 4 and gives 5. The
  // uncounted severity 7 does not raise it.
  EXPECT_EQ(instances[0].alertlevel, 5);
  EXPECT_EQ(instances[0].alertavail, 1);
}

TEST_F(PerfRows, AlertsAreCutIntoRows) {
  const struct {
    const char* name;
    uint32_t format;
    std::vector<unsigned char> data;
    std::string text;
    std::vector<std::string> messages, dumps;
    // 1 on a row that is followed by another of the same alert, 0 on its last row.
    std::vector<int32_t> cont;
  } cases[] = {
      {"100 characters of text", 0, {}, std::string(100, 't'),
       {std::string(48, 't'), std::string(48, 't'), "tttt"}, {"", "", ""}, {1, 1, 0}},
      {"30 bytes in hexadecimal and 10 characters", 0x4, Bytes(30), "0123456789",
       {"0123456789", ""},
       {"101112131415161718191A1B1C1D1E1F2021222324252627", "28292A2B2C2D"}, {1, 0}},
      {"neither text nor data", 0, {}, "", {""}, {""}, {0}},
      {"raw data with a NUL at its sixth byte", 0,
       {'a', 'b', 'c', 'd', 'e', 0, 'g'}, "", {""}, {"abcde"}, {0}},
  };
  // A row holds 48 characters of text and 48 of dump, which is 24 bytes in hexadecimal, so 30
  // bytes split into 24 and 6. Text and data are cut side by side, the longer one sets the number
  // of rows, and an alert with neither still gets one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elements_ = std::make_unique<StatBEList>();
    AnchorRef* ref = Client();
    ref->alertsmax = 10;
    FeedAlert(ref, 0, c.format, c.data, c.text);
    std::vector<std::string> messages, dumps;
    std::vector<int32_t> cont;
    for (const auto& row : Rows<zeb_alerts_data_t>("ALERTS")) {
      messages.push_back(TEXT(row.message));
      dumps.push_back(TEXT(row.dump));
      cont.push_back(row.cont);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(dumps, c.dumps);
    EXPECT_EQ(cont, c.cont);
  }
}

TEST_F(PerfRows, AnAlertRecordReachingPastItsEndIsDropped) {
  AnchorRef* ref = Client();
  ref->alertsmax = 10;
  std::vector<unsigned char> longData = AlertBytes(1, 0, Bytes(10), "text");
  // The 32-bit data length is at offset 32 and the data follows it. 15 covers the 10 data bytes,
  // the 4 characters of text and its NUL, so the text would begin just past the record.
  PutU32(longData, 32, 15);  // the data reaches the end: no room for the text's NUL
  std::vector<unsigned char> unterminated = AlertBytes(1, 0, Bytes(10), "text");
  unterminated.back() = 'x';
  std::vector<unsigned char> huge = AlertBytes(1, 0, {}, "");
  // Added to an offset in 32 bits this length would wrap round to a small number and seem to fit.
  PutU32(huge, 32, 0xFFFFFFFF);
  // The 35 zero bytes end one byte short of a complete length field, which takes bytes 32 to 35.
  for (const auto& bytes : {longData, unterminated, huge, std::vector<unsigned char>(35, 0)}) {
    RecordItem item(DataError, bytes);
    EXPECT_EQ(ref->UpdateErrData(item.get()), 0);
  }
  EXPECT_TRUE(ref->ownAlerts.IsEmpty());
}

TEST_F(PerfRows, AnIntervalizedAlertsSampleShowsEachAlertOnce) {
  AnchorRef* ref = Client();
  ref->alertsmax = 10;
  const int id = Open({.table = "ALERTS", .situation = "ALERT_SITUATION"});
  FeedAlert(ref, 1, 0, {}, "first");
  FeedAlert(ref, 2, 0, {}, "second");
  auto rows = Sample<zeb_alerts_data_t>(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(TEXT(rows[0].message), "second");
  // Nothing was fed since the last sample, so there are no rows at all, rather than the same two
  // again.
  EXPECT_TRUE(Sample<zeb_alerts_data_t>(id).empty());
  FeedAlert(ref, 1, 0, {}, "third");
  rows = Sample<zeb_alerts_data_t>(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TEXT(rows[0].message), "third");
  // The process's own list keeps all three.
  EXPECT_EQ(ref->ownAlerts.NumItems(), 3u);
  // An interactive request reads the process's own list, which the samples above did not use up.
  EXPECT_EQ(Rows<zeb_alerts_data_t>("ALERTS").size(), 3u);
}

}  // namespace
