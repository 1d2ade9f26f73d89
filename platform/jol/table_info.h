// What the framework knows of a registered table: its row size and columns,
// learnt once from a table object made for an empty request. Also the
// conversion of an operator's texts into typed filter values and row fields.
#ifndef ZEB_PLATFORM_JOL_TABLE_INFO_H_
#define ZEB_PLATFORM_JOL_TABLE_INFO_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/jol/filter.h"
#include "platform/jol/request_detail.h"
#include "platform/jol/status.h"

class TableManager;

namespace jol {

struct Column {
  std::string name;       // lower case, as GetColumnInfo reports it
  std::string attribute;  // upper case, as filters name it
  int type = 0;           // COLUMN_TYPE_CHARACTER or COLUMN_TYPE_INTEGER
  int offset = 0;
  int size = 0;
};

struct TableInfo {
  std::string application;
  std::string table;
  int row_size = 0;
  std::vector<Column> columns;

  // The column of an attribute or name, in any case; null when none.
  const Column* Find(std::string_view attribute) const;
};

// Describes a registered table. The first call makes and deletes one table
// object; the description is kept with the manager. Fails when the table's
// columns do not fit its rows.
Status DescribeTable(TableManager* manager, TableInfo* info);

// Adds the filter "attribute oper value" to request, converting value to the
// column's type. Fails for an unknown column or operator or a value that is
// not a 32-bit integer for an integer column.
Status AddFilter(const TableInfo& table, std::string_view attribute,
                 std::string_view oper, std::string_view value,
                 RequestDetail* request);

// A row with every character column blank and every other byte 0.
std::vector<char> BlankRow(const TableInfo& table);

// Sets the column of attribute in row to value: text blank-padded (at most
// the column's size), or a 32-bit integer.
Status SetRowValue(const TableInfo& table, std::string_view attribute,
                   std::string_view value, char* row);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_TABLE_INFO_H_
