// DIRPERF: one performance row per monitored directory server, from its
// monitor entry: gauges as read (threads, connections, waiters, databases),
// counters as deltas over the row's interval (new connections, operations,
// entries and bytes sent), the server's start time and the interval's start
// and end as CYYMMDDhhmmssmmm texts, and the server's version and URL.
#ifndef ZEB_DIRAGENT_ZEB_DIRPERF_H_
#define ZEB_DIRAGENT_ZEB_DIRPERF_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_DIRPERF_COLUMNS(COLUMN)                    \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(acthreads,  ACTHREADS,  64,    4,   INT)      \
  COLUMN(openconn,   OPENCONN,   68,    4,   INT)      \
  COLUMN(newconn,    NEWCONN,    72,    4,   INT)      \
  COLUMN(maxconn,    MAXCONN,    76,    4,   INT)      \
  COLUMN(readwait,   READWAIT,   80,    4,   INT)      \
  COLUMN(writewait,  WRITEWAIT,  84,    4,   INT)      \
  COLUMN(operinit,   OPERINIT,   88,    4,   INT)      \
  COLUMN(opercomplt, OPERCOMPLT, 92,    4,   INT)      \
  COLUMN(entrysent,  ENTRYSENT,  96,    4,   INT)      \
  COLUMN(bytesent,   BYTESENT,   100,   4,   INT)      \
  COLUMN(sverinit,   SVERINIT,   104,   16,  CHAR)     \
  COLUMN(opendbase,  OPENDBASE,  120,   4,   INT)      \
  COLUMN(intstime,   INTSTIME,   124,   16,  CHAR)     \
  COLUMN(intetime,   INTETIME,   140,   16,  CHAR)     \
  COLUMN(version,    VERSION,    156,   24,  CHAR)     \
  COLUMN(server,     SERVER,     180,   132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(dirperf, DIRPERF, 312, ZEB_DIRPERF_COLUMNS)

#endif  // ZEB_DIRAGENT_ZEB_DIRPERF_H_
