// The agents of the thirteen tables, registered and driven through the
// framework stand-in in this process: the sample kind each binds with, the
// LEVEL filter of ETECOMPD and INFLIGHT, repeated samples of one request, a
// binding refused and tried again, the INFO question and rows pushed to the
// live requests of a table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/zeb_text.h"
#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "tables/zeb_table_agents.h"
#include "tables/zeb_tables.h"
#include "tables/zeb_zoom.h"
#include "tests/tables/table_expectations.h"

namespace {

using jol::FilterText;
using jol::RequestSpec;
using jol::RowSet;

// What the sampling contexts of the agents were asked, in order.
struct Journal {
  // Guards events alone. The other members are plain data that a test sets before it samples or
  // reads once the sample has returned.
  std::mutex mutex;
  std::vector<std::string> events;  // "bind K", "data", "reset", "gone"
  // Overwritten at each binding, so a test has to read it before another request binds.
  int filtersSeen = 0;              // by the last binding
  bool refuse = false;              // bindings fail
  std::function<void(qnuvo*, SampleValues)> produce;

  void Note(const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(event);
  }
  // Hands over the calls noted since the last Take and leaves the list empty, so a test can check
  // one phase at a time. SetUp uses it to drop what an earlier test left behind.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::move(events);
  }
};

// The sample factory takes no arguments, so the contexts it makes can reach the test's settings
// only through this one shared object.
Journal& TheJournal() {
  static Journal journal;
  return journal;
}

// A sampling context that notes its calls and has the journal's producer
// make the rows.
class FakeSample : public zeb_Sample {
 public:
  // Noting the destructor lets a test see that the context is released, and that the reset comes
  // before it.
  ~FakeSample() override { TheJournal().Note("gone"); }
  void setSubnodes(qnuvo* request, SampleValues kind) override {
    Journal& journal = TheJournal();
    request_ = request;
    kind_ = kind;
    // GetFilterInfo steps through the filters and returns nonzero after the last one. The count
    // thus moves the request's position to the end, and ResetFilterIndex puts it back so that a
    // later reader starts at the first filter again.
    FLT1_FILTERINFO* filter;
    int filters = 0;
    while (request->GetFilterInfo(&filter) == 0) ++filters;
    request->ResetFilterIndex();
    journal.filtersSeen = filters;
    journal.Note("bind " + std::to_string(kind));
    // A count of -1 is how a refused binding shows itself, since setSubnodes returns nothing. Zero
    // means bound with no subnodes yet, and the agent does go on to ask for data in that case.
    count_ = journal.refuse ? -1 : 0;
  }
  int getSubnodeData() override {
    TheJournal().Note("data");
    // The producer runs inside this call, on the request and kind kept by the binding, so its rows
    // are in the request before the sample ends. Without a producer the sample succeeds with no
    // rows.
    if (TheJournal().produce) TheJournal().produce(request_, kind_);
    return 1;
  }
  void resetSubnodes() override {
    TheJournal().Note("reset");
    // Back to the value a context has before its first binding.
    count_ = -1;
  }
  int SubnodeCount() const override { return count_; }

 private:
  qnuvo* request_ = nullptr;
  SampleValues kind_ = SampleMsgSize;
  int count_ = -1;
};

std::unique_ptr<zeb_Sample> NewFakeSample() { return std::make_unique<FakeSample>(); }

// The directory client's business-flow and business-service names.
class FakeFlowNames : public zeb_FlowNames {
 public:
  // Only the response is written here. The caller's row is used again for each name, so AddData
  // must be done with its contents before the next turn. The tests read three different names
  // back, which shows that it is.
  void ListBFNames(zeb_info_agent* agent, zeb_info_data_t* row) override {
    for (const std::string& name : names) {
      CopyAndPad(row->response, name.c_str(), sizeof row->response, sizeof row->response);
      agent->AddData(row, 1);
    }
  }
  std::vector<std::string> names;
};

// Registered by address in SetUpTestSuite, so it has to outlive the requests of the tests. SetUp
// empties its names for each test.
FakeFlowNames flowNames;

