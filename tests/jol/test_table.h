// TESTTAB: a small table written for the tests the way every attribute table
// is written on the framework: a row record, a column list, a manager and a
// table class that tests rows with CheckForException and inserts them.
#ifndef ZEB_TESTS_JOL_TEST_TABLE_H_
#define ZEB_TESTS_JOL_TEST_TABLE_H_

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jol/jol.h"

// Builds rows, produces them on request and records what the framework passed in. TestManager
// makes a TestTable for a request; the constructor writes the request's subnodes and filters to
// the process-wide TestState. TakeSample copies the rows that SetTestRows stored there, tests them
// and inserts those that pass, while ColumnIsException decides a single comparison. The mutex in
// TestState guards its vectors, and the object counters are atomic.
struct test_row_t {
  char originnode[64];
  char name[20];
  int32_t count;
  int32_t level;
};
// The column list repeats these offsets as plain numbers, so a change of layout must fail to
// compile here.
static_assert(sizeof(test_row_t) == 92);
static_assert(offsetof(test_row_t, name) == 64);
static_assert(offsetof(test_row_t, count) == 84);
static_assert(offsetof(test_row_t, level) == 88);

struct TestColumn {
  const char* name;
  const char* attribute;
  uint16_t offset;
  uint16_t size;
  uint16_t type;
};

inline constexpr TestColumn kTestColumns[] = {
    {"originnode", "ORIGINNODE", 0, 64, COLUMN_TYPE_CHARACTER},
    {"name", "NAME", 64, 20, COLUMN_TYPE_CHARACTER},
    {"count", "COUNT", 84, 4, COLUMN_TYPE_INTEGER},
    {"level", "LEVEL", 88, 4, COLUMN_TYPE_INTEGER},
};

// Pads the text fields with blanks and adds no NUL. The node may have at most 64 bytes and the
// name at most 20, since both are copied at full length.
inline test_row_t MakeRow(const std::string& node, const std::string& name,
                          int32_t count, int32_t level = 1) {
  test_row_t row;
  memset(&row, ' ', sizeof row);
  memcpy(row.originnode, node.data(), node.size());
  memcpy(row.name, name.data(), name.size());
  row.count = count;
  row.level = level;
  return row;
}

// What the table produces and what it saw; shared with the tests.
struct TestTableState {
  std::mutex mutex;
  std::vector<test_row_t> rows;  // produced by every sample
  std::atomic<int> live{0};      // table objects in existence
  std::atomic<int> made{0};      // table objects ever made
  std::atomic<int> prints{0};
  // What the last object made read from its request in its constructor.
  std::vector<std::string> subnodes;
  std::vector<std::string> filters;  // "ATTRIBUTE oper value"
  int level = 0;                     // value of its last LEVEL filter
};

// A local static in an inline function gives all source files that include this header the same
// object, made on first use.
inline TestTableState& TestState() {
  static TestTableState state;
  return state;
}

class TestTable : public qnuvo {
 public:
  TestTable(RequestDetail* request, ContextInfo* context, TableManager* manager)
      : qnuvo(request, context, manager) {
    SetRowSize(sizeof(test_row_t));
    // Small on purpose: three rows already make the buffer grow.
    SetAllocationDefault(2);
    TestTableState& state = TestState();
    ++state.live;
    ++state.made;
    // The mutex is not recursive, so a test must not hold it while it creates a table object.
    std::lock_guard<std::mutex> hold(state.mutex);
    state.subnodes.clear();
    for (const char* name = GetSubnode(); *name; name = GetSubnode())
      state.subnodes.push_back(name);
    // The loop used up the subnode list; the reset lets later callers read it from the start. The
    // filter index is reset below for the same reason.
    ResetGetSubnode();
    state.filters.clear();
    FLT1_FILTERINFO* filter;
    while (GetFilterInfo(&filter) == 0) {
      bool integer = strcmp(filter->attribute, "COUNT") == 0 ||
                     strcmp(filter->attribute, "LEVEL") == 0;
      int32_t number = 0;
      // An integer filter carries its value as four binary bytes, not as text; they are copied
      // because the buffer need not be aligned for an int32_t.
      if (integer) memcpy(&number, filter->value, sizeof number);
      state.filters.push_back(std::string(filter->attribute) + " " +
                              std::to_string(filter->oper) + " " +
                              (integer ? std::to_string(number) : filter->value));
      if (strcmp(filter->attribute, "LEVEL") == 0) state.level = number;
    }
    ResetFilterIndex();
  }
  ~TestTable() override { --TestState().live; }

  void PrintSelf() override { ++TestState().prints; }

  void TakeSample() override {
    std::vector<test_row_t> rows;
    {
      // Only the copy is made under the lock, so filters and inserts run without it.
      std::lock_guard<std::mutex> hold(TestState().mutex);
      rows = TestState().rows;
    }
    ++samples;
    for (test_row_t& row : rows) {
      char* bytes = reinterpret_cast<char*>(&row);
      // A row that fails the filters is skipped, but a refused insert, such as one over the row
      // limit, ends the sample.
      if (CheckForException(bytes) && InsertRow(bytes) != 0) break;
    }
  }

  int NumColumns() override { return 4; }

  int GetColumnInfo(ColumnInfo* info, int i) override {
    if (i < 0 || i >= NumColumns()) return 0x21060007;
    const TestColumn& column = kTestColumns[i];
    *info = ColumnInfo{column.name, column.offset, column.size, column.type};
    return 0;
  }

  int ColumnIsException(char* row, char* attribute, _IntfOper oper,
                        char* value) override {
    for (const TestColumn& column : kTestColumns) {
      if (strcmp(attribute, column.attribute) != 0) continue;
      if (column.type == COLUMN_TYPE_CHARACTER)
        return IsException(oper, row + column.offset, value, column.size);
      int32_t field;
      // Copied out because the row is a plain byte pointer with no promise of alignment.
      memcpy(&field, row + column.offset, sizeof field);
      return IsException(oper, static_cast<long>(field), value);
    }
    // An attribute the table does not have matches no row. Names are compared exactly here, so
    // they must arrive in upper case.
    return 0;
  }

  int samples = 0;  // TakeSample calls on this object
};

class TestManager : public TableManager {
 public:
  TestManager() : TableManager("TEST", "TESTTAB") {}
  explicit TestManager(const char* table) : TableManager("TEST", table) {}
  qnuvo* CreateQnuvo(RequestDetail* request, ContextInfo* context) override {
    return new TestTable(request, context, this);
  }
};

inline void SetTestRows(std::vector<test_row_t> rows) {
  std::lock_guard<std::mutex> hold(TestState().mutex);
  TestState().rows = std::move(rows);
}

#endif  // ZEB_TESTS_JOL_TEST_TABLE_H_
