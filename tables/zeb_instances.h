// INSTANCES: one row per platform process of a monitored element: its node,
// start time and element type, its performance collection, the state of its
// end-to-end and in-flight tracing, the data held for it, the level of its
// most severe alert (zeb_row_rules.h) and its network. Rows come from the
// element statistics.
#ifndef ZEB_TABLES_ZEB_INSTANCES_H_
#define ZEB_TABLES_ZEB_INSTANCES_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_INSTANCES_COLUMNS(COLUMN)                    \
  /*     column       attribute    offset size type */   \
  COLUMN(originnode,  ORIGINNODE,  0,     64,  CHAR)     \
  COLUMN(node,        NODE,        64,    64,  CHAR)     \
  COLUMN(name,        NAME,        128,   132, CHAR)     \
  COLUMN(inittime,    INITTIME,    260,   16,  CHAR)     \
  COLUMN(perfcoll,    PERFCOLL,    276,   4,   INT)      \
  COLUMN(alertavail,  ALERTAVAIL,  280,   4,   INT)      \
  COLUMN(alertlevel,  ALERTLEVEL,  284,   4,   INT)      \
  COLUMN(etetrace,    ETETRACE,    288,   4,   INT)      \
  COLUMN(eteavail,    ETEAVAIL,    292,   4,   INT)      \
  COLUMN(etemontime,  ETEMONTIME,  296,   4,   INT)      \
  COLUMN(etemoncount, ETEMONCOUNT, 300,   4,   INT)      \
  COLUMN(iftrace,     IFTRACE,     304,   4,   INT)      \
  COLUMN(ifavail,     IFAVAIL,     308,   4,   INT)      \
  COLUMN(ifmontime,   IFMONTIME,   312,   4,   INT)      \
  COLUMN(ifmoncount,  IFMONCOUNT,  316,   4,   INT)      \
  COLUMN(transport,   TRANSPORT,   320,   4,   INT)      \
  COLUMN(nethigh,     NETHIGH,     324,   132, CHAR)     \
  COLUMN(netlow,      NETLOW,      456,   132, CHAR)     \
  COLUMN(subnet,      SUBNET,      588,   132, CHAR)     \
  COLUMN(objtype,     OBJTYPE,     720,   4,   INT)      \
  COLUMN(subsystem,   SUBSYSTEM,   724,   48,  CHAR)
// clang-format on

ZEB_TABLE_FAMILY(instances, INSTANCES, 772, ZEB_INSTANCES_COLUMNS)

#endif  // ZEB_TABLES_ZEB_INSTANCES_H_