// Gives a fixed-width column without its trailing blanks. A field of blanks alone makes
// find_last_not_of return npos, and npos + 1 wraps to 0, which gives an empty string. For "A1"
// followed by blanks the last position is 1 and the length 2.
std::string Field(const char* field, size_t size) {
  std::string text(field, size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

template <class Row>
std::vector<Row> RowsOf(const RowSet& set) {
  // The bytes are copied as whole rows below, so the row size the framework reports has to equal
  // the struct's size.
  EXPECT_EQ(set.row_size, static_cast<int>(sizeof(Row)));
  std::vector<Row> rows(static_cast<size_t>(set.count));
  if (set.count > 0) memcpy(rows.data(), set.bytes.data(), rows.size() * sizeof(Row));
  return rows;
}

// What an ETECOMPD or INFLIGHT producer does with the agent's LEVEL filter:
// notes it and offers one row with the zoom columns it gives.
template <class Agent, class Row>
void ProduceZoomRow(qnuvo* request, int* level, int* levelOper) {
  // The cast is valid only if Agent is the class that serves the request's table. The caller
  // ensures this by choosing the template arguments from the sample kind.
  auto* agent = static_cast<Agent*>(request);
  *level = agent->level;
  *levelOper = agent->levelOper;
  Row row;
  memset(&row, ' ', sizeof row);
  zeb_SetZoomColumns(&row, agent->level, agent->levelOper, "EU:FR:PARIS");
  // The row is tested here against the request's filters, so a zoom level that fails one of them
  // is never offered.
  if (agent->IsRowException(&row)) agent->AddData(&row, 1);
}

class AgentsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The factory and the flow names go in before the tables are registered, so that no request
    // can reach an agent that lacks them. An init function returns 0 on success.
    zeb_SetSampleFactory(NewFakeSample);
    zeb_SetFlowNames(&flowNames);
    for (unsigned (*init)() : kZebTableInits) ASSERT_EQ(init(), 0u);
    // The framework learns each table's columns from one object of its own.
    for (const ExpectedTable& expected : kExpectedTables) {
      jol::TableInfo info;
      ASSERT_TRUE(jol::DescribeTable(jol::FindTable(expected.table), &info).ok());
    }
  }

  void SetUp() override {
    TheJournal().Take();
    TheJournal().refuse = false;
    // A producer may hold references to the locals of the test that set it, so it must not survive
    // into the next test.
    TheJournal().produce = nullptr;
    flowNames.names.clear();
  }

  int Open(const RequestSpec& spec) {
    int id = 0;
    jol::Status status = jol::OpenRequest(spec, &id);
    EXPECT_TRUE(status.ok()) << status.message();
    return id;
  }

  // Takes one sample and reads the rows back, checking that the count the sample reports is the
  // count the request holds. The request stays open, so a test can call this repeatedly on one id.
  RowSet Sample(int id) {
    int count = 0;
    jol::Status status = jol::SampleRequest(id, &count);
    EXPECT_TRUE(status.ok()) << status.message();
    jol::TableInfo table;
    RowSet rows;
    EXPECT_TRUE(jol::ReadRows(id, &table, &rows).ok());
    EXPECT_EQ(rows.count, count);
    return rows;
  }

  // Opens a request, samples it once, closes it and returns its rows.
  RowSet SampleOnce(const RequestSpec& spec) {
    int id = Open(spec);
    RowSet rows = Sample(id);
    EXPECT_TRUE(jol::CloseRequest(id).ok());
    return rows;
  }
};

TEST_F(AgentsTest, EachSampledAgentBindsWithItsTablesKind) {
  for (const ExpectedTable& expected : kExpectedTables) {
    SCOPED_TRACE(expected.table);
    RowSet rows = SampleOnce(RequestSpec{.table = expected.table});
    EXPECT_EQ(rows.count, 0);
    std::vector<std::string> calls;
    // A negative kind marks a table that takes no samples. The expected list then stays empty,
    // without even "gone", so no context may have been created for it.
    if (expected.sampleKind >= 0)
      calls = {"bind " + std::to_string(expected.sampleKind), "data", "reset", "gone"};
    EXPECT_EQ(TheJournal().Take(), calls);
  }
}

