// The performance store: statistics of one process, one element or one
// sample, kept per key pair (business service, business flow), the pair
// ("Total", "Total") for everything. Each item keeps the sizes and service
// times of the last message, a current interval and a history interval; a
// roll-over folds the current interval into the history and restarts it.
// Counts and totals are 64-bit. Every operation runs under the item lock
// of the element the store belongs to; nothing here locks.
#ifndef ZEB_ELEMENTS_DATA_PERFORMANCE_H_
#define ZEB_ELEMENTS_DATA_PERFORMANCE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/base/zeb_list.h"
#include "platform/wyd/wyd_types.h"

class AnchorRef;
class StatRef;
struct PerfRecord;

// The five message groups, in this order.
enum PerfGroup { kPerfRequest, kPerfResponse, kPerfNotification, kPerfDatagramIn, kPerfDatagramOut };
inline constexpr int ZEB_PERF_GROUPS = 5;

// The group a message counts in by its last event's flags and kind: a
// response (flag 2 without 4), a notification (flag 4), a request (flag 1),
// else a transmitted datagram for kinds 1 and 5, a received one otherwise.
PerfGroup PerfGroupOf(uint32_t flags, uint32_t kind);

// Messages of one group in one interval; sizes in bytes.
struct PerfGroupData {
  uint64_t count;
  uint64_t applTotal;
  uint32_t applMinimum;  // 0xFFFFFFFF while count is 0
  uint32_t applMaximum;
  uint64_t msgTotal;
  uint32_t msgMinimum;  // 0xFFFFFFFF while count is 0
  uint32_t msgMaximum;
};

// The service times of matched responses (or notifications) in one interval.
struct ServiceTimes {
  uint64_t count;
  uint64_t totalMs;
  WYDTIMESTAMP minimum;  // TimeBig while count is 0
  WYDTIMESTAMP maximum;
};

struct PerfIntervalData {
  // Clears the interval as of t: both times t, counts and totals 0, minima
  // at their largest, maxima 0.
  void ClearIntervalData(const WYDTIMESTAMP* t);
  // Adds other's counts and totals and merges its extremes; the two times
  // stay.
  void MergeIntervalData(const PerfIntervalData& other);

  // History: the last roll-over folded in; current interval: its start.
  WYDTIMESTAMP lastFold;
  WYDTIMESTAMP start;
  ServiceTimes responses;
  ServiceTimes notifications;
  PerfGroupData groups[ZEB_PERF_GROUPS];
};

// A key pair (each key cut to 132 characters) with its hash: made once for a
// record and looked up in every store the record goes to.
struct PerfKey {
  PerfKey(std::string_view service, std::string_view flow);

  std::string_view service;
  std::string_view flow;
  uint64_t hash;
};

class PerfBSItem {
 public:
  // A new item of the key pair, both intervals starting at start.
  PerfBSItem(const WYDTIMESTAMP* start, std::string_view service, std::string_view flow);
  // An empty item of other's key pair, both intervals as of other's history
  // start.
  explicit PerfBSItem(const PerfBSItem* other);
  PerfBSItem(const PerfBSItem&) = delete;
  PerfBSItem& operator=(const PerfBSItem&) = delete;

  // 1 when both keys equal the arguments exactly.
  int Match(std::string_view service, std::string_view flow) const;
  // The last service times and sizes zero; 1.
  int ResetLast();
  void ResetCurrent(const WYDTIMESTAMP* t) { current.ClearIntervalData(t); }
  void ResetHistory(const WYDTIMESTAMP* t) { history.ClearIntervalData(t); }
  // Counts the record's last event in the current interval; serviceTime is
  // the response's service time (zero otherwise), matched 1 when the
  // response was paired with its request. 1.
  int UpdatePerf(const PerfRecord& record, const WYDTIMESTAMP* serviceTime, unsigned matched);
  // Folds the current interval into the history as of now, first collapsing
  // the history to per-message averages when a total would wrap. The
  // current interval stays. 1.
  int UpdateHistory(const WYDTIMESTAMP* now);
  // Merges another item of the same key pair: its intervals are added, the
  // current interval takes its times, the last values are zero.
  void Copy(const PerfBSItem* other);
  void Print() const;

  // Row builders of MSGSIZE, APMSGSZ, MSGRATE, SVCTIME and TFCCNTS: one row of
  // this item for the sample of ref, sampled at now (anchor: the process of
  // the store, or null for an element's or a sample's total). 1 when the row
  // passed the table's row test.
  int GetPerfMessageSize(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now);
  int GetPerfApplMessageSize(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now);
  int GetPerfRate(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now);
  int GetPerfServiceTime(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now);
  int GetPerfTrafficCount(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now);

  std::string_view Service() const { return {service_, serviceLength_}; }
  std::string_view Flow() const { return {flow_, flowLength_}; }
  // The hash of the key pair (PerfKey's).
  uint64_t KeyHash() const { return keyHash_; }

