// MSGRATE: per statistics key of an element, the rate of all messages and of
// each kind (hundredths of a message per second) over the current and the
// history interval. abortrate carries the notification rate. Rows come from
// the performance statistics.
#ifndef ZEB_TABLES_ZEB_MSGRATE_H_
#define ZEB_TABLES_ZEB_MSGRATE_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_perf_key.h"

// clang-format off
#define ZEB_MSGRATE_COLUMNS(COLUMN)                    \
  ZEB_PERF_KEY_COLUMNS(COLUMN)                         \
  /*     column      attribute   offset size type */   \
  COLUMN(intstime,   INTSTIME,   804,   16,  CHAR)     \
  COLUMN(intetime,   INTETIME,   820,   16,  CHAR)     \
  COLUMN(msgrate,    MSGRATE,    836,   4,   INT)      \
  COLUMN(initrate,   INITRATE,   840,   4,   INT)      \
  COLUMN(comprate,   COMPRATE,   844,   4,   INT)      \
  COLUMN(drrate,     DRRATE,     848,   4,   INT)      \
  COLUMN(dtrate,     DTRATE,     852,   4,   INT)      \
  COLUMN(abortrate,  ABORTRATE,  856,   4,   INT)      \
  COLUMN(hintstime,  HINTSTIME,  860,   16,  CHAR)     \
  COLUMN(hintetime,  HINTETIME,  876,   16,  CHAR)     \
  COLUMN(hmsgrate,   HMSGRATE,   892,   4,   INT)      \
  COLUMN(hinitrate,  HINITRATE,  896,   4,   INT)      \
  COLUMN(hcomprate,  HCOMPRATE,  900,   4,   INT)      \
  COLUMN(hdrrate,    HDRRATE,    904,   4,   INT)      \
  COLUMN(hdtrate,    HDTRATE,    908,   4,   INT)      \
  COLUMN(habortrate, HABORTRATE, 912,   4,   INT)      \
  COLUMN(busflow,    BUSFLOW,    916,   132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(msgrate, MSGRATE, 1048, ZEB_MSGRATE_COLUMNS)

#endif  // ZEB_TABLES_ZEB_MSGRATE_H_
