// SVCTIME: per statistics key of an element, the service time of the most
// recent response and notification and the average, shortest and longest
// service times (hundredths of a second) of the current and the history
// interval. Rows come from the performance statistics.
#ifndef ZEB_TABLES_ZEB_SVCTIME_H_
#define ZEB_TABLES_ZEB_SVCTIME_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_perf_key.h"

// clang-format off
#define ZEB_SVCTIME_COLUMNS(COLUMN)                    \
  ZEB_PERF_KEY_COLUMNS(COLUMN)                         \
  /*     column      attribute   offset size type */   \
  COLUMN(servcetime, SERVCETIME, 804,   4,   INT)      \
  COLUMN(notsvctime, NOTSVCTIME, 808,   4,   INT)      \
  COLUMN(intstime,   INTSTIME,   812,   16,  CHAR)     \
  COLUMN(intetime,   INTETIME,   828,   16,  CHAR)     \
  COLUMN(avgsvctime, AVGSVCTIME, 844,   4,   INT)      \
  COLUMN(minsvctime, MINSVCTIME, 848,   4,   INT)      \
  COLUMN(maxsvctime, MAXSVCTIME, 852,   4,   INT)      \
  COLUMN(avgnostime, AVGNOSTIME, 856,   4,   INT)      \
  COLUMN(minnostime, MINNOSTIME, 860,   4,   INT)      \
  COLUMN(maxnostime, MAXNOSTIME, 864,   4,   INT)      \
  COLUMN(hintstime,  HINTSTIME,  868,   16,  CHAR)     \
  COLUMN(hintetime,  HINTETIME,  884,   16,  CHAR)     \
  COLUMN(havgsvctm,  HAVGSVCTM,  900,   4,   INT)      \
  COLUMN(hminsvctm,  HMINSVCTM,  904,   4,   INT)      \
  COLUMN(hmaxsvctm,  HMAXSVCTM,  908,   4,   INT)      \
  COLUMN(havgnostm,  HAVGNOSTM,  912,   4,   INT)      \
  COLUMN(hminnostm,  HMINNOSTM,  916,   4,   INT)      \
  COLUMN(hmaxnostm,  HMAXNOSTM,  920,   4,   INT)      \
  COLUMN(busflow,    BUSFLOW,    924,   132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(svctime, SVCTIME, 1056, ZEB_SVCTIME_COLUMNS)

#endif  // ZEB_TABLES_ZEB_SVCTIME_H_
