// Tables on the framework in one process: registration, requests, filters,
// situations, intervalized sampling, row limits, row buffers, pushed rows and
// automation commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "platform/jol/table_info.h"
#include "tests/jol/jol_test_env.h"
#include "tests/jol/test_table.h"

namespace {

using jol::FilterText;
using jol::RequestSpec;
using jol::RowSet;
using jol::Status;
using jol::TableInfo;

// Names of the rows in a row set.
std::vector<std::string> Names(const RowSet& rows) {
  std::vector<std::string> names;
  for (int i = 0; i < rows.count; ++i) {
    // Rows lie back to back, row_size bytes apart: with 92-byte rows, row 2 starts at byte 184.
    const auto* row = reinterpret_cast<const test_row_t*>(rows.bytes.data() + i * rows.row_size);
    std::string name(row->name, sizeof row->name);
    // For a name of blanks only, find_last_not_of gives npos; adding 1 wraps to 0 and the result
    // is an empty string.
    names.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
  }
  return names;
}

// Gives each test a freshly registered TESTTAB manager and the same three rows. The manager is a
// member, so it is destroyed with the fixture and leaves the registry, and the next test can
// register the same table name again.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TableManager::RegisterWithManager(&manager_), 0u);
    // Names, counts and levels all rise together, so a comparison on one column picks a
    // predictable set. The expected name lists in the tests also rely on this order.
    SetTestRows({MakeRow("NODE_A:EB", "alpha", 1, 1), MakeRow("NODE_A:EB", "beta", 5, 2),
                 MakeRow("NODE_B:EB", "gamma", 9, 3)});
  }
  // Undoes the limit set in the row limit test here, so that it is removed even when a failed
  // ASSERT leaves that test early.
  void TearDown() override { unsetenv("JOL_MAX_ROWS"); }

  // Opens a request, samples it once and returns its rows' names.
  std::vector<std::string> Sample(const RequestSpec& spec) {
    int id = 0, count = 0;
    // EXPECT is used throughout because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    Status status = jol::OpenRequest(spec, &id);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(jol::SampleRequest(id, &count).ok());
    TableInfo table;
    RowSet rows;
    EXPECT_TRUE(jol::ReadRows(id, &table, &rows).ok());
    // The count reported by the sample and the rows read afterwards must agree.
    EXPECT_EQ(rows.count, count);
    EXPECT_TRUE(jol::CloseRequest(id).ok());
    return Names(rows);
  }

  TestManager manager_;
};

TEST_F(TableTest, RegistrationRefusesDuplicatesAndNothing) {
  // Table names are compared without regard to case, so testtab collides with the fixture's
  // TESTTAB.
  TestManager same_name_other_case("testtab");
  EXPECT_EQ(TableManager::RegisterWithManager(&same_name_other_case),
            static_cast<unsigned long>(JOL_DUPLICATE_TABLE));
  EXPECT_EQ(TableManager::RegisterWithManager(&manager_),
            static_cast<unsigned long>(JOL_DUPLICATE_TABLE));
  EXPECT_EQ(TableManager::RegisterWithManager(nullptr),
            static_cast<unsigned long>(JOL_BAD_ARGUMENT));
  // The refused registrations have not displaced the first manager, and lookup ignores case as
  // well.
  EXPECT_EQ(jol::FindTable("TestTab"), &manager_);
  EXPECT_EQ(jol::FindTable("NOSUCH"), nullptr);
}

TEST_F(TableTest, DestroyedManagerLeavesTheRegistryAndEndsItsRequests) {
  int before = TestState().live;
  {
    // The manager goes out of scope while its request is still open. Its destructor has to end
    // that request, since nothing here calls CloseRequest.
    TestManager other("OTHERTAB");
    ASSERT_EQ(TableManager::RegisterWithManager(&other), 0u);
    int id;
    ASSERT_TRUE(jol::OpenRequest({.table = "OTHERTAB"}, &id).ok());
    EXPECT_EQ(TestState().live, before + 1);
  }
  EXPECT_EQ(jol::FindTable("OTHERTAB"), nullptr);
  EXPECT_EQ(TestState().live, before);
  EXPECT_TRUE(jol::ListRequests().empty());
}

