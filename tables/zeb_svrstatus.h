// SVRSTATUS: one row per monitored business element or bridge: its start
// settings, how many of its processes are connected and expected, a status
// that places the connected count against its minimum and maximum
// (zeb_row_rules.h), its class of service and availability, and the network
// of its first process. Rows come from the element statistics.
#ifndef ZEB_TABLES_ZEB_SVRSTATUS_H_
#define ZEB_TABLES_ZEB_SVRSTATUS_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_SVRSTATUS_COLUMNS(COLUMN)                  \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(node,       NODE,       64,    64,  CHAR)     \
  COLUMN(startgroup, STARTGROUP, 128,   132, CHAR)     \
  COLUMN(buselmt,    BUSELMT,    260,   132, CHAR)     \
  COLUMN(startbusem, STARTBUSEM, 392,   264, CHAR)     \
  COLUMN(service,    SERVICE,    656,   132, CHAR)     \
  COLUMN(parameter,  PARAMETER,  788,   132, CHAR)     \
  COLUMN(actprocs,   ACTPROCS,   920,   4,   INT)      \
  COLUMN(minprocs,   MINPROCS,   924,   4,   INT)      \
  COLUMN(maxprocs,   MAXPROCS,   928,   4,   INT)      \
  COLUMN(clsofsvc,   CLSOFSVC,   932,   4,   INT)      \
  COLUMN(powerrate,  POWERRATE,  936,   4,   INT)      \
  COLUMN(transport,  TRANSPORT,  940,   4,   INT)      \
  COLUMN(nethigh,    NETHIGH,    944,   132, CHAR)     \
  COLUMN(netlow,     NETLOW,     1076,  132, CHAR)     \
  COLUMN(monprocs,   MONPROCS,   1208,  4,   INT)      \
  COLUMN(subnet,     SUBNET,     1212,  132, CHAR)     \
  COLUMN(subsystem,  SUBSYSTEM,  1344,  48,  CHAR)     \
  COLUMN(avail,      AVAIL,      1392,  4,   INT)      \
  COLUMN(status,     STATUS,     1396,  4,   INT)
// clang-format on

ZEB_TABLE_FAMILY(svrstatus, SVRSTATUS, 1400, ZEB_SVRSTATUS_COLUMNS)

#endif  // ZEB_TABLES_ZEB_SVRSTATUS_H_
