// TFCCNTS: per statistics key of an element, how many requests, responses,
// datagrams received and transmitted and notifications the current and the
// history interval counted. Rows come from the performance statistics.
#ifndef ZEB_TABLES_ZEB_TFCCNTS_H_
#define ZEB_TABLES_ZEB_TFCCNTS_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_perf_key.h"

// clang-format off
#define ZEB_TFCCNTS_COLUMNS(COLUMN)                    \
  ZEB_PERF_KEY_COLUMNS(COLUMN)                         \
  /*     column      attribute   offset size type */   \
  COLUMN(intstime,   INTSTIME,   804,   16,  CHAR)     \
  COLUMN(intetime,   INTETIME,   820,   16,  CHAR)     \
  COLUMN(reqcount,   REQCOUNT,   836,   4,   INT)      \
  COLUMN(rspcount,   RSPCOUNT,   840,   4,   INT)      \
  COLUMN(drcount,    DRCOUNT,    844,   4,   INT)      \
  COLUMN(dtcount,    DTCOUNT,    848,   4,   INT)      \
  COLUMN(notcount,   NOTCOUNT,   852,   4,   INT)      \
  COLUMN(hintstime,  HINTSTIME,  856,   16,  CHAR)     \
  COLUMN(hintetime,  HINTETIME,  872,   16,  CHAR)     \
  COLUMN(hreqcount,  HREQCOUNT,  888,   4,   INT)      \
  COLUMN(hrspcount,  HRSPCOUNT,  892,   4,   INT)      \
  COLUMN(hdrcount,   HDRCOUNT,   896,   4,   INT)      \
  COLUMN(hdtcount,   HDTCOUNT,   900,   4,   INT)      \
  COLUMN(hnotcount,  HNOTCOUNT,  904,   4,   INT)      \
  COLUMN(busflow,    BUSFLOW,    908,   132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(tfccnts, TFCCNTS, 1040, ZEB_TFCCNTS_COLUMNS)

#endif  // ZEB_TABLES_ZEB_TFCCNTS_H_
