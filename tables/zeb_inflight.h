// INFLIGHT: the messages that client applications sent into the platform,
// hop by hop: names, times and sizes of each hop, the network it used and
// the location of its node with the names one level up and down. Rows come
// from the in-flight tracking; the agent keeps the request's LEVEL filter.
#ifndef ZEB_TABLES_ZEB_INFLIGHT_H_
#define ZEB_TABLES_ZEB_INFLIGHT_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_hop_columns.h"

// clang-format off
#define ZEB_INFLIGHT_COLUMNS(COLUMN)                   \
  ZEB_HOP_COLUMNS(COLUMN)                              \
  /*     column      attribute   offset size type */   \
  COLUMN(appltime,   APPLTIME,   1116,  4,   INT)      \
  COLUMN(msgrcvdttm, MSGRCVDTTM, 1120,  16,  CHAR)     \
  COLUMN(msgsnddttm, MSGSNDDTTM, 1136,  16,  CHAR)     \
  COLUMN(byterecvd,  BYTERECVD,  1152,  4,   INT)      \
  COLUMN(bytesent,   BYTESENT,   1156,  4,   INT)      \
  COLUMN(rowtype,    ROWTYPE,    1160,  4,   INT)      \
  COLUMN(location,   LOCATION,   1164,  256, CHAR)     \
  COLUMN(subsystem,  SUBSYSTEM,  1420,  48,  CHAR)     \
  COLUMN(nickname,   NICKNAME,   1468,  132, CHAR)     \
  COLUMN(level,      LEVEL,      1600,  4,   INT)      \
  COLUMN(id_zoomout, ID_ZOOMOUT, 1604,  64,  CHAR)     \
  COLUMN(id_zoomin,  ID_ZOOMIN,  1668,  64,  CHAR)     \
  COLUMN(rsptype,    RSPTYPE,    1732,  4,   INT)      \
  COLUMN(msgformat,  MSGFORMAT,  1736,  132, CHAR)     \
  COLUMN(transport,  TRANSPORT,  1868,  4,   INT)      \
  COLUMN(nethigh,    NETHIGH,    1872,  132, CHAR)     \
  COLUMN(netlow,     NETLOW,     2004,  132, CHAR)     \
  COLUMN(subnet,     SUBNET,     2136,  132, CHAR)     \
  COLUMN(branch,     BRANCH,     2268,  132, CHAR)     \
  COLUMN(msgname,    MSGNAME,    2400,  132, CHAR)     \
  COLUMN(elapsed,    ELAPSED,    2532,  4,   INT)      \
  COLUMN(trantime,   TRANTIME,   2536,  4,   INT)      \
  COLUMN(busflow,    BUSFLOW,    2540,  132, CHAR)     \
  COLUMN(bussvcei,   BUSSVCEI,   2672,  132, CHAR)     \
  COLUMN(operid,     OPERID,     2804,  132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(inflight, INFLIGHT, 2936, ZEB_INFLIGHT_COLUMNS)

#endif  // ZEB_TABLES_ZEB_INFLIGHT_H_