TEST_F(AgentsTest, EtecompdAndInflightKeepTheLevelFilter) {
  struct Case {
    const char* what;
    std::vector<FilterText> filters;
    int level, levelOper;
    int rowLevel;  // -1: the row does not pass the request's filters
  };
  // The filter values reach the agent as a level and an operator code: "==" gives 1, "<" gives 5
  // and ">" gives 6, and no LEVEL filter gives level 1 with operator 1. The last LEVEL filter
  // wins, in either letter case, yet the row must pass them all. "LEVEL above 2" yields a row of
  // level 3, which passes. A row made for "< 5" fails the earlier "== 3".
  const Case cases[] = {
      {"no LEVEL filter", {}, 1, 1, 1},
      {"LEVEL 3, then 5", {{"LEVEL", "==", "3"}, {"level", "<", "5"}}, 5, 5, -1},
      {"LEVEL above 2", {{"LEVEL", ">", "2"}}, 2, 6, 3},
      {"LEVEL below 1", {{"LEVEL", "<", "1"}, {"NODE", "==", "N1"}}, 1, 5, -1},
  };
  int level = 0, levelOper = 0;
  TheJournal().produce = [&](qnuvo* request, SampleValues kind) {
    if (kind == SampleEteCompD) {
      ProduceZoomRow<zeb_etecompd_agent, zeb_etecompd_data_t>(request, &level, &levelOper);
    } else {
      ProduceZoomRow<zeb_inflight_agent, zeb_inflight_data_t>(request, &level, &levelOper);
    }
  };
  for (const char* table : {"ETECOMPD", "INFLIGHT"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(table) + ": " + c.what);
      RowSet rows = SampleOnce(RequestSpec{.table = table, .filters = c.filters});
      EXPECT_EQ(level, c.level);
      EXPECT_EQ(levelOper, c.levelOper);
      EXPECT_EQ(TheJournal().filtersSeen, static_cast<int>(c.filters.size()));
      ASSERT_EQ(rows.count, c.rowLevel < 0 ? 0 : 1);
      if (c.rowLevel < 0) continue;
      int32_t rowLevel;
      // The two tables have different row types, so LEVEL is read by its byte offset, 1608 in
      // ETECOMPD and 1600 in INFLIGHT. The copy avoids reading an integer through a pointer into a
      // byte buffer.
      memcpy(&rowLevel, rows.bytes.data() + (std::string(table) == "ETECOMPD" ? 1608 : 1600),
             sizeof rowLevel);
      EXPECT_EQ(rowLevel, c.rowLevel);
    }
  }
}

TEST_F(AgentsTest, AnIntervalizedRequestSamplesOnOneBinding) {
  int samples = 0;
  TheJournal().produce = [&](qnuvo* request, SampleValues kind) {
    ASSERT_EQ(kind, SampleMsgSize);
    auto* agent = static_cast<zeb_msgsize_agent*>(request);
    zeb_msgsize_data_t row;
    memset(&row, ' ', sizeof row);
    // Numbering the samples lets the test see that the second read holds the new row alone, not
    // both rows.
    row.totreqmsiz = ++samples;
    agent->AddData(&row, 1);
  };
  int id = Open(RequestSpec{.table = "MSGSIZE", .interval = 60});
  for (int expected = 1; expected <= 2; ++expected) {
    std::vector<zeb_msgsize_data_t> rows = RowsOf<zeb_msgsize_data_t>(Sample(id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].totreqmsiz, expected);
  }
  EXPECT_TRUE(jol::CloseRequest(id).ok());
  // Two samples give two "data" calls between one binding and one reset, so the context stays
  // bound until the request closes.
  EXPECT_EQ(TheJournal().Take(),
            (std::vector<std::string>{"bind 0", "data", "data", "reset", "gone"}));
}

TEST_F(AgentsTest, ARefusedBindingIsTriedAgainAtEachSample) {
  TheJournal().refuse = true;
  TheJournal().produce = [](qnuvo* request, SampleValues) {
    zeb_alerts_data_t row;
    memset(&row, ' ', sizeof row);
    static_cast<zeb_alerts_agent*>(request)->AddData(&row, 1);
  };
  int id = Open(RequestSpec{.table = "ALERTS"});
  EXPECT_EQ(Sample(id).count, 0);
  // Opening and sampling together account for two attempts. The producer was never reached, as
  // "data" is missing, and without a "gone" between the attempts the same context is bound again.
  EXPECT_EQ(TheJournal().Take(), (std::vector<std::string>{"bind 9", "bind 9"}));
  TheJournal().refuse = false;
  EXPECT_EQ(Sample(id).count, 1);
  EXPECT_TRUE(jol::CloseRequest(id).ok());
  EXPECT_EQ(TheJournal().Take(), (std::vector<std::string>{"bind 9", "data", "reset", "gone"}));
}

