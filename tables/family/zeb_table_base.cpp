// The row-independent part of every table class: column catalogue, column
// test, trace print and the hand-over of rows to the framework.
#include "tables/family/zeb_table_base.h"

#include <cstring>

// Drives a table from its column catalogue rather than per-table code: the offsets, sizes and
// types in columns_ steer both the column listing and the filter test. Rows enter through AddRows,
// which puts each one through CheckForException before InsertRow; stored rows are read back by
// index through ColumnAt and IntegerAt. The catalogue, base name and trace unit are referenced,
// not copied, so they must outlive the object.
ZebTableCore::ZebTableCore(RequestDetail* request, ContextInfo* context, TableManager* manager,
                           std::span<const ZebColumn> columns, int rowSize, const char* baseName,
                           TRC1_Unit& trace)
    : qnuvo(request, context, manager), columns_(columns), base_name_(baseName), trace_(trace) {
  SetRowSize(rowSize);
  SetAllocationDefault(ZEB_TABLE_ALLOCATION_DEFAULT);
}

int ZebTableCore::NumColumns() { return static_cast<int>(columns_.size()); }

int ZebTableCore::GetColumnInfo(ColumnInfo* info, int i) {
  if (i < 0 || i >= NumColumns() || info == nullptr) return ZEB_TABLE_BAD_COLUMN;
  const ZebColumn& column = columns_[static_cast<size_t>(i)];
  *info = ColumnInfo{column.name, column.offset, column.size, column.type};
  return 0;
}

int ZebTableCore::ColumnIsException(char* row, char* attribute, _IntfOper oper, char* value) {
  if (row == nullptr || attribute == nullptr) return 0;
  for (const ZebColumn& column : columns_) {
    if (strcmp(column.attribute, attribute) != 0) continue;
    if (column.type == COLUMN_TYPE_CHARACTER)
      return IsException(oper, row + column.offset, value, column.size);
    // Copied out because row is a plain char buffer with no alignment promise. column.size is not
    // consulted: the table declaration accepts only 4-byte integer columns.
    int32_t field;
    memcpy(&field, row + column.offset, sizeof field);
    return IsException(oper, static_cast<long>(field), value);
  }
  return 0;
}

int ZebTableCore::AddRows(char* rows, int n) {
  const int size = RowSize();
  int result = 0;
  for (int i = 0; i < n && result == 0; ++i) {
    // Widened before the multiplication so that a large row index cannot overflow int.
    char* row = rows + static_cast<ptrdiff_t>(i) * size;
    // A filtered row leaves result alone and does not end the loop. If row 0 inserts with 0, row 1
    // is filtered and row 2 returns 5, the loop stops there and 5 is returned.
    if (CheckForException(row) == 0) continue;
    if (trace_.On(ZEB_TABLE_TRACE_ROWS))
      TRC1_Printf(trace_, __LINE__, "Passing row %d to InsertRow().", i);
    result = InsertRow(row);
  }
  return result;
}

char* ZebTableCore::ColumnAt(int i, int offset) {
  return CheckDataIndex(i) ? GetRow(i) + offset : nullptr;
}

int ZebTableCore::IntegerAt(int i, int offset) {
  const char* field = ColumnAt(i, offset);
  // Callers cannot tell this 0 from a stored 0.
  if (field == nullptr) return 0;
  int32_t value;
  memcpy(&value, field, sizeof value);
  return value;
}

int ZebTableCore::ThresholdInteger(const char* attribute) {
  const char* threshold = GetFirstThreshold(attribute);
  if (threshold == nullptr) return 0;
  // The threshold of an integer column is read as four binary bytes in host order, not parsed as
  // digits.
  int32_t value;
  memcpy(&value, threshold, sizeof value);
  return value;
}

void ZebTableCore::PrintSelf() {
  if (!trace_.On(TRC1_LEVEL_DUMP)) return;
  TRC1_Printf(trace_, __LINE__, "%s @%p <%u,%u>\n", base_name_, static_cast<void*>(this),
              static_cast<unsigned>(Handle()), static_cast<unsigned>(SampleCount()));
  TRC1_Printf(trace_, __LINE__, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n",
              ApplicationName(), TableName(), _get_interval(), _get_sampletype());
  DumpThresholds();
  TRC1_Printf(trace_, __LINE__, "\t_data {\n");
  TRC1_Printf(trace_, __LINE__, "\t\tcount=%d, allocated=%d, allocSize=%d\n", NumDataItems(),
              NumRowsAllocated(), AllocationDefault());
  for (unsigned i = 0; i < static_cast<unsigned>(NumDataItems()); ++i) {
    TRC1_Printf(trace_, __LINE__, "\t\t{\n");
    PrintColumns(static_cast<int>(i));
    TRC1_Printf(trace_, __LINE__, "\t\t}\n");
  }
  TRC1_Printf(trace_, __LINE__, "}\n");
}
