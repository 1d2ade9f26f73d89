// The rows that the cached messages give the INFLIGHT, ETECOMPD and ETECOMPS
// tables: where a sample's rows go, and the builder of each table's row
// from one display item.
#ifndef ZEB_INFLIGHT_INFLIGHT_ROWS_H_
#define ZEB_INFLIGHT_INFLIGHT_ROWS_H_

#include <cstdint>

#include "inflight/inflight_detail.h"
#include "platform/wyd/wyd_types.h"
#include "tables/zeb_sample.h"

class ZebInit;
class qnuvo;
struct InlineServiceInfo;

// One sample as the row builders see it: the request's table object (the
// agent of the sample's table), the sample kind, whether the request is
// intervalized, the subnode name of the sampled element and the directory
// client that gives the nodes' locations (null: none).
struct InflightRowTarget {
  qnuvo* table = nullptr;
  SampleValues kind = SampleInflight;
  uint32_t intervalized = 0;
  const char* originnode = "";
  ZebInit* directory = nullptr;
};

// A duration as a table shows it, in hundredths of a second: 0 for a
// negative one that wrapped (seconds at or above 2^31), else at most
// INT32_MAX.
int32_t DurationColumn(const WYDTIMESTAMP& time);

// Each builds the row of d, tests it with the table's IsRowException and
// hands it to AddData when it passes; 1 when handed over. info is the
// registration of the client process whose list holds the message.
int GetInflightRow(const DisplayValues& d, const InflightRowTarget& target, const InlineServiceInfo* info,
                   int newest);
int GetEteDetailRow(const DisplayValues& d, const InflightRowTarget& target, const InlineServiceInfo* info,
                    int newest);
int GetEteSummaryRow(const DisplayValues& d, const InflightRowTarget& target, const InlineServiceInfo* info);

// A display item's values copied out under the element's lock, with what
// its row needs of the walk, so that the row is built once the lock is let
// go.
struct StagedRow {
  DisplayValues values;
  int newest;
};

// The row of staged through the builder of target's kind (INFLIGHT,
// ETECOMPD or ETECOMPS).
void BuildStagedRow(const StagedRow& staged, const InflightRowTarget& target, const InlineServiceInfo* info);

#endif  // ZEB_INFLIGHT_INFLIGHT_ROWS_H_
