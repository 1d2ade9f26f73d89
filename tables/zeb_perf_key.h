// The key columns that open the five performance tables (MSGSIZE, APMSGSZ,
// MSGRATE, SVCTIME, TFCCNTS): the element, its node and start group, the
// statistics key's business service and the process's start time. Each of
// those tables ends with the key's business flow.
#ifndef ZEB_TABLES_ZEB_PERF_KEY_H_
#define ZEB_TABLES_ZEB_PERF_KEY_H_

// clang-format off
#define ZEB_PERF_KEY_COLUMNS(COLUMN)                   \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(node,       NODE,       64,    64,  CHAR)     \
  COLUMN(startgroup, STARTGROUP, 128,   132, CHAR)     \
  COLUMN(buselmt,    BUSELMT,    260,   132, CHAR)     \
  COLUMN(startbusem, STARTBUSEM, 392,   264, CHAR)     \
  COLUMN(busservc,   BUSSERVC,   656,   132, CHAR)     \
  COLUMN(inittime,   INITTIME,   788,   16,  CHAR)
// clang-format on

#endif  // ZEB_TABLES_ZEB_PERF_KEY_H_
