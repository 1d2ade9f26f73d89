// APMSGSZ: MSGSIZE (zeb_msgsize.h) over the application-data size of the
// messages: the same layout, other names for the size columns.
#ifndef ZEB_TABLES_ZEB_APMSGSZ_H_
#define ZEB_TABLES_ZEB_APMSGSZ_H_

#include "tables/family/zeb_table_columns.h"
#include "tables/zeb_perf_key.h"

// clang-format off
#define ZEB_APMSGSZ_COLUMNS(COLUMN)                    \
  ZEB_PERF_KEY_COLUMNS(COLUMN)                         \
  /*     column      attribute   offset size type */   \
  COLUMN(reqmsgsize, REQMSGSIZE, 804,   4,   INT)      \
  COLUMN(rspmsgsize, RSPMSGSIZE, 808,   4,   INT)      \
  COLUMN(drmsgsize,  DRMSGSIZE,  812,   4,   INT)      \
  COLUMN(dtmsgsize,  DTMSGSIZE,  816,   4,   INT)      \
  COLUMN(notmsgsize, NOTMSGSIZE, 820,   4,   INT)      \
  COLUMN(intstime,   INTSTIME,   824,   16,  CHAR)     \
  COLUMN(intetime,   INTETIME,   840,   16,  CHAR)     \
  COLUMN(avgaprqmsz, AVGAPRQMSZ, 856,   4,   INT)      \
  COLUMN(minaprqmsz, MINAPRQMSZ, 860,   4,   INT)      \
  COLUMN(maxaprqmsz, MAXAPRQMSZ, 864,   4,   INT)      \
  COLUMN(avgaprsmsz, AVGAPRSMSZ, 868,   4,   INT)      \
  COLUMN(minaprsmsz, MINAPRSMSZ, 872,   4,   INT)      \
  COLUMN(maxaprsmsz, MAXAPRSMSZ, 876,   4,   INT)      \
  COLUMN(avgapdrmsz, AVGAPDRMSZ, 880,   4,   INT)      \
  COLUMN(minapdrmsz, MINAPDRMSZ, 884,   4,   INT)      \
  COLUMN(maxapdrmsz, MAXAPDRMSZ, 888,   4,   INT)      \
  COLUMN(avgapdtmsz, AVGAPDTMSZ, 892,   4,   INT)      \
  COLUMN(minapdtmsz, MINAPDTMSZ, 896,   4,   INT)      \
  COLUMN(maxapdtmsz, MAXAPDTMSZ, 900,   4,   INT)      \
  COLUMN(avgapnomsz, AVGAPNOMSZ, 904,   4,   INT)      \
  COLUMN(minapnomsz, MINAPNOMSZ, 908,   4,   INT)      \
  COLUMN(maxapnomsz, MAXAPNOMSZ, 912,   4,   INT)      \
  COLUMN(hintstime,  HINTSTIME,  916,   16,  CHAR)     \
  COLUMN(hintetime,  HINTETIME,  932,   16,  CHAR)     \
  COLUMN(havaprqmsz, HAVAPRQMSZ, 948,   4,   INT)      \
  COLUMN(hmiaprqmsz, HMIAPRQMSZ, 952,   4,   INT)      \
  COLUMN(hmaaprqmsz, HMAAPRQMSZ, 956,   4,   INT)      \
  COLUMN(havaprsmsz, HAVAPRSMSZ, 960,   4,   INT)      \
  COLUMN(hmiaprsmsz, HMIAPRSMSZ, 964,   4,   INT)      \
  COLUMN(hmaaprsmsz, HMAAPRSMSZ, 968,   4,   INT)      \
  COLUMN(havapdrmsz, HAVAPDRMSZ, 972,   4,   INT)      \
  COLUMN(hmiapdrmsz, HMIAPDRMSZ, 976,   4,   INT)      \
  COLUMN(hmaapdrmsz, HMAAPDRMSZ, 980,   4,   INT)      \
  COLUMN(havapdtmsz, HAVAPDTMSZ, 984,   4,   INT)      \
  COLUMN(hmiapdtmsz, HMIAPDTMSZ, 988,   4,   INT)      \
  COLUMN(hmaapdtmsz, HMAAPDTMSZ, 992,   4,   INT)      \
  COLUMN(havapnomsz, HAVAPNOMSZ, 996,   4,   INT)      \
  COLUMN(hmiapnomsz, HMIAPNOMSZ, 1000,  4,   INT)      \
  COLUMN(hmaapnomsz, HMAAPNOMSZ, 1004,  4,   INT)      \
  COLUMN(busflow,    BUSFLOW,    1008,  132, CHAR)
// clang-format on

ZEB_TABLE_FAMILY(apmsgsz, APMSGSZ, 1140, ZEB_APMSGSZ_COLUMNS)

#endif  // ZEB_TABLES_ZEB_APMSGSZ_H_
