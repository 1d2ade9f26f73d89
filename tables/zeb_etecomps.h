// ETECOMPS: one summary row for each end-to-end message path that has come
// back to its client: start and end, response time and how it splits into
// time inside the elements and time between them. Rows come from the
// end-to-end tracking.
#ifndef ZEB_TABLES_ZEB_ETECOMPS_H_
#define ZEB_TABLES_ZEB_ETECOMPS_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_ETECOMPS_COLUMNS(COLUMN)                   \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(clname,     CLNAME,     64,    132, CHAR)     \
  COLUMN(init,       INIT,       196,   16,  CHAR)     \
  COLUMN(clnode,     CLNODE,     212,   64,  CHAR)     \
  COLUMN(username,   USERNAME,   276,   132, CHAR)     \
  COLUMN(msgsdttm,   MSGSDTTM,   408,   16,  CHAR)     \
  COLUMN(msgedttm,   MSGEDTTM,   424,   16,  CHAR)     \
  COLUMN(resptime,   RESPTIME,   440,   4,   INT)      \
  COLUMN(appltime,   APPLTIME,   444,   4,   INT)      \
  COLUMN(netwtime,   NETWTIME,   448,   4,   INT)      \
  COLUMN(themeid,    THEMEID,    452,   48,  CHAR)     \
  COLUMN(busservc,   BUSSERVC,   500,   132, CHAR)     \
  COLUMN(rsptype,    RSPTYPE,    632,   4,   INT)      \
  COLUMN(branch,     BRANCH,     636,   132, CHAR)     \
  COLUMN(busflow,    BUSFLOW,    768,   132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(etecomps, ETECOMPS, 900, ZEB_ETECOMPS_COLUMNS)

#endif  // ZEB_TABLES_ZEB_ETECOMPS_H_
