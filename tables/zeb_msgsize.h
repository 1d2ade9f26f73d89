// MSGSIZE: per statistics key of an element, the whole size of the last
// message of each kind and the average, minimum and maximum sizes (times
// 100) of the current and the history interval. APMSGSZ (zeb_apmsgsz.h) is
// the same table over the application-data size. Rows come from the
// performance statistics.
#ifndef ZEB_TABLES_ZEB_MSGSIZE_H_
#define ZEB_TABLES_ZEB_MSGSIZE_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_perf_key.h"

// clang-format off
#define ZEB_MSGSIZE_COLUMNS(COLUMN)                    \
  ZEB_PERF_KEY_COLUMNS(COLUMN)                         \
  /*     column      attribute   offset size type */   \
  COLUMN(totreqmsiz, TOTREQMSIZ, 804,   4,   INT)      \
  COLUMN(totrspmsiz, TOTRSPMSIZ, 808,   4,   INT)      \
  COLUMN(totdrmsiz,  TOTDRMSIZ,  812,   4,   INT)      \
  COLUMN(totdtmsiz,  TOTDTMSIZ,  816,   4,   INT)      \
  COLUMN(totnotmsiz, TOTNOTMSIZ, 820,   4,   INT)      \
  COLUMN(intstime,   INTSTIME,   824,   16,  CHAR)     \
  COLUMN(intetime,   INTETIME,   840,   16,  CHAR)     \
  COLUMN(avgreqmsiz, AVGREQMSIZ, 856,   4,   INT)      \
  COLUMN(minreqmsiz, MINREQMSIZ, 860,   4,   INT)      \
  COLUMN(maxreqmsiz, MAXREQMSIZ, 864,   4,   INT)      \
  COLUMN(avgrspmsiz, AVGRSPMSIZ, 868,   4,   INT)      \
  COLUMN(minrspmsiz, MINRSPMSIZ, 872,   4,   INT)      \
  COLUMN(maxrspmsiz, MAXRSPMSIZ, 876,   4,   INT)      \
  COLUMN(avgdrmsgsz, AVGDRMSGSZ, 880,   4,   INT)      \
  COLUMN(mindrmsgsz, MINDRMSGSZ, 884,   4,   INT)      \
  COLUMN(maxdrmsgsz, MAXDRMSGSZ, 888,   4,   INT)      \
  COLUMN(avgdtmsgsz, AVGDTMSGSZ, 892,   4,   INT)      \
  COLUMN(mindtmsgsz, MINDTMSGSZ, 896,   4,   INT)      \
  COLUMN(maxdtmsgsz, MAXDTMSGSZ, 900,   4,   INT)      \
  COLUMN(avgnotmsiz, AVGNOTMSIZ, 904,   4,   INT)      \
  COLUMN(minnotmsiz, MINNOTMSIZ, 908,   4,   INT)      \
  COLUMN(maxnotmsiz, MAXNOTMSIZ, 912,   4,   INT)      \
  COLUMN(hintstime,  HINTSTIME,  916,   16,  CHAR)     \
  COLUMN(hintetime,  HINTETIME,  932,   16,  CHAR)     \
  COLUMN(havgreqmsz, HAVGREQMSZ, 948,   4,   INT)      \
  COLUMN(hminreqmsz, HMINREQMSZ, 952,   4,   INT)      \
  COLUMN(hmaxreqmsz, HMAXREQMSZ, 956,   4,   INT)      \
  COLUMN(havgrspmsz, HAVGRSPMSZ, 960,   4,   INT)      \
  COLUMN(hminrspmsz, HMINRSPMSZ, 964,   4,   INT)      \
  COLUMN(hmaxrspmsz, HMAXRSPMSZ, 968,   4,   INT)      \
  COLUMN(havdrmsgsz, HAVDRMSGSZ, 972,   4,   INT)      \
  COLUMN(hmidrmsgsz, HMIDRMSGSZ, 976,   4,   INT)      \
  COLUMN(hmadrmsgsz, HMADRMSGSZ, 980,   4,   INT)      \
  COLUMN(havdtmsgsz, HAVDTMSGSZ, 984,   4,   INT)      \
  COLUMN(hmidtmsgsz, HMIDTMSGSZ, 988,   4,   INT)      \
  COLUMN(hmadtmsgsz, HMADTMSGSZ, 992,   4,   INT)      \
  COLUMN(havgnotmsz, HAVGNOTMSZ, 996,   4,   INT)      \
  COLUMN(hminnotmsz, HMINNOTMSZ, 1000,  4,   INT)      \
  COLUMN(hmaxnotmsz, HMAXNOTMSZ, 1004,  4,   INT)      \
  COLUMN(busflow,    BUSFLOW,    1008,  132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(msgsize, MSGSIZE, 1140, ZEB_MSGSIZE_COLUMNS)

#endif  // ZEB_TABLES_ZEB_MSGSIZE_H_
