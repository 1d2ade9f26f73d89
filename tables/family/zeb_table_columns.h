// The column declaration of an attribute table and what it expands into.
//
// A table is declared once, as a list of columns in column order:
//
//   #define ZEB_EXAMPLE_COLUMNS(COLUMN)                    (each line but the
//     COLUMN(originnode, ORIGINNODE, 0,  64, CHAR)        last ends with a
//     COLUMN(count,      COUNT,      64, 4,  INT)         backslash)
//   ZEB_TABLE_FAMILY(example, EXAMPLE, 68, ZEB_EXAMPLE_COLUMNS)
//
// Each line gives the lower-case column name, its upper-case attribute, its
// offset and size in the row and its type: CHAR, a blank-padded character
// field without a NUL, or INT, a 4-byte signed integer in host byte order.
// ZEB_TABLE_FAMILY then makes, for the table "example":
//
//   zeb_example_data_t        the row record, checked against every offset,
//                             size and attribute and against the row size;
//   zeb_example_family        the table's constants and column catalogue;
//   zeb_example_base          the table class (base qnuvo through
//                             ZebTableBase) with the five accessors of each
//                             column and its trace print;
//   zeb_example_manager       the manager, and zeb_example_static_manager;
//   zeb_example_application,  "ZEB" and "EXAMPLE";
//   zeb_example_table
//   zeb_example_init()        declared here; ZEB_TABLE_INIT(example) defines
//                             it where the agent class is complete.
//
// The agent class zeb_example_agent (base zeb_example_base) is the program's:
// it overrides TakeSample and the destructor.
#ifndef ZEB_TABLES_FAMILY_ZEB_TABLE_COLUMNS_H_
#define ZEB_TABLES_FAMILY_ZEB_TABLE_COLUMNS_H_

#include <cstddef>
#include <cstdint>

#include "platform/fep/trc1.h"
#include "platform/jol/qnuvo.h"
#include "tables/family/zeb_table_base.h"
#include "tables/family/zeb_table_manager.h"

// True when attribute is name in upper case (ASCII letters; other characters
// equal).
constexpr bool ZebIsUpperName(const char* attribute, const char* name) {
  for (; *name != '\0'; ++name, ++attribute) {
    char upper = (*name >= 'a' && *name <= 'z') ? static_cast<char>(*name - 'a' + 'A') : *name;
    if (*attribute != upper) return false;
  }
  return *attribute == '\0';
}

// Row record member of one column.
#define ZEB_COLUMN_FIELD(name, ATTR, offset, size, type) ZEB_FIELD_##type(name, size)
#define ZEB_FIELD_CHAR(name, size) char name[size];
#define ZEB_FIELD_INT(name, size) int32_t name;

// Layout checks of one column (inside the table's layout namespace, where
// Row names the row record).
#define ZEB_COLUMN_CHECK(name, ATTR, offset, size, type)                              \
  static_assert(offsetof(Row, name) == (offset), "offset of column " #name);          \
  static_assert(sizeof(Row::name) == (size), "size of column " #name);                \
  static_assert(ZebIsUpperName(#ATTR, #name), "attribute " #ATTR " of column " #name); \
  static_assert(ZEB_TYPE_##type != COLUMN_TYPE_INTEGER || ((size) == 4 && (offset) % 4 == 0), \
                "integer column " #name);
#define ZEB_TYPE_CHAR COLUMN_TYPE_CHARACTER
#define ZEB_TYPE_INT COLUMN_TYPE_INTEGER

// Catalogue entry of one column.
#define ZEB_COLUMN_ENTRY(name, ATTR, offset, size, type) \
  ZebColumn{#name, #ATTR, (offset), (size), ZEB_TYPE_##type},

// The five accessors of one column.
#define ZEB_COLUMN_ACCESSORS(name, ATTR, offset, size, type)                     \
  char* _getloc_thres_##name() { return GetFirstThreshold(#ATTR); }               \
  _IntfOper _get_oper_##name() { return GetFirstOperator(#ATTR); }                \
  char* _getloc_value_##name(int i) { return ColumnAt(i, (offset)); }             \
  ZEB_VALUE_ACCESSORS_##type(_get_thres_##name, _get_value_##name, #ATTR, (offset))
#define ZEB_VALUE_ACCESSORS_CHAR(thres, value, attribute, offset) \
  char* thres() { return GetFirstThreshold(attribute); }          \
  char* value(int i) { return ColumnAt(i, offset); }
#define ZEB_VALUE_ACCESSORS_INT(thres, value, attribute, offset) \
  int thres() { return ThresholdInteger(attribute); }            \
  int value(int i) { return IntegerAt(i, offset); }

// The trace line of one column of row i.
#define ZEB_COLUMN_PRINT(name, ATTR, offset, size, type) \
  ZEB_PRINT_##type(#name, #size, _get_value_##name(i))
#define ZEB_PRINT_CHAR(label, size, value) \
  TRC1_Printf(Trace(), __LINE__, "\t\t" label "=\"%." size "s\"\n", value);
#define ZEB_PRINT_INT(label, size, value) \
  TRC1_Printf(Trace(), __LINE__, "\t\t" label "=%d\n", value);

#define ZEB_TABLE_FAMILY(table, TABLE, row_bytes, COLUMNS)                                \
  struct zeb_##table##_data_t {                                                           \
    COLUMNS(ZEB_COLUMN_FIELD)                                                             \
  };                                                                                      \
  namespace zeb_##table##_layout {                                                        \
  using Row = zeb_##table##_data_t;                                                       \
  static_assert(sizeof(Row) == (row_bytes), "row size of " #TABLE);                       \
  COLUMNS(ZEB_COLUMN_CHECK)                                                               \
  }                                                                                       \
  class zeb_##table##_agent;                                                              \
  struct zeb_##table##_family {                                                           \
    using Row = zeb_##table##_data_t;                                                     \
    using Agent = zeb_##table##_agent;                                                    \
    static constexpr const char* kTable = #TABLE;                                         \
    static constexpr const char* kBaseName = "zeb_" #table "_base";                       \
    static constexpr ZebColumn kColumns[] = {COLUMNS(ZEB_COLUMN_ENTRY)};                  \
    static TRC1_Unit& Trace() {                                                           \
      static TRC1_Unit unit("ZEB.table." #table);                                         \
      return unit;                                                                        \
    }                                                                                     \
  };                                                                                      \
  inline constexpr const char* zeb_##table##_application = ZEB_TABLE_APPLICATION;        \
  inline constexpr const char* zeb_##table##_table = #TABLE;                              \
  class zeb_##table##_base : public ZebTableBase<zeb_##table##_family> {                  \
   public:                                                                                \
    using ZebTableBase::ZebTableBase;                                                     \
    COLUMNS(ZEB_COLUMN_ACCESSORS)                                                         \
                                                                                          \
   protected:                                                                             \
    void PrintColumns(int i) override { COLUMNS(ZEB_COLUMN_PRINT) }                      \
  };                                                                                      \
  using zeb_##table##_manager = ZebTableManager<zeb_##table##_family>;                    \
  inline zeb_##table##_manager*& zeb_##table##_static_manager =                           \
      zeb_##table##_manager::static_manager;                                              \
  unsigned zeb_##table##_init();

// Defines zeb_<table>_init: creates the table's manager (once) and registers
// it with the framework. Use it where zeb_<table>_agent is complete.
#define ZEB_TABLE_INIT(table) \
  unsigned zeb_##table##_init() { return ZebRegisterTable<zeb_##table##_family>(); }

#endif  // ZEB_TABLES_FAMILY_ZEB_TABLE_COLUMNS_H_