TEST_F(TableTest, DescriptionComesFromTheTableObject) {
  TableInfo table;
  ASSERT_TRUE(jol::DescribeTable(&manager_, &table).ok());
  EXPECT_EQ(table.application, "TEST");
  // 64 bytes of originnode, 20 of name and two 4-byte integers make 92.
  EXPECT_EQ(table.row_size, 92);
  ASSERT_EQ(table.columns.size(), 4u);
  EXPECT_EQ(table.columns[2].name, "count");
  // TestTable's GetColumnInfo passes on the lower-case name but not the attribute, so the
  // upper-case form has to be produced while the table is described.
  EXPECT_EQ(table.columns[2].attribute, "COUNT");
  EXPECT_EQ(table.columns[2].offset, 84);
  EXPECT_EQ(table.columns[2].type, COLUMN_TYPE_INTEGER);
  EXPECT_EQ(TestState().live, 0);  // the describing object is gone again
}

TEST_F(TableTest, TableWhoseColumnsLeaveTheRowIsRefused) {
  struct Broken : TestTable {
    using TestTable::TestTable;
    int GetColumnInfo(ColumnInfo* info, int i) override {
      int result = TestTable::GetColumnInfo(info, i);
      // Column 3 is level, 4 bytes long: at offset 90 it would end at byte 94, two past the end of
      // the 92-byte row.
      if (i == 3) info->offset = 90;
      return result;
    }
  };
  struct BrokenManager : TableManager {
    BrokenManager() : TableManager("TEST", "BROKEN") {}
    qnuvo* CreateQnuvo(RequestDetail* r, ContextInfo* c) override { return new Broken(r, c, this); }
  } broken;
  ASSERT_EQ(TableManager::RegisterWithManager(&broken), 0u);
  int id;
  Status status = jol::OpenRequest({.table = "BROKEN"}, &id);
  EXPECT_FALSE(status.ok());
  // The manager registers without trouble; the bad layout is found when a request is opened, and
  // the message names the column.
  EXPECT_NE(status.message().find("level does not fit"), std::string::npos) << status.message();
}

TEST_F(TableTest, OpenSampleCloseKeepsOneObjectPerRequest) {
  int id;
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB"}, &id).ok());
  EXPECT_EQ(TestState().live, 1);
  int count;
  ASSERT_TRUE(jol::SampleRequest(id, &count).ok());
  // Sampling twice shows that a sample replaces the rows of the one before: three rows are
  // expected, not six.
  ASSERT_TRUE(jol::SampleRequest(id, &count).ok());
  EXPECT_EQ(count, 3);
  TableInfo table;
  RowSet rows;
  ASSERT_TRUE(jol::ReadRows(id, &table, &rows).ok());
  EXPECT_EQ(rows.sequence, 2u);  // the second sample's rows, not both
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  ASSERT_TRUE(jol::CloseRequest(id).ok());
  EXPECT_EQ(TestState().live, 0);
  // A closed id is refused by later calls, including a second close.
  EXPECT_FALSE(jol::SampleRequest(id, &count).ok());
  EXPECT_FALSE(jol::CloseRequest(id).ok());
}

// Runs each filter list against alpha (count 1, level 1), beta (5, 2) and gamma (9, 3). All
// filters of a request must hold together: COUNT >= 5 drops alpha, COUNT <= 5 drops gamma, and
// beta is left.
TEST_F(TableTest, FiltersOnCharacterAndIntegerColumns) {
  struct Case {
    std::vector<FilterText> filters;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{{"NAME", "==", "beta"}}, {"beta"}},
      {{{"NAME", "==", "beta   "}}, {"beta"}},  // trailing blanks do not count
      {{{"NAME", "!=", "beta"}}, {"alpha", "gamma"}},
      {{{"NAME", "<", "beta"}}, {"alpha"}},
      {{{"NAME", "~", "*a*a"}}, {"alpha", "gamma"}},
      {{{"name", "eq", "alpha"}}, {"alpha"}},  // attribute and operator in any case
      {{{"COUNT", ">", "1"}}, {"beta", "gamma"}},
      {{{"COUNT", ">=", "5"}, {"COUNT", "<=", "5"}}, {"beta"}},
      {{{"COUNT", "LT", "-1"}}, {}},
      {{{"ORIGINNODE", "==", "NODE_B:EB"}, {"LEVEL", "==", "3"}}, {"gamma"}},
      {{{"NAME", "?", "anything"}}, {"alpha", "beta", "gamma"}},  // a question tests no row
  };
  for (const Case& c : cases) {
    RequestSpec spec{.table = "TESTTAB", .filters = c.filters};
    // The first filter labels a failure, so every case needs at least one filter.
    EXPECT_EQ(Sample(spec), c.names) << c.filters[0].attribute << " " << c.filters[0].oper
                                     << " " << c.filters[0].value;
  }
}

