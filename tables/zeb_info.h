// INFO: answers the question of a request's REQUEST filter, one row per item
// of the answer. The one question served is "BusinessFlow".
#ifndef ZEB_TABLES_ZEB_INFO_H_
#define ZEB_TABLES_ZEB_INFO_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_INFO_COLUMNS(COLUMN)                       \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(request,    REQUEST,    64,    255, CHAR)     \
  COLUMN(response,   RESPONSE,   319,   255, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(info, INFO, 574, ZEB_INFO_COLUMNS)

#endif  // ZEB_TABLES_ZEB_INFO_H_
