// ALERTS: the alerts that platform processes raised and the agent keeps, the
// newest first; each alert's text and data are cut into pieces of 48
// characters, one piece of each per row (zeb_alert_pieces.h).
#ifndef ZEB_TABLES_ZEB_ALERTS_H_
#define ZEB_TABLES_ZEB_ALERTS_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_ALERTS_COLUMNS(COLUMN)                     \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(node,       NODE,       64,    64,  CHAR)     \
  COLUMN(name,       NAME,       128,   132, CHAR)     \
  COLUMN(entrysev,   ENTRYSEV,   260,   4,   INT)      \
  COLUMN(cont,       CONT,       264,   4,   INT)      \
  COLUMN(message,    MESSAGE,    268,   48,  CHAR)     \
  COLUMN(dump,       DUMP,       316,   48,  CHAR)     \
  COLUMN(alerttime,  ALERTTIME,  364,   16,  CHAR)     \
  COLUMN(inittime,   INITTIME,   380,   16,  CHAR)
// clang-format on

ZEB_TABLE_FAMILY(alerts, ALERTS, 396, ZEB_ALERTS_COLUMNS)

#endif  // ZEB_TABLES_ZEB_ALERTS_H_