TEST_F(AgentsTest, InfoAnswersTheBusinessFlowQuestion) {
  // 12 letters, 243 blanks and the X make 256. Cut to 255 characters the X is lost, and what
  // remains equals the question once its trailing blanks are ignored.
  const std::string padded = "BusinessFlow" + std::string(243, ' ') + "X";  // 256 characters
  struct Case {
    const char* what;
    std::vector<FilterText> filters;
    std::vector<std::string> names;
    std::vector<std::string> responses;
    std::string request;  // as the rows show it
  };
  const std::vector<std::string> names = {"FLOW1", "SVC2", "FLOW3"};
  // An answer needs the operator "?" or "ASK" and the whole question, compared without regard to
  // case. The request column repeats the asker's own spelling. With several questions the last
  // decides, and a filter on RESPONSE is then applied to each name, so SVC2 alone passes out of
  // three.
  const Case cases[] = {
      {"the question", {{"REQUEST", "?", "BusinessFlow"}}, names, names, "BusinessFlow"},
      {"in any case", {{"REQUEST", "ASK", "bUSINESSfLOW"}}, names, names, "bUSINESSfLOW"},
      {"trailing blanks", {{"REQUEST", "?", "BusinessFlow  "}}, names, names, "BusinessFlow"},
      {"the first 255 characters", {{"REQUEST", "?", padded}}, names, names, "BusinessFlow"},
      {"another operator", {{"REQUEST", "==", "BusinessFlow"}}, names, {}, ""},
      {"another question", {{"REQUEST", "?", "Business"}}, names, {}, ""},
      {"the last question counts",
       {{"REQUEST", "?", "Other"}, {"REQUEST", "?", "BusinessFlow"}}, names, names, "BusinessFlow"},
      {"the last question counts, again",
       {{"REQUEST", "?", "BusinessFlow"}, {"REQUEST", "?", "Other"}}, names, {}, ""},
      {"no question", {}, names, {}, ""},
      {"no names", {{"REQUEST", "?", "BusinessFlow"}}, {}, {}, ""},
      {"a situation on the response",
       {{"REQUEST", "?", "BusinessFlow"}, {"RESPONSE", "==", "SVC2"}}, names, {"SVC2"},
       "BusinessFlow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flowNames.names = c.names;
    std::vector<zeb_info_data_t> rows =
        RowsOf<zeb_info_data_t>(SampleOnce(RequestSpec{.table = "INFO", .filters = c.filters}));
    ASSERT_EQ(rows.size(), c.responses.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(Field(rows[i].response, sizeof rows[i].response), c.responses[i]);
      EXPECT_EQ(Field(rows[i].request, sizeof rows[i].request), c.request);
      EXPECT_EQ(Field(rows[i].originnode, sizeof rows[i].originnode), UVO_GetOriginnode());
    }
  }
  // The answers come from the flow names, so no sampling context may have been made.
  EXPECT_TRUE(TheJournal().Take().empty());
}

TEST_F(AgentsTest, EventArrivedPushesRowsIntoEveryLiveRequest) {
  int all = Open(RequestSpec{.table = "ALERTS"});
  int one = Open(RequestSpec{.table = "ALERTS", .filters = {{"NAME", "==", "A1"}}});
  zeb_alerts_data_t rows[2];
  memset(rows, ' ', sizeof rows);
  memcpy(rows[0].name, "A1", 2);
  memcpy(rows[1].name, "B2", 2);
  // Neither request is sampled in this test, so the rows read below can only come from this push.
  // Each request applies its own filters to it: the first keeps both rows, the second only A1.
  EXPECT_EQ(zeb_alerts_manager::EventArrived(rows, 2), 0);

  jol::TableInfo table;
  RowSet pushed;
  ASSERT_TRUE(jol::ReadRows(all, &table, &pushed).ok());
  EXPECT_EQ(pushed.count, 2);
  ASSERT_TRUE(jol::ReadRows(one, &table, &pushed).ok());
  ASSERT_EQ(pushed.count, 1);
  EXPECT_EQ(Field(RowsOf<zeb_alerts_data_t>(pushed)[0].name, 132), "A1");
  EXPECT_TRUE(jol::CloseRequest(all).ok());
  EXPECT_TRUE(jol::CloseRequest(one).ok());
}

}  // namespace
