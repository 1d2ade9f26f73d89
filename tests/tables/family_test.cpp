// The table family over all thirteen tables of the platform agent: the
// column catalogue against the column tables, the column test, AddData and
// the trace print of each table class.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/jol/jol.h"
#include "tables/zeb_table_agents.h"
#include "testkit/temp_folder.h"
#include "tests/tables/table_expectations.h"
#include "tests/tables/table_trace.h"

namespace {

// What GetColumnInfo returns for an index outside 0 to NumColumns() - 1.
constexpr int kBadColumn = 0x21060007;
// A result that differs from 0, so a test can see AddData hand the insertion's own code back
// unchanged.
constexpr int kRefused = 77;

// A table class of one table with the framework's row test and insertion
// observed: rows listed in refused fail the test, and the insertion numbered
// refuseInsert (from 1) is refused with kRefused.
class Probe {
 public:
  // Probes are owned and deleted through pointers to this base, so the destructor has to be
  // virtual.
  virtual ~Probe() = default;
  virtual qnuvo& Object() = 0;
  // AddData of the table class on n rows of rows.
  virtual int Offer(std::vector<char>& rows, int n) = 0;

  std::set<int> refused;
  int refuseInsert = 0;
  std::vector<int> tested;  // row numbers, in the order tested
  // Counts attempts, including a refused one. The rows that were really stored are counted by
  // NumDataItems.
  int inserts = 0;
};

// Joins a typed table class to the untyped Probe interface, so that one loop can drive tables
// whose row types differ. The overrides catch the calls AddData makes for each row.
template <class Base>
class TableProbe final : public Base, public Probe {
 public:
  explicit TableProbe(RequestDetail* request) : Base(request, nullptr, nullptr) {}

  qnuvo& Object() override { return *this; }
  int Offer(std::vector<char>& rows, int n) override {
    // Must be set before AddData runs, because CheckForException works out row numbers from this
    // address.
    rows_ = rows.data();
    return Base::AddData(reinterpret_cast<typename Base::Row*>(rows.data()), n);
  }
  // The rows come from Offer, so there is nothing to sample.
  void TakeSample() override {}
  int CheckForException(char* row) override {
    // AddData passes pointers into the offered buffer, so the distance from its start divided by
    // the row size is the row number: a pointer two row sizes in gives 2. A pointer to a copy of
    // the row would break this.
    int number = static_cast<int>((row - rows_) / this->RowSize());
    tested.push_back(number);
    // 1 lets the row through and 0 filters it out. The request's real filters are not consulted
    // here.
    return refused.count(number) ? 0 : 1;
  }
  int InsertRow(char* row) override {
    // The count is raised before the comparison, so the first insertion is number 1 and the
    // default refuseInsert of 0 refuses none.
    if (++inserts == refuseInsert) return kRefused;
    return Base::InsertRow(row);
  }

 private:
  const char* rows_ = nullptr;
};

template <class Base>
std::unique_ptr<Probe> MakeProbe(RequestDetail* request) {
  return std::make_unique<TableProbe<Base>>(request);
}

using ProbeMaker = std::unique_ptr<Probe> (*)(RequestDetail*);

// The table classes in the order of kExpectedTables.
const ProbeMaker kProbes[] = {
    MakeProbe<zeb_msgsize_base>,   MakeProbe<zeb_apmsgsz_base>,  MakeProbe<zeb_msgrate_base>,
    MakeProbe<zeb_svctime_base>,   MakeProbe<zeb_tfccnts_base>,  MakeProbe<zeb_etestatus_base>,
    MakeProbe<zeb_etecomps_base>,  MakeProbe<zeb_etecompd_base>, MakeProbe<zeb_svrstatus_base>,
    MakeProbe<zeb_alerts_base>,    MakeProbe<zeb_inflight_base>, MakeProbe<zeb_instances_base>,
    MakeProbe<zeb_info_base>,
};
// Catches a table missing from one list, but not a wrong order, which would pair a probe with
// another table's expectations.
static_assert(std::size(kProbes) == std::size(kExpectedTables));

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<ColumnInfo> Columns(qnuvo& table) {
  std::vector<ColumnInfo> columns(static_cast<size_t>(table.NumColumns()));
  for (int i = 0; i < table.NumColumns(); ++i) EXPECT_EQ(table.GetColumnInfo(&columns[i], i), 0);
  return columns;
}


// A row whose every character column is full of letters (no blank, no NUL)
// and whose integer columns hold 1000 x their index + 7 (negative for odd
// indices).
std::vector<char> PatternRow(const std::vector<ColumnInfo>& columns, int rowBytes) {
  std::vector<char> row(static_cast<size_t>(rowBytes), '\0');
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnInfo& column = columns[i];
    if (column.type == COLUMN_TYPE_INTEGER) {
      // Column 2 gets 2007 and column 3 gets -3007, so a value read from the wrong column is
      // recognised, and negative numbers are covered too.
      int32_t value = static_cast<int32_t>(i * 1000 + 7) * (i % 2 ? -1 : 1);
      memcpy(&row[column.offset], &value, sizeof value);
    } else {
      // The letters start one further on in each column, A for index 0 and B for index 1, so a
      // field taken from a wrong offset does not match.
      for (int k = 0; k < column.size; ++k)
        row[column.offset + k] = static_cast<char>('A' + (i + k) % 26);
    }
  }
  return row;
}

