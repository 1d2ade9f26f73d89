// The table class of every attribute table: what the framework asks of a
// table object (its columns, the test of one column, its trace print) and
// how rows reach the framework (AddData, which tests each row against the
// request and inserts it). ZebTableBase<Family> is the typed part; the table
// declaration (zeb_table_columns.h) derives each table's zeb_<table>_base
// from it and adds the accessors of its columns.
#ifndef ZEB_TABLES_FAMILY_ZEB_TABLE_BASE_H_
#define ZEB_TABLES_FAMILY_ZEB_TABLE_BASE_H_

#include <cstdint>
#include <span>

#include "platform/fep/trc1.h"
#include "platform/jol/qnuvo.h"

// One column as its table declares it.
struct ZebColumn {
  const char* name;       // lower case, as GetColumnInfo reports it
  const char* attribute;  // upper case, as situations and filters name it
  uint16_t offset;
  uint16_t size;
  uint16_t type;  // COLUMN_TYPE_CHARACTER or COLUMN_TYPE_INTEGER
};

// The application of every table of the agents.
inline constexpr const char* ZEB_TABLE_APPLICATION = "ZEB";
// Rows the framework first allocates for a request.
inline constexpr int ZEB_TABLE_ALLOCATION_DEFAULT = 10;
// Results of the family: no manager could be made; no column of that index.
inline constexpr unsigned ZEB_TABLE_NO_MANAGER = 0x21060002;
inline constexpr int ZEB_TABLE_BAD_COLUMN = 0x21060007;

// Trace level bit of the "Passing row" lines of AddData.
inline constexpr uint32_t ZEB_TABLE_TRACE_ROWS = 0x01;

// The part of a table class that does not depend on the row record.
class ZebTableCore : public qnuvo {
 public:
  // Writes the object, its request, its filters and its rows to the trace
  // when the table's trace unit has the object-dump bit (0x10).
  void PrintSelf() override;
  int NumColumns() override;
  // Fills info for column i: 0, or ZEB_TABLE_BAD_COLUMN (info untouched).
  int GetColumnInfo(ColumnInfo* info, int i) override;
  // Tests the column whose attribute is attribute (compared with case) of
  // row under oper: a character column over its whole size, an integer
  // column as an integer. 0 when no column has that attribute.
  int ColumnIsException(char* row, char* attribute, _IntfOper oper, char* value) override;

  // Start of row i of the request's rows.
  char* GetRow(int i) { return Data(i); }
  // 1 when 0 <= i < NumDataItems(), else 0.
  int CheckDataIndex(int i) { return i >= 0 && i < NumDataItems() ? 1 : 0; }

 protected:
  ZebTableCore(RequestDetail* request, ContextInfo* context, TableManager* manager,
               std::span<const ZebColumn> columns, int rowSize, const char* baseName,
               TRC1_Unit& trace);

  // Writes the lines of the columns of row i (generated per table).
  virtual void PrintColumns(int i) = 0;

  // For i = 0 .. n - 1 while no InsertRow has refused a row: inserts row i
  // (rows are RowSize() apart) when it passes the request's filters. Returns
  // the last InsertRow result, 0 when none was called.
  int AddRows(char* rows, int n);

  // Location of the field at offset in row i, or null when i is not a row.
  char* ColumnAt(int i, int offset);
  // The integer at offset in row i, 0 when i is not a row.
  int IntegerAt(int i, int offset);
  // The integer value of the request's first filter on attribute, 0 when
  // there is none.
  int ThresholdInteger(const char* attribute);

  TRC1_Unit& Trace() const { return trace_; }

 private:
  std::span<const ZebColumn> columns_;
  const char* base_name_;
  TRC1_Unit& trace_;
};

// The table class of the table Family (see zeb_table_columns.h).
template <class Family>
class ZebTableBase : public ZebTableCore {
 public:
  using Row = typename Family::Row;

  ZebTableBase(RequestDetail* request, ContextInfo* context, TableManager* manager)
      : ZebTableCore(request, context, manager, Family::kColumns, sizeof(Row), Family::kBaseName,
                     Family::Trace()) {}

  // Hands rows 0 .. n - 1 to the framework, each tested again with
  // IsRowException, until InsertRow refuses one; returns the last InsertRow
  // result (0 when nothing was inserted).
  virtual int AddData(Row* rows, int n) { return AddRows(reinterpret_cast<char*>(rows), n); }
  // Non-zero when row passes the request's situation and filters.
  int IsRowException(Row* row) { return CheckForException(reinterpret_cast<char*>(row)); }
  int RowIsException(Row& row) { return IsRowException(&row); }
  void _set_data(Row& row, int) { AddData(&row, 1); }
};

#endif  // ZEB_TABLES_FAMILY_ZEB_TABLE_BASE_H_
