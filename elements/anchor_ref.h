// AnchorRef: one registered platform process as its managed element sees
// it, the element registry's process link (agent/process_consumers.h). The
// process's UvoAnchor makes it; AddBE links it to the anchor and to its
// element (Active), RemoveBE unlinks it from the anchor when the process
// goes (Inactive) and gives it up (Release). Until Release the anchor owns
// it, ended or not: records of other processes may still reach it. Once
// released, an ended process's AnchorRef stays on its element while samples
// hold data items for it or its retain interval runs, and is deleted by the
// sampling or by the activity pass (StatBEList::AgeAnchorRef).
//
// It carries a copy of the registration record, the process's own
// statistics, alert, end-to-end and in-flight lists, and one DataItem per
// sample bound to its element. Everything here is guarded by the element's
// item lock.
#ifndef ZEB_ELEMENTS_ANCHOR_REF_H_
#define ZEB_ELEMENTS_ANCHOR_REF_H_

#include <cstdint>

#include "agent/process_consumers.h"
#include "elements/err_data_list.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_list.h"
#include "platform/wyd/wyd_types.h"

class CacheItem;
class DataPerformance;
class InflightDataList;
class StatBEItem;
class UvoAnchor;

// Column values of a process that rows show again at every sample: its start
// time as timestamp text and the parts of its network name (SplitNetwork).
struct ProcessColumns {
  char initTime[16];
  char high[132];
  char low[132];
  char subnet[132];
  int32_t transport;
};

class AnchorRef : public ProcessLink {
 public:
  // Makes the process's own end-to-end (kind 7) and in-flight (kind 10)
  // lists.
  AnchorRef();
  // With an element, the caller holds its item lock: merges the process's
  // statistics into the element's total, takes the element offline when
  // this was its last AnchorRef, and leaves every list.
  ~AnchorRef() override;
  AnchorRef(const AnchorRef&) = delete;
  AnchorRef& operator=(const AnchorRef&) = delete;

  // Finds or makes the element of the anchor's registration and links this
  // AnchorRef, newest first, into the anchor's list and the element's list,
  // joined to the samples bound to the element. 1, or 0 when no element
  // could be had.
  int Active(UvoAnchor* anchor) override;
  // Joins it to every sample bound to its element (a data item each); the
  // caller holds the element's item lock.
  void JoinSamples();
  // Unlinks it from its anchor and records the end time, under the
  // element's item lock. 1 when the caller is to delete it now (no element,
  // or no data item and retaininterval 0), else 0: it stays on its element
  // as an ended process. Either way it stays the anchor's until Release.
  int Inactive() override;
  // Deletes it under its element's item lock when drop is 1, at once when it
  // has no element; else it stays on its element, released.
  void Release(int drop) override;
  // Under the element's item lock, the first AnchorRef of the element's list
  // (the newest) whose process is connected under self's ObjName.
  ProcessLink* NewestConnected(UvoAnchor* self, UvoAnchor** owner) override;

  // The consumer of the process's performance records: pairs a record with
  // the element's pending requests and folds it into the process's own
  // statistics and those of the samples that watch the process, under the
  // element's item lock. 1 when the process has an element, else 0 (also
  // for a record that holds no event, which is dropped).
  int UpdatePerfData(CacheItem* item);
  // The consumer of the process's alert records: keeps the alert in the
  // process's own list (at most alertsmax, the oldest going first) and in
  // the list of every intervalized ALERTS sample of the process, under the
  // element's item lock. 1 when the process has an element, else 0 (also for
  // a record whose data or text reaches past its end, which is dropped).
  int UpdateErrData(CacheItem* item);

  // The process's row columns, made at the first use from the registration
  // record, which is fixed once Active has copied it. The caller holds the
  // element's item lock.
  const ProcessColumns& Columns();

  StatBEItem* GetSubnode() const;
  // The anchor of the connected process; null once the process has gone.
  UvoAnchor* GetAnchor() const;
  void Print() const override;

  GenericItem anchorLink;   // on the UvoAnchor's list "UvoAnchor"
  GenericItem elementLink;  // on the element's "StatBEItem Anchor List"
  GenericList dataItems;    // "AnchorRef DataItem list"
  InlineServiceInfo registration;
  uint32_t etemessages = 0;
  uint32_t alertsmax = 0;
  uint32_t inflightmessages = 0;
  uint32_t retaininterval = 0;  // seconds
  DataPerformance* ownPerformance = nullptr;
  InflightDataList* ownEte = nullptr;       // kind 7; null when none is kept
  DataAlert ownAlerts;
  InflightDataList* ownInflight = nullptr;  // kind 10; null when none is kept
  uint32_t terminateRequested = 0;
  WYDTIMESTAMP endTime = {0, 0};
  // Set by Release when the element keeps it: from then on the element alone
  // owns it and may delete it. An ended process's AnchorRef that is not yet
  // released is still its anchor's.
  bool released = false;

 private:
  ProcessColumns columns_;
  bool columnsMade_ = false;
};

// The element registry's process-link maker.
ProcessLink* NewAnchorRef();

#endif  // ZEB_ELEMENTS_ANCHOR_REF_H_
