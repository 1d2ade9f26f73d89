// The columns that open the ETECOMPD and INFLIGHT rows: the hop's node, the
// client process's start time, user and name, the message path's theme id,
// and the component, element and service of the hop with its display label.
#ifndef ZEB_TABLES_ZEB_HOP_COLUMNS_H_
#define ZEB_TABLES_ZEB_HOP_COLUMNS_H_

// clang-format off
#define ZEB_HOP_COLUMNS(COLUMN)                        \
  /*     column      attribute   offset size type */   \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(node,       NODE,       64,    64,  CHAR)     \
  COLUMN(init,       INIT,       128,   16,  CHAR)     \
  COLUMN(themeid,    THEMEID,    144,   48,  CHAR)     \
  COLUMN(username,   USERNAME,   192,   132, CHAR)     \
  COLUMN(buscomp,    BUSCOMP,    324,   132, CHAR)     \
  COLUMN(clname,     CLNAME,     456,   132, CHAR)     \
  COLUMN(buselmt,    BUSELMT,    588,   132, CHAR)     \
  COLUMN(bussvce,    BUSSVCE,    720,   132, CHAR)     \
  COLUMN(buscmpelmt, BUSCMPELMT, 852,   264, CHAR)
// clang-format on

#endif  // ZEB_TABLES_ZEB_HOP_COLUMNS_H_