// Calls check(expected, probe) for each of the thirteen tables, with a new
// table class of the table on a request for it.
template <class Check>
void ForEachTable(Check check) {
  for (size_t t = 0; t < std::size(kExpectedTables); ++t) {
    const ExpectedTable& expected = kExpectedTables[t];
    SCOPED_TRACE(expected.table);
    // Declared before the probe, so it is destroyed after it. The table class is built on a
    // pointer to this request.
    RequestDetail request("ZEB", expected.table);
    std::unique_ptr<Probe> probe = kProbes[t](&request);
    check(expected, *probe);
  }
}

class FamilyTest : public ::testing::Test {
 protected:
  // Points the log path at this test's own temporary folder, and TearDown removes the setting
  // again so that it does not reach later tests.
  void SetUp() override { setenv("QNUVO_LOG_PATH", folder_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QNUVO_LOG_PATH"); }
  TempFolder folder_;
};

TEST_F(FamilyTest, CatalogueMatchesTheColumnTables) {
  ForEachTable([](const ExpectedTable& expected, Probe& probe) {
    qnuvo& table = probe.Object();

    EXPECT_EQ(table.RowSize(), expected.rowBytes());
    EXPECT_EQ(table.AllocationDefault(), 10);
    const int count = static_cast<int>(expected.columns.size());
    // Has to stop the check on a mismatch, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(table.NumColumns(), count);
    std::vector<ColumnInfo> columns = Columns(table);
    for (int i = 0; i < count; ++i) {
      const ExpectedColumn& column = expected.columns[i];
      SCOPED_TRACE(column.name);
      EXPECT_STREQ(columns[i].name, column.name);
      EXPECT_EQ(columns[i].offset, column.offset);
      EXPECT_EQ(columns[i].size, column.size);
      EXPECT_EQ(columns[i].type, column.type);
    }

    // A bad index leaves the record untouched.
    ColumnInfo untouched{"mark", 1, 2, 3};
    // The last valid index is count - 1, so count itself is the nearest bad one above and -1 the
    // nearest below.
    for (int bad : {-1, count, count + 1}) {
      EXPECT_EQ(table.GetColumnInfo(&untouched, bad), kBadColumn) << bad;
      EXPECT_STREQ(untouched.name, "mark");
      EXPECT_EQ(untouched.offset, 1);
    }
  });
}

TEST_F(FamilyTest, ColumnTestsByUpperCaseAttribute) {
  ForEachTable([](const ExpectedTable& expected, Probe& probe) {
    qnuvo& table = probe.Object();
    std::vector<char> row(static_cast<size_t>(expected.rowBytes()), ' ');

    const ExpectedColumn& text = expected.Column(expected.character);
    memcpy(&row[text.offset], "EAST", 4);
    row[text.offset + text.size - 1] = 'Z';  // the test covers the field's whole size
    // Four characters for EAST, one for the Z and size - 5 blanks between them fill the field
    // exactly.
    std::string whole = "EAST" + std::string(text.size - 5, ' ') + "Z";
    std::string attribute = text.attribute;
    EXPECT_EQ(table.ColumnIsException(row.data(), attribute.data(), INTF_OPER_EQ, whole.data()), 1);
    char east[] = "EAST";
    // The Z in the last byte makes the short value unequal. A comparison that stopped at the end
    // of "EAST" would wrongly pass.
    EXPECT_EQ(table.ColumnIsException(row.data(), attribute.data(), INTF_OPER_EQ, east), 0);
    // Attributes are matched in their upper-case form, so the column's own name finds no column
    // and the test fails even though the value is equal.
    std::string lower = text.name;
    EXPECT_EQ(table.ColumnIsException(row.data(), lower.data(), INTF_OPER_EQ, whole.data()), 0);

    // A table without an integer column has a null here and skips this part.
    if (expected.integer != nullptr) {
      const ExpectedColumn& integer = expected.Column(expected.integer);
      int32_t value = -42;
      memcpy(&row[integer.offset], &value, sizeof value);
      std::string name = integer.attribute;
      int32_t threshold = -42;
      // For an integer column the threshold is passed as the address of a binary int32_t, not as
      // digits.
      char* at = reinterpret_cast<char*>(&threshold);
      EXPECT_EQ(table.ColumnIsException(row.data(), name.data(), INTF_OPER_EQ, at), 1);
      // The row's value is the left operand: -42 is less than -41, so LT passes and GT fails.
      threshold = -41;
      EXPECT_EQ(table.ColumnIsException(row.data(), name.data(), INTF_OPER_LT, at), 1);
      EXPECT_EQ(table.ColumnIsException(row.data(), name.data(), INTF_OPER_GT, at), 0);
      std::string lowerName = integer.name;
      EXPECT_EQ(table.ColumnIsException(row.data(), lowerName.data(), INTF_OPER_LT, at), 0);
    }
    char unknown[] = "NOSUCHCOLUMN";
    EXPECT_EQ(table.ColumnIsException(row.data(), unknown, INTF_OPER_EQ, east), 0);
  });
}

// Every column's attribute tests that column: a row holding a value in it
// alone passes the attribute's test for equality with the value.
TEST_F(FamilyTest, EachAttributeTestsItsOwnColumn) {
  ForEachTable([](const ExpectedTable& expected, Probe& probe) {
    qnuvo& table = probe.Object();
    for (const ExpectedColumn& column : expected.columns) {
      SCOPED_TRACE(column.name);
      std::vector<char> row(static_cast<size_t>(expected.rowBytes()), ' ');
      std::string attribute = column.attribute;
      if (column.type == COLUMN_TYPE_INTEGER) {
        // Any other integer column holds four blanks, which read as 538976288, so an attribute
        // that tests the wrong column cannot find 4711.
        int32_t value = 4711;
        memset(&row[column.offset], 0, column.size);
        memcpy(&row[column.offset], &value, sizeof value);
        EXPECT_EQ(table.ColumnIsException(row.data(), attribute.data(), INTF_OPER_EQ,
                                          reinterpret_cast<char*>(&value)), 1);
      } else {
        std::string value(column.size, 'Q');
        memcpy(&row[column.offset], value.data(), value.size());
        EXPECT_EQ(table.ColumnIsException(row.data(), attribute.data(), INTF_OPER_EQ,
                                          value.data()), 1);
      }
    }
  });
}

TEST_F(FamilyTest, AddDataStopsAtTheFirstRefusedRow) {
  struct Case {
    const char* what;
    int rows;
    std::set<int> refused;  // rows failing the request's test
    int refuseInsert;       // insertion refused by the framework
    int result;
    std::vector<int> tested;
    int inserted;
  };
  // A filtered row is skipped and the loop goes on: with row 1 filtered, rows 0, 1 and 2 are
  // tested and two are stored. A refused insertion ends the loop: at the second one, row 2 is
  // never tested, one row is stored and the code 77 is returned.
  const Case cases[] = {
      {"no rows", 0, {}, 0, 0, {}, 0},
      {"a negative count", -3, {}, 0, 0, {}, 0},
      {"three rows", 3, {}, 0, 0, {0, 1, 2}, 3},
      {"second insertion refused", 3, {}, 2, kRefused, {0, 1}, 1},
      {"second row filtered out", 3, {1}, 0, 0, {0, 1, 2}, 2},
      {"every row filtered out", 3, {0, 1, 2}, 0, 0, {0, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForEachTable([&c](const ExpectedTable& expected, Probe& probe) {
      probe.refused = c.refused;
      probe.refuseInsert = c.refuseInsert;
      // Room for three rows whatever count is offered, so the zero and negative counts are tried
      // on a real buffer.
      std::vector<char> rows(static_cast<size_t>(expected.rowBytes()) * 3, ' ');
      EXPECT_EQ(probe.Offer(rows, c.rows), c.result);
      EXPECT_EQ(probe.tested, c.tested);
      EXPECT_EQ(probe.Object().NumDataItems(), c.inserted);
    });
  }
}

TEST_F(FamilyTest, PrintSelfWritesTheObjectAndItsRows) {
  ForEachTable([](const ExpectedTable& expected, Probe& probe) {
    qnuvo& table = probe.Object();
    // The object's address follows the @ and changes from run to run, so the first line is
    // compared only up to there. The text after its newline is compared exactly.
    const std::string base = "zeb_" + Lower(expected.table) + "_base @";
    const std::string request_line = std::string("\t::appl=ZEB,table=") + expected.table +
                                     ",interval=0,samptype=0\n";

    {
      // Each block has its own trace object, so its level and its captured text end with the
      // block. With every level but dumps switched on, PrintSelf must write nothing.
      TableTrace trace(TRC1_LEVEL_FLOW);  // everything but object dumps
      table.PrintSelf();
      EXPECT_EQ(trace.Take(), "");
    }
    {
      TableTrace trace(TRC1_LEVEL_DUMP);
      table.PrintSelf();
      std::string text = trace.Take();
      ASSERT_EQ(text.rfind(base, 0), 0u) << text;
      std::string rest = text.substr(text.find('\n') + 1);
      EXPECT_EQ(rest, request_line + "\t_data {\n\t\tcount=0, allocated=0, allocSize=10\n}\n");
    }

    std::vector<ColumnInfo> columns = Columns(table);
    std::vector<char> row = PatternRow(columns, expected.rowBytes());
    {
      // The added bit 0x01 also turns on the line AddData writes for each row it passes on. Taking
      // that line first leaves the text of PrintSelf on its own.
      TableTrace trace(TRC1_LEVEL_DUMP | 0x01);
      ASSERT_EQ(probe.Offer(row, 1), 0);
      EXPECT_EQ(trace.Take(), "Passing row 0 to InsertRow().");
      table.PrintSelf();
      std::string text = trace.Take();
      std::string lines = "\t\t{\n";
      for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& column = columns[i];
        const char* field = &row[column.offset];
        if (column.type == COLUMN_TYPE_INTEGER) {
          int32_t value;
          memcpy(&value, field, sizeof value);
          lines += "\t\t" + std::string(column.name) + "=" + std::to_string(value) + "\n";
        } else {
          // Character columns have no terminator, so the whole width is expected between the
          // quotes. The pattern row has neither blanks nor NULs, so a print that trims or stops
          // early is noticed.
          lines += "\t\t" + std::string(column.name) + "=\"" + std::string(field, column.size) +
                   "\"\n";
        }
      }
      lines += "\t\t}\n";
      std::string rest = text.substr(text.find('\n') + 1);
      // The first row makes the table allocate a whole step of 10 rows, where the empty table
      // above had allocated 0.
      EXPECT_EQ(rest, request_line + "\t_data {\n\t\tcount=1, allocated=10, allocSize=10\n" +
                          lines + "}\n");
    }
  });
}

TEST_F(FamilyTest, ValueAccessorsReadTheirColumn) {
  RequestDetail request("ZEB", "SVRSTATUS");
  // These filters serve the threshold and operator accessors below. They do not decide whether the
  // row is stored, because the probe replaces the row test.
  request.AddIntegerFilter("STATUS", INTF_OPER_GE, 4);
  request.AddTextFilter("BUSELMT", INTF_OPER_EQ, "BE1");
  TableProbe<zeb_svrstatus_base> table(&request);
  zeb_svrstatus_data_t row;
  memset(&row, ' ', sizeof row);
  memcpy(row.buselmt, "BE1", 3);
  row.status = 5;
  std::vector<char> rows(reinterpret_cast<char*>(&row), reinterpret_cast<char*>(&row) + sizeof row);
  ASSERT_EQ(table.Offer(rows, 1), 0);

  EXPECT_EQ(table._get_value_status(0), 5);
  // The location accessor points into the stored row, at BUSELMT's offset of 260, not into the
  // buffer that was offered.
  EXPECT_EQ(table._getloc_value_buselmt(0), table.GetRow(0) + 260);
  EXPECT_EQ(std::string(table._get_value_buselmt(0), 3), "BE1");
  EXPECT_EQ(table._get_thres_status(), 4);
  EXPECT_EQ(table._get_oper_status(), INTF_OPER_GE);
  EXPECT_STREQ(table._get_thres_buselmt(), "BE1");
  // A column without a filter gives a threshold of 0, the same as a filter on 0 would. The null
  // location on the next line tells the two apart.
  EXPECT_EQ(table._get_thres_minprocs(), 0);
  EXPECT_EQ(table._getloc_thres_minprocs(), nullptr);
  // With one row stored, 0 is the only valid index.
  EXPECT_EQ(table.CheckDataIndex(0), 1);
  EXPECT_EQ(table.CheckDataIndex(1), 0);
  EXPECT_EQ(table.CheckDataIndex(-1), 0);
}

TEST_F(FamilyTest, EventArrivedBeforeRegistrationPushesNothing) {
  zeb_alerts_data_t row;
  memset(&row, ' ', sizeof row);
  // Holds only while nothing in this process has registered the ALERTS table, so a test that
  // registers it must not run before this one in the same process.
  EXPECT_EQ(zeb_alerts_static_manager, nullptr);
  // Without a manager there are no live requests to push to, and the call still returns 0, as it
  // does after a successful push.
  EXPECT_EQ(zeb_alerts_manager::EventArrived(&row, 1), 0);
}

}  // namespace
