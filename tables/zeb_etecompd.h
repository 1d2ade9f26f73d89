// ETECOMPD: one detail row for each hop of an end-to-end message path: the
// component, element and service passed, times and sizes in and out, and the
// location of the hop's node with the names one level up and down. Rows come
// from the end-to-end tracking; the agent keeps the request's LEVEL filter.
#ifndef ZEB_TABLES_ZEB_ETECOMPD_H_
#define ZEB_TABLES_ZEB_ETECOMPD_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_hop_columns.h"

// clang-format off
#define ZEB_ETECOMPD_COLUMNS(COLUMN)                   \
  ZEB_HOP_COLUMNS(COLUMN)                              \
  /*     column      attribute   offset size type */   \
  COLUMN(transport,  TRANSPORT,  1116,  4,   INT)      \
  COLUMN(appltime,   APPLTIME,   1120,  4,   INT)      \
  COLUMN(accsvctime, ACCSVCTIME, 1124,  4,   INT)      \
  COLUMN(msgrcvdttm, MSGRCVDTTM, 1128,  16,  CHAR)     \
  COLUMN(msgsnddttm, MSGSNDDTTM, 1144,  16,  CHAR)     \
  COLUMN(byterecvd,  BYTERECVD,  1160,  4,   INT)      \
  COLUMN(bytesent,   BYTESENT,   1164,  4,   INT)      \
  COLUMN(rowtype,    ROWTYPE,    1168,  4,   INT)      \
  COLUMN(location,   LOCATION,   1172,  256, CHAR)     \
  COLUMN(subsystem,  SUBSYSTEM,  1428,  48,  CHAR)     \
  COLUMN(nickname,   NICKNAME,   1476,  132, CHAR)     \
  COLUMN(level,      LEVEL,      1608,  4,   INT)      \
  COLUMN(id_zoomout, ID_ZOOMOUT, 1612,  64,  CHAR)     \
  COLUMN(id_zoomin,  ID_ZOOMIN,  1676,  64,  CHAR)     \
  COLUMN(rsptype,    RSPTYPE,    1740,  4,   INT)      \
  COLUMN(msgformat,  MSGFORMAT,  1744,  132, CHAR)     \
  COLUMN(branch,     BRANCH,     1876,  132, CHAR)     \
  COLUMN(busflow,    BUSFLOW,    2008,  132, CHAR)     \
  COLUMN(bussvcei,   BUSSVCEI,   2140,  132, CHAR)     \
  COLUMN(operid,     OPERID,     2272,  132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(etecompd, ETECOMPD, 2404, ZEB_ETECOMPD_COLUMNS)

#endif  // ZEB_TABLES_ZEB_ETECOMPD_H_
