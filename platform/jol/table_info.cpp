// Table descriptions and the conversion of texts into typed values.
#include "platform/jol/table_info.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/jol/qnuvo.h"
#include "platform/jol/request_driver.h"
#include "platform/jol/table_manager.h"

namespace jol {
namespace {

// Turns a table's own column description into a checked TableInfo, then uses it to turn texts into
// filters and row bytes. DescribeTable fills the description under the manager's describe mutex by
// way of Read, keeps it with the manager and hands out a copy. AddFilter, BlankRow and SetRowValue
// work from such a copy and never go back to the manager; they rely on the column types and sizes
// that Read has let through.
constexpr int kMostColumns = 1024;
// Bounds filter values only; a text put into a row is bounded by its column's size.
constexpr size_t kMostValue = 4096;

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The whole text must be the number: "12x" fails because end stops at x, and 2147483648 fits a
// long long but exceeds INT32_MAX. Leading white space and a sign pass, as strtoll takes them. On
// failure *value is left alone.
bool ParseInt32(std::string_view text, int32_t* value) {
  std::string copy(text);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would otherwise count
  // as a failure here.
  errno = 0;
  long long number = strtoll(copy.c_str(), &end, 10);
  // An empty text needs its own test: strtoll would leave end on the terminating NUL and yield 0.
  if (copy.empty() || errno || *end != '\0' || number < INT32_MIN ||
      number > INT32_MAX)
    return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Reads the columns of a fresh table object and checks that they fit its rows.
Status Read(qnuvo* object, TableInfo* info) {
  info->row_size = object->RowSize();
  if (info->row_size <= 0)
    return Status::Error("table " + info->table + " sets no row size");
  int count = object->NumColumns();
  if (count <= 0 || count > kMostColumns)
    return Status::Error("table " + info->table + " reports " +
                         std::to_string(count) + " columns");
  for (int i = 0; i < count; ++i) {
    ColumnInfo column{};
    if (object->GetColumnInfo(&column, i) != 0 || !column.name || !*column.name)
      return Status::Error("table " + info->table + " does not describe column " +
                           std::to_string(i));
    // An integer must be exactly 4 bytes, because SetRowValue copies an int32_t into the field.
    bool typed = (column.type == COLUMN_TYPE_CHARACTER && column.size > 0) ||
                 (column.type == COLUMN_TYPE_INTEGER && column.size == 4);
    // With a row size of 12, an integer at offset 8 ends at 12 and passes; at offset 10 it would
    // end at 14 and is refused.
    if (!typed || column.offset + column.size > info->row_size)
      return Status::Error("table " + info->table + ": column " + column.name +
                           " does not fit its row");
    // The names are copied into strings, so the description stays usable after DescribeTable has
    // deleted the object.
    info->columns.push_back(Column{column.name, Upper(column.name), column.type,
                                   column.offset, column.size});
  }
  return Status::Ok();
}

}  // namespace

const Column* TableInfo::Find(std::string_view attribute) const {
  // Sizes are compared first because attribute need not end in a NUL, and so that a mere prefix
  // does not match. The result points into columns and lasts only as long as they stay unchanged.
  for (const Column& column : columns)
    if (column.attribute.size() == attribute.size() &&
        strncasecmp(column.attribute.data(), attribute.data(), attribute.size()) == 0)
      return &column;
  return nullptr;
}

Status DescribeTable(TableManager* manager, TableInfo* info) {
  // Held while the object is made and read, so a second caller waits and then finds the finished
  // description.
  std::lock_guard<std::mutex> hold(RequestDriver::DescribeMutex(manager));
  std::unique_ptr<TableInfo>& known = RequestDriver::Described(manager);
  if (!known) {
    auto fresh = std::make_unique<TableInfo>();
    fresh->application = manager->ApplicationName();
    fresh->table = manager->TableName();
    RequestDetail empty(fresh->application, fresh->table);
    Status status;
    // The table's own code runs in here, the object's destructor included; whatever it throws
    // becomes a Status.
    try {
      std::unique_ptr<qnuvo> object(manager->CreateQnuvo(&empty, nullptr));
      status = object ? Read(object.get(), fresh.get())
                      : Status::Error("table " + fresh->table + " made no object");
    } catch (const std::exception& error) {
      status = Status::Error("table " + fresh->table + " failed: " + error.what());
    } catch (...) {
      status = Status::Error("table " + fresh->table + " failed");
    }
    // A failed description is not kept, so the next call tries again.
    if (!status.ok()) return status;
    known = std::move(fresh);
  }
  *info = *known;
  return Status::Ok();
}

Status AddFilter(const TableInfo& table, std::string_view attribute,
                 std::string_view oper, std::string_view value,
                 RequestDetail* request) {
  // All checks come before the request is touched, so a failed call adds no filter.
  const Column* column = table.Find(attribute);
  if (!column)
    return Status::Error("unknown column " + std::string(attribute) + " in table " +
                         table.table);
  _IntfOper code;
  if (!ParseOperator(oper, &code))
    return Status::Error("unknown operator " + std::string(oper) + " (use one of " +
                         OperatorList() + ")");
  if (value.size() > kMostValue)
    return Status::Error("the value for " + column->attribute + " is longer than " +
                         std::to_string(kMostValue) + " characters");
  // Must precede ParseInt32, which stops at the first NUL and would read "12", NUL, "x" as 12.
  if (value.find('\0') != std::string_view::npos)
    return Status::Error("the value for " + column->attribute + " holds a NUL");
  if (column->type == COLUMN_TYPE_INTEGER) {
    int32_t number;
    if (!ParseInt32(value, &number))
      return Status::Error("the value '" + std::string(value) + "' of integer column " +
                           column->attribute + " is not a 32-bit integer");
    request->AddIntegerFilter(column->attribute, code, number);
  } else {
    request->AddTextFilter(column->attribute, code, value);
  }
  return Status::Ok();
}

std::vector<char> BlankRow(const TableInfo& table) {
  // Zeroing first covers integer columns and gaps between columns; the loop then blanks only the
  // text. A text of 8 at offset 0 and an integer at 8 give eight blanks and four zero bytes.
  std::vector<char> row(static_cast<size_t>(table.row_size), '\0');
  for (const Column& column : table.columns)
    if (column.type == COLUMN_TYPE_CHARACTER)
      memset(row.data() + column.offset, ' ', static_cast<size_t>(column.size));
  return row;
}

// The caller provides row with at least row_size bytes, such as one from BlankRow; on failure it
// is unchanged.
Status SetRowValue(const TableInfo& table, std::string_view attribute,
                   std::string_view value, char* row) {
  const Column* column = table.Find(attribute);
  if (!column)
    return Status::Error("unknown column " + std::string(attribute) + " in table " +
                         table.table);
  char* field = row + column->offset;
  if (column->type == COLUMN_TYPE_INTEGER) {
    int32_t number;
    if (!ParseInt32(value, &number))
      return Status::Error("the value '" + std::string(value) + "' of integer column " +
                           column->attribute + " is not a 32-bit integer");
    // memcpy, since the field's address need not be aligned for an int32_t; the bytes are in the
    // host's order.
    memcpy(field, &number, sizeof number);
    return Status::Ok();
  }
  if (value.size() > static_cast<size_t>(column->size))
    return Status::Error("the value for " + column->attribute + " is longer than " +
                         std::to_string(column->size) + " characters");
  // Blanking first removes what a longer earlier value left: "AB" in a column of 4 becomes "AB"
  // and two blanks. A value that fills the column has no terminating NUL.
  memset(field, ' ', static_cast<size_t>(column->size));
  memcpy(field, value.data(), value.size());
  return Status::Ok();
}

}  // namespace jol