  GenericItem link;  // on its PerfBSList
  WYDTIMESTAMP lastResponseTime = {0, 0};
  WYDTIMESTAMP lastNotificationTime = {0, 0};
  uint32_t lastApplSize[ZEB_PERF_GROUPS] = {};
  uint32_t lastMsgSize[ZEB_PERF_GROUPS] = {};
  PerfIntervalData current;
  PerfIntervalData history;
  // Of a (service, flow) item in a process's store, once a record has
  // counted under it there: the store's ("Total", "Total") and (service,
  // "Total") items, which count every record that this one counts.
  PerfBSItem* totalItem = nullptr;
  PerfBSItem* serviceItem = nullptr;

 private:
  void SetKeys(std::string_view service, std::string_view flow);

  char service_[136] = {};
  char flow_[136] = {};
  uint32_t serviceLength_ = 0;
  uint32_t flowLength_ = 0;
  uint64_t keyHash_ = 0;
};

class PerfBSList : public GenericList {
 public:
  PerfBSList();
  // Deletes every item.
  ~PerfBSList();
  PerfBSList(const PerfBSList&) = delete;
  PerfBSList& operator=(const PerfBSList&) = delete;

  // A new item at the tail; null (reported) when it cannot be allocated.
  PerfBSItem* AddItem(const WYDTIMESTAMP* start, std::string_view service, std::string_view flow);
  // Counts record under the key pair, adding its item when there is none.
  // 1, or 0 when the item could not be made.
  int UpdatePerfDetail(const WYDTIMESTAMP* start, std::string_view service, std::string_view flow,
                       const PerfRecord& record, const WYDTIMESTAMP* serviceTime, unsigned matched);
  int UpdatePerfDetail(const WYDTIMESTAMP* start, const PerfKey& key, const PerfRecord& record,
                       const WYDTIMESTAMP* serviceTime, unsigned matched);
  // The item of the key pair, added when there is none; null when it could
  // not be made.
  PerfBSItem* ItemOf(const WYDTIMESTAMP* start, const PerfKey& key);
  // Merges the items of other into this list key by key; items of keys it
  // lacks are added (an item that cannot be allocated is skipped).
  void Copy(const PerfBSList* other);
  // Deletes every item; 1.
  int RemoveList();
  // For every item: the last values zero; the roll-over as of now (current
  // interval folded into the history and restarted); the history cleared
  // as of t. Each 1.
  int ResetDetailLast();
  int ResetDetailCurrent(const WYDTIMESTAMP* now);
  int ResetDetailHistory(const WYDTIMESTAMP* t);
  // The rows of this store for the sample of ref: the items whose flow is
  // the sample's BUSFLOW filter, or "Total" without one (ignoring case), one
  // row each by the builder of the sample's kind. anchor: the connected
  // process whose store this is, or null for an element's or a sample's
  // total. 1 when a row was handed to the table, else 0.
  int GetPerfDetail(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now);
  // The item of the key pair (the first one added); null when there is none.
  PerfBSItem* Find(std::string_view service, std::string_view flow) const;
  PerfBSItem* Find(const PerfKey& key) const;
  void Print() const;

 private:
  // Links a new item at the tail and indexes it unless its key pair is
  // indexed already.
  void Append(PerfBSItem* item);
  // The index slot of the key pair, or the free slot where it would go.
  size_t SlotOf(const PerfKey& key) const;

  // The items by key pair: open addressing, linear probing, never more
  // than half full.
  std::vector<PerfBSItem*> index_;
  size_t indexed_ = 0;
};

// The key pairs one record counts under besides ("Total", "Total") when its
// process collects per service: (service, "Total") and (service, flow), the
// service being the record's business service, or its service name when
// that is empty or blank, the flow its business flow, or the service when
// that is empty or blank.
struct PerfRecordKeys {
  explicit PerfRecordKeys(const PerfRecord& record);

  PerfKey service;  // (service, "Total")
  PerfKey flow;     // (service, flow)
};

class DataPerformance : public PerfBSList {
 public:
  // An empty store; t is not kept.
  explicit DataPerformance(const WYDTIMESTAMP* t);
  // Counts one record of anchor's process under ("Total", "Total") and, when
  // the process collects per service (PerfType bit 0x80), under its other
  // key pairs. Items made here start at the process's start time.
  void UpdatePerfData(AnchorRef* anchor, const PerfRecord& record, const WYDTIMESTAMP* serviceTime,
                      unsigned matched);
  void UpdatePerfData(AnchorRef* anchor, const PerfRecordKeys& keys, const PerfRecord& record,
                      const WYDTIMESTAMP* serviceTime, unsigned matched);
};

#endif  // ZEB_ELEMENTS_DATA_PERFORMANCE_H_
