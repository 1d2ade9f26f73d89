// ETESTATUS: for every connected process of a client element, whether
// end-to-end collection is on and what is left of the operator's end-to-end
// trace command. Rows come from the element statistics.
#ifndef ZEB_TABLES_ZEB_ETESTATUS_H_
#define ZEB_TABLES_ZEB_ETESTATUS_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_ETESTATUS_COLUMNS(COLUMN)                  \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(clname,     CLNAME,     64,    132, CHAR)     \
  COLUMN(clinitime,  CLINITIME,  196,   16,  CHAR)     \
  COLUMN(etestatus,  ETESTATUS,  212,   4,   INT)      \
  COLUMN(etedata,    ETEDATA,    216,   4,   INT)      \
  COLUMN(monittime,  MONITTIME,  220,   4,   INT)      \
  COLUMN(monitcount, MONITCOUNT, 224,   4,   INT)      \
  COLUMN(node,       NODE,       228,   64,  CHAR)
// clang-format on

ZEB_TABLE_FAMILY(etestatus, ETESTATUS, 292, ZEB_ETESTATUS_COLUMNS)

#endif  // ZEB_TABLES_ZEB_ETESTATUS_H_