// Each bad request must fail with a message that contains the given reason. The limits are tried
// just past the edge: 33 characters where 32 are allowed, and 4294967296, which is 2 to the 32nd
// and would become 0 if it were cut to 32 bits.
TEST_F(TableTest, MalformedRequestsAreRefusedWithAReason) {
  struct Case {
    RequestSpec spec;
    const char* reason;
  };
  const Case cases[] = {
      {{.table = "NOSUCH"}, "unknown table NOSUCH"},
      {{.table = "TESTTAB", .filters = {{"COLOUR", "==", "red"}}}, "unknown column COLOUR"},
      {{.table = "TESTTAB", .filters = {{"NAME", "=~", "x"}}}, "unknown operator =~"},
      {{.table = "TESTTAB", .filters = {{"COUNT", "==", "12abc"}}}, "is not a 32-bit integer"},
      {{.table = "TESTTAB", .filters = {{"COUNT", "==", "4294967296"}}}, "is not a 32-bit integer"},
      {{.table = "TESTTAB", .subnodes = {std::string(33, 'x')}}, "is not 1 to 32 characters"},
      {{.table = "TESTTAB", .interval = -1}, "interval -1"},
  };
  for (const Case& c : cases) {
    int id;
    Status status = jol::OpenRequest(c.spec, &id);
    ASSERT_FALSE(status.ok()) << c.reason;
    EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
  }
  // Refused requests leave no table object behind.
  EXPECT_EQ(TestState().live, 0);
}

TEST_F(TableTest, TableObjectReadsSubnodesFiltersAndSituation) {
  int id;
  // Two LEVEL filters stand around a NAME filter to show that filters reach the table object in
  // the order given, not grouped by attribute.
  RequestSpec spec{.table = "TESTTAB",
                   .subnodes = {"S1:host:EB", "S2:host:EB"},
                   .filters = {{"LEVEL", "<", "3"}, {"NAME", "==", "alpha"}, {"LEVEL", ">", "7"}},
                   .situation = "UADVISOR_X",
                   .interval = 60};
  ASSERT_TRUE(jol::OpenRequest(spec, &id).ok());
  {
    // The vectors in TestState are guarded by this mutex. The block ends before CloseRequest, so
    // the lock is not held during framework calls.
    std::lock_guard<std::mutex> hold(TestState().mutex);
    EXPECT_EQ(TestState().subnodes, (std::vector<std::string>{"S1:host:EB", "S2:host:EB"}));
    // Entries read attribute, operator number, value: here 5 stands for <, 1 for == and 6 for >.
    EXPECT_EQ(TestState().filters,
              (std::vector<std::string>{"LEVEL 5 3", "NAME 1 alpha", "LEVEL 6 7"}));
    EXPECT_EQ(TestState().level, 7);  // the last LEVEL filter counts
  }
  ASSERT_TRUE(jol::CloseRequest(id).ok());

  // The second half builds the table object directly from a RequestDetail, without OpenRequest, to
  // test the accessors. The detail is declared first and so outlives the table that was given its
  // address.
  RequestDetail detail("TEST", "TESTTAB");
  detail.SetSituation("SIT1");
  detail.SetInterval(30);
  detail.AddIntegerFilter("COUNT", INTF_OPER_GT, 4);
  TestTable table(&detail, nullptr, &manager_);
  EXPECT_STREQ(table.SituationName(), "SIT1");
  EXPECT_EQ(table._get_sampletype(), 1);
  EXPECT_EQ(table.Interval(), 30);
  EXPECT_STREQ(table.TableName(), "TESTTAB");
  // An empty string means there are no more subnodes; loops over GetSubnode stop on it.
  EXPECT_STREQ(table.GetSubnode(), "");
  ASSERT_NE(table.GetFirstThreshold("COUNT"), nullptr);
  EXPECT_EQ(table.GetFirstOperator("COUNT"), INTF_OPER_GT);
  EXPECT_EQ(table.GetFirstThreshold("NAME"), nullptr);
  // The threshold is COUNT > 4, so a count of 4 just misses it and 5 just meets it.
  test_row_t low = MakeRow("N", "low", 4), high = MakeRow("N", "high", 5);
  // Zero means the row fails the filters and is not to be inserted; any other value means it
  // passes.
  EXPECT_EQ(table.CheckForException(reinterpret_cast<char*>(&low)), 0);
  EXPECT_NE(table.CheckForException(reinterpret_cast<char*>(&high)), 0);
}

