// The performance store: statistics of one process, one element or one
// sample, kept per business service and business flow, each with a current
// and a history interval. Every operation runs under the item lock of the
// element the store belongs to; nothing here locks.
#ifndef ZEB_ELEMENTS_DATA_PERFORMANCE_H_
#define ZEB_ELEMENTS_DATA_PERFORMANCE_H_

#include "foundation/zeb_list.h"
#include "platform/wyd/wyd_types.h"

class AnchorRef;
class StatRef;

class PerfBSList : public GenericList {
 public:
  PerfBSList();
  // Deletes every item.
  ~PerfBSList();
  PerfBSList(const PerfBSList&) = delete;
  PerfBSList& operator=(const PerfBSList&) = delete;

  // Merges the items of other into this list: counts and totals added,
  // extremes merged; items of new keys are added.
  void Copy(const PerfBSList* other);
  // Restarts the current interval of every item at now.
  void ResetDetailCurrent(const WYDTIMESTAMP* now);
  // The rows of this store for the sample of ref (anchor: the connected
  // process whose store it is, or null for an element's or a sample's
  // total). 1 when a row was handed to the table, else 0.
  int GetPerfDetail(StatRef* ref, AnchorRef* anchor, WYDTIMESTAMP* now);
  void Print() const;
};

class DataPerformance : public PerfBSList {
 public:
  // An empty store; start is the time items made later start at.
  explicit DataPerformance(const WYDTIMESTAMP* start);
};

#endif  // ZEB_ELEMENTS_DATA_PERFORMANCE_H_
