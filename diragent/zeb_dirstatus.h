// DIRSTATUS: one row per monitored directory server, whether or not it can
// be reached: its URL and whether the agent holds a connection to it after
// the sample's reconnection attempt (state 1) or not (state 0).
#ifndef ZEB_DIRAGENT_ZEB_DIRSTATUS_H_
#define ZEB_DIRAGENT_ZEB_DIRSTATUS_H_

#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_DIRSTATUS_COLUMNS(COLUMN)                  \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(server,     SERVER,     64,    132, CHAR)     \
  COLUMN(state,      STATE,      196,   4,   INT)
// clang-format on

ZEB_TABLE_FAMILY(dirstatus, DIRSTATUS, 200, ZEB_DIRSTATUS_COLUMNS)

#endif  // ZEB_DIRAGENT_ZEB_DIRSTATUS_H_