TEST_F(TableTest, IntervalizedRequestSamplesItselfOnTheSameObject) {
  int id;
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB", .interval = 1}, &id).ok());
  // Read after the open, so the object made for this request is already counted and any later
  // increase would be a new one.
  int made = TestState().made;
  ASSERT_TRUE(jol::StartSampling(id).ok());
  ASSERT_TRUE(jol::StartSampling(id).ok());  // already sampling: no second thread
  // Bounds the polling loop, so that a sampler that never runs fails the test instead of hanging
  // it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  unsigned long samples = 0;
  while (samples < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // This request is the only one open, so it is entry 0; at() throws if the list is empty.
    samples = jol::ListRequests().at(0).samples;
  }
  // Sampling goes on between polls, so the number may already be past 3.
  EXPECT_GE(samples, 3u);
  EXPECT_TRUE(jol::ListRequests().at(0).sampling);
  EXPECT_EQ(TestState().made, made);  // no new table object per sample
  ASSERT_TRUE(jol::StopSampling(id).ok());
  EXPECT_FALSE(jol::ListRequests().at(0).sampling);
  ASSERT_TRUE(jol::CloseRequest(id).ok());

  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB"}, &id).ok());
  EXPECT_FALSE(jol::StartSampling(id).ok());  // no interval
  ASSERT_TRUE(jol::CloseRequest(id).ok());
}

TEST_F(TableTest, RowLimitRefusesFurtherRowsAndKeepsTheFirst) {
  // With room for two of the three rows, alpha and beta are stored and the insert of gamma fails,
  // which ends the loop in TakeSample.
  setenv("JOL_MAX_ROWS", "2", 1);
  int id, count = 0;
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB"}, &id).ok());
  Status status = jol::SampleRequest(id, &count);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("too many rows"), std::string::npos);
  // The failed sample still reports how many rows it kept.
  EXPECT_EQ(count, 2);
  TableInfo table;
  RowSet rows;
  // ReadRows reports the failure too, yet still fills in the rows that were kept, so a caller can
  // use a partial result.
  EXPECT_FALSE(jol::ReadRows(id, &table, &rows).ok());
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"alpha", "beta"}));
  ASSERT_TRUE(jol::CloseRequest(id).ok());
}

TEST_F(TableTest, InsertRowNeedsARowSize) {
  TestTable table(nullptr, nullptr, &manager_);
  test_row_t row = MakeRow("N", "x", 1);
  // The TestTable constructor has set 92; zero puts the object back into the state of a table that
  // never gave its row size.
  table.SetRowSize(0);
  EXPECT_EQ(table.InsertRow(reinterpret_cast<char*>(&row)), JOL_ROW_NO_SIZE);
  table.SetRowSize(92);
  EXPECT_EQ(table.InsertRow(nullptr), JOL_BAD_ARGUMENT);
  EXPECT_EQ(table.InsertRow(reinterpret_cast<char*>(&row)), 0);
}

