// StatRef: one table sample bound to one managed element. It hangs on the
// sample's list and on the element's sample list, and holds one DataItem per
// process of the element (none for the element-level kinds 5, 8 and 11).
// GetData produces the sample's rows for the element.
#ifndef ZEB_ELEMENTS_STAT_REF_H_
#define ZEB_ELEMENTS_STAT_REF_H_

#include <cstdint>

#include "foundation/base/zeb_list.h"
#include "platform/wyd/wyd_types.h"
#include "tables/zeb_sample.h"

class DataItem;
class DataPerformance;
class ElementSample;
class StatBEItem;

// 1 for the kinds whose rows the element itself builds (ETESTATUS,
// SVRSTATUS, INSTANCES): their StatRefs have no data items.
int IsElementLevelKind(SampleValues kind);
// 1 for the kinds of the performance tables (0 to 4).
int IsPerformanceKind(SampleValues kind);

class StatRef {
 public:
  StatRef();
  // Deletes the shared total and leaves both lists. The sample calls
  // ClearSubnode first.
  ~StatRef();
  StatRef(const StatRef&) = delete;
  StatRef& operator=(const StatRef&) = delete;

  // Under the element's item lock, deletes every data item and leaves the
  // element. 1 when it was bound to an element, else 0.
  int ClearSubnode();
  // The sample's rows for the element, under the element's item lock (which
  // in-flight lists let go of between slices of their messages); then the
  // data of ended processes whose retention has run out is dropped.
  // Non-zero when a row was handed to the table.
  int GetData();

  // The first data item made after the one numbered serial (0: the first
  // of all), or null; the caller holds the element's item lock.
  DataItem* DataItemAfter(uint64_t serial) const;
  StatBEItem* GetSubnode() const;
  ElementSample* GetSample() const;
  void Print() const;

  GenericItem sampleLink;   // on the sample's StatRef list
  GenericItem elementLink;  // on the element's "StatBEItem Sample List"
  GenericList dataItems;    // "StatRef DataItem list"
  uint32_t intervalized = 0;
  SampleValues kind = SampleMsgSize;
  // Kinds 0 to 4 of a business element or bridge: the statistics of all
  // the element's processes for this sample.
  DataPerformance* sharedTotal = nullptr;

 private:
  // Drops item when its process has gone (its AnchorRef released) and its
  // retention has run out at now, and then its AnchorRef when no data item is
  // left for it.
  void RetentionCheck(DataItem* item, const WYDTIMESTAMP& now);
};

#endif  // ZEB_ELEMENTS_STAT_REF_H_