// The buffer starts at the allocation default of 2 and doubles when full: insert 1 allocates 2
// rows, insert 3 makes it 4, insert 5 makes it 8 and insert 9 makes it 16.
TEST_F(TableTest, RowBufferGrowsGeometrically) {
  TestTable table(nullptr, nullptr, &manager_);
  EXPECT_EQ(table.AllocationDefault(), 2);
  // Nothing is allocated until the first row arrives.
  EXPECT_EQ(table.NumRowsAllocated(), 0);
  std::vector<int> allocated;
  for (int i = 0; i < 9; ++i) {
    test_row_t row = MakeRow("N", 'r' + std::to_string(i), i);
    ASSERT_EQ(table.InsertRow(reinterpret_cast<char*>(&row)), 0);
    allocated.push_back(table.NumRowsAllocated());
  }
  EXPECT_EQ(allocated, (std::vector<int>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
  EXPECT_EQ(table.NumDataItems(), 9);
  // Rows must keep their contents and order when the buffer grows.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(reinterpret_cast<test_row_t*>(table.Data(i))->count, i);
  // Valid indexes run from 0 to 8 here; outside them Data returns null instead of an address.
  EXPECT_EQ(table.Data(9), nullptr);
  EXPECT_EQ(table.Data(-1), nullptr);
}

TEST(RowTests, IsExceptionComparesTypedValues) {
  struct TextCase {
    _IntfOper oper;
    // Has no terminator of its own to rely on: the comparison is told to look at 8 bytes.
    const char* field;  // 8 bytes
    const char* value;
    int holds;
  };
  const TextCase text_cases[] = {
      {INTF_OPER_EQ, "abc     ", "abc", 1},
      {INTF_OPER_EQ, "abc\0\0\0\0\0", "abc  ", 1},  // NUL padding
      {INTF_OPER_EQ, "abcdefgh", "abcdefghi", 0},    // the field holds 8 bytes only
      {INTF_OPER_LT, "abc     ", "abd", 1},
      {INTF_OPER_GT, "\xe9       ", "z", 1},        // bytes compare unsigned
      {INTF_OPER_LE, "ab      ", "abc", 1},
      {INTF_OPER_GE, "ab      ", "abc", 0},
      {INTF_OPER_NE, "        ", "", 0},
      {INTF_OPER_LIKE, "Order01 ", "Order*", 1},
      {INTF_OPER_LIKE, "Order01 ", "?rder", 0},
      {INTF_OPER_ASK, "x       ", "y", 1},
      {99, "abc     ", "abc", 0},  // unknown operator never holds
  };
  // A shorter text compares as if padded with blanks, so "ab" sorts before "abc" because a blank
  // (32) is less than c (99). Byte 0xe9 counts as 233 and so sorts after z (122); as a signed char
  // it would be negative and sort before it.
  for (const TextCase& c : text_cases)
    EXPECT_EQ(jol::CompareText(c.oper, c.field, 8, c.value), c.holds)
        << c.oper << " '" << c.field << "' '" << c.value << "'";

  struct IntegerCase {
    _IntfOper oper;
    // The field arrives as a long, while the value to compare with is a 32-bit integer in memory.
    long field;
    int32_t value;
    int holds;
  };
  const IntegerCase integer_cases[] = {
      {INTF_OPER_EQ, 5, 5, 1}, {INTF_OPER_NE, 5, 5, 0}, {INTF_OPER_LT, -2, -1, 1},
      {INTF_OPER_GT, 7, 6, 1}, {INTF_OPER_LE, 6, 6, 1}, {INTF_OPER_GE, 5, 6, 0},
      {INTF_OPER_LIKE, 5, 5, 0}, {INTF_OPER_ASK, 1, 2, 1},
  };
  // Not registered: this manager serves only as the constructor argument of the table.
  TestManager manager("ROWTESTS");
  TestTable table(nullptr, nullptr, &manager);
  // The value is passed as the address of its four binary bytes, not as digits. LIKE has no
  // meaning for integers and fails even for equal numbers, while ASK holds even for different
  // ones.
  for (const IntegerCase& c : integer_cases)
    EXPECT_EQ(table.IsException(c.oper, c.field, reinterpret_cast<const char*>(&c.value)),
              c.holds)
        << c.oper << " " << c.field << " " << c.value;
  // Without a value to compare with, the test does not hold.
  EXPECT_EQ(table.IsException(INTF_OPER_EQ, 1L, nullptr), 0);
}

TEST_F(TableTest, ColumnLookupByNameIgnoresCase) {
  TestTable table(nullptr, nullptr, &manager_);
  ColumnInfo info;
  ASSERT_EQ(table.GetColumnInfoByName(&info, "ORIGINNODE"), 0);
  // The column is returned under the table's own spelling, not the caller's.
  EXPECT_STREQ(info.name, "originnode");
  EXPECT_EQ(info.size, 64);
  ASSERT_EQ(table.GetColumnInfoByName(&info, "Count"), 0);
  EXPECT_EQ(info.offset, 84);
  EXPECT_EQ(table.GetColumnInfoByName(&info, "NOSUCH"), JOL_NOT_FOUND);
}

// Pushes a row from outside a sample into every live object of the manager. The count of 42 passes
// the first request, which has no filter, and fails the second, which wants more than 50.
TEST_F(TableTest, RowsPushedToLiveObjectsReachTheirReaders) {
  int first, second;
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB"}, &first).ok());
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB", .filters = {{"COUNT", ">", "50"}}}, &second).ok());
  test_row_t pushed = MakeRow("NODE_C:EB", "pushed", 42);
  int kept = 0;
  // The walk over the live objects runs from start to end under the manager's lock.
  manager_.lock();
  QnuvoListIter walk(manager_.LiveObjects());
  while (qnuvo* object = walk.Next()) {
    // Marks the handle as in use, which Dispatch requires; the loose object below shows the
    // refusal without it.
    ASSERT_EQ(object->UseHandle(object->Handle()), 0);
    auto* row = reinterpret_cast<char*>(&pushed);
    if (object->CheckForException(row)) object->InsertRow(row);
    // Dispatch runs even when no row was inserted, so the second request receives an empty row
    // set.
    if (int result = object->Dispatch()) kept = result;
    // Empties the object's own buffer. The reads below come after this, so they find what Dispatch
    // handed over.
    object->ClearCount();
    object->Drop();
  }
  manager_.unlock();
  EXPECT_EQ(kept, 0);
  TableInfo table;
  RowSet rows;
  ASSERT_TRUE(jol::ReadRows(first, &table, &rows).ok());
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"pushed"}));
  ASSERT_TRUE(jol::ReadRows(second, &table, &rows).ok());
  EXPECT_EQ(rows.count, 0);
  // The empty delivery still counts as one, which tells a reader that data came and held no rows.
  EXPECT_EQ(rows.sequence, 1u);
  jol::CloseRequest(first);
  jol::CloseRequest(second);

  // An object built outside OpenRequest, on which UseHandle was not called.
  TestTable loose(nullptr, nullptr, &manager_);
  EXPECT_EQ(loose.Dispatch(), JOL_HANDLE_NOT_IN_USE);
  // Only the object's own handle is accepted.
  EXPECT_EQ(loose.UseHandle(loose.Handle() + 1), JOL_BAD_ARGUMENT);
}

TEST_F(TableTest, OpenRequestsAreLimited) {
  // Fills every slot, so that the next open is the first one over the limit.
  std::vector<int> ids(jol::kMostOpenRequests);
  for (int& id : ids) ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB"}, &id).ok());
  int extra;
  Status status = jol::OpenRequest({.table = "TESTTAB"}, &extra);
  EXPECT_NE(status.message().find("too many open requests"), std::string::npos);
  for (int id : ids) jol::CloseRequest(id);
  EXPECT_EQ(TestState().live, 0);
}

// What the command callbacks saw.
struct Seen {
  std::string command, table, destination, originnode, subnode;
  // Starts at -2 because -1 is what a callback sees for a request without rows; a callback that
  // never ran can thus be told apart.
  int row = -2;
};
// A callback receives nothing but the capsule, so it reports to the test through this global. Each
// call overwrites the whole record.
Seen seen;

// Returns 7 but sets the result to 42, so that the test can tell the two numbers in the outcome
// apart.
long MemberFinishCallback(QnuvoAutomationCapsule* capsule) {
  qnuvo* request = capsule->Request();
  seen = Seen{capsule->Command(), request->TableName(), request->DestinationNode(), "", "",
              capsule->DataRowNum()};
  // GetSubnode steps through a list; the reset makes the next call return the first subnode.
  request->ResetGetSubnode();
  seen.subnode = request->GetSubnode();
  ColumnInfo info;
  // For a table without columns the lookup fails, and Data is not touched.
  if (request->GetColumnInfoByName(&info, "ORIGINNODE") == 0) {
    // Room for the 32 bytes copied and the terminating NUL.
    char node[33];
    UVO_CopyUnpad(node, request->Data(capsule->DataRowNum()) + info.offset, 32);
    seen.originnode = node;
  }
  capsule->SetResults(42);
  request->FinishedAutomationCommand(capsule);
  return 7;
}

// Covers the static form of FinishedAutomationCommand and a callback that returns int instead of
// long. It reads no columns or rows, because it is used with a table that has none.
int StaticFinishCallback(QnuvoAutomationCapsule* capsule) {
  seen = Seen{capsule->Command(), capsule->Request()->TableName(), "", "", "",
              capsule->DataRowNum()};
  capsule->SetResults(3);
  qnuvo::FinishedAutomationCommand(capsule->Request(), capsule);
  return 0;
}

TEST_F(TableTest, AutomationCommandsReachTheProductsCallback) {
  // The first word of the command text selects the callback: "TB -start -n SRV1" goes to the one
  // registered for TB.
  ASSERT_EQ(UVO_RegisterCommandCallback("TB", MemberFinishCallback), 0);
  ASSERT_EQ(UVO_RegisterCommandCallback("TC", StaticFinishCallback), 0);
  jol::CommandSpec spec{.table = "TESTTAB",
                        .destination = "NODE_D",
                        .subnodes = {"S1:host:EB"},
                        .values = {{"ORIGINNODE", "NODE_A"}, {"COUNT", "4"}},
                        .text = "TB -start -n SRV1"};
  jol::CommandOutcome outcome;
  ASSERT_TRUE(jol::SendCommand(spec, &outcome).ok());
  EXPECT_EQ(outcome.returned, 7);
  EXPECT_EQ(outcome.results, 42);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(seen.command, "TB -start -n SRV1");
  EXPECT_EQ(seen.table, "TESTTAB");
  EXPECT_EQ(seen.destination, "NODE_D");
  EXPECT_EQ(seen.subnode, "S1:host:EB");
  // The values of the spec were laid out as a table row, row 0, from which the callback read
  // ORIGINNODE back.
  EXPECT_EQ(seen.originnode, "NODE_A");
  EXPECT_EQ(seen.row, 0);
  EXPECT_EQ(TestState().live, 0);  // the command's request is gone

  // A table the agent did not register: the request has no columns or rows.
  spec = {.table = "VQACTRMT", .text = "TC -stop -n SRV1"};
  // The assignment replaced the whole spec, so no destination, subnodes or values remain from the
  // first command.
  ASSERT_TRUE(jol::SendCommand(spec, &outcome).ok());
  EXPECT_EQ(outcome.results, 3);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(seen.table, "VQACTRMT");
  EXPECT_EQ(seen.row, -1);

  struct Case {
    jol::CommandSpec spec;
    const char* reason;
  };
  // Each refusal is matched by part of its message. TB is registered, so the cases that use it
  // fail because of their values: NAME is 20 bytes wide and gets 21, and an unregistered table has
  // no columns to put a value in.
  const Case cases[] = {
      {{.table = "TESTTAB", .text = "ZZ -start"}, "no command callback is registered for product ZZ"},
      {{.table = "TESTTAB", .text = "  "}, "empty command text"},
      {{.table = "TESTTAB", .values = {{"NAME", std::string(21, 'n')}}, .text = "TB x"}, "longer than 20"},
      {{.table = "TESTTAB", .values = {{"COUNT", "many"}}, .text = "TB x"}, "not a 32-bit integer"},
      {{.table = "VQACTRMT", .values = {{"NAME", "x"}}, .text = "TB x"}, "is not registered"},
  };
  for (const Case& c : cases) {
    Status status = jol::SendCommand(c.spec, &outcome);
    ASSERT_FALSE(status.ok()) << c.reason;
    EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
  }
  EXPECT_EQ(UVO_RegisterCommandCallback("", MemberFinishCallback), JOL_BAD_ARGUMENT);
}

TEST_F(TableTest, DumpThresholdsAndPrintSelf) {
  int id;
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB", .filters = {{"COUNT", ">=", "12"}}}, &id).ok());
  // The counter is shared by all tests in the process, so the difference is checked, not the
  // total.
  int prints = TestState().prints;
  ASSERT_TRUE(jol::PrintRequest(id).ok());
  EXPECT_EQ(TestState().prints, prints + 1);
  jol::CloseRequest(id);

  RequestDetail detail("TEST", "TESTTAB");
  detail.AddIntegerFilter("COUNT", INTF_OPER_GE, 12);
  detail.AddTextFilter("NAME", INTF_OPER_LIKE, "a*");
  TestTable table(&detail, nullptr, &manager_);
  table.DumpThresholds();
  // Read right after the dump, so the lines must already have reached the file. The log may hold
  // other output too, hence the search for substrings.
  std::ifstream log(QNUVO_log_file());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("JOLDUMP TESTTAB COUNT >= 12"), std::string::npos) << text;
  EXPECT_NE(text.find("JOLDUMP TESTTAB NAME ~ a*"), std::string::npos) << text;
}

}  // namespace
