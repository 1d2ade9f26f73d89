// The performance stores: counting a record into an item, rolling an item's
// current interval into its history, merging stores.
#include "elements/data_performance.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "elements/anchor_ref.h"
#include "elements/perf_record.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

// Counts performance records per pair of service and flow, and keeps for each pair the last
// values, a current interval and a history. DataPerformance derives the keys from a record,
// PerfBSList finds or makes the item of each key, and PerfBSItem adds the record to its current
// interval. When an interval ends, the current counts are merged into the history and then
// cleared, in that order. The list owns its items, and a hash index over the same items speeds up
// the lookup. Nothing here takes a lock, so callers must serialize access.
ZEB_TRACE_UNIT("ZEB.elements.perf")

namespace {

constexpr std::string_view kTotal = "Total";
// PerfType bit of a process that collects per business service and flow.
constexpr uint32_t kPerServiceCollection = 0x80;

// Widened before multiplying, since a 32-bit product would overflow after about 49 days. 2 seconds
// and 350 milliseconds give 2350.
uint64_t Milliseconds(const WYDTIMESTAMP& t) { return uint64_t{t.seconds} * 1000 + t.milliseconds; }

// Unsigned addition wraps to a value below either operand, so a sum smaller than a shows the
// overflow.
bool SumWraps(uint64_t a, uint64_t b) { return a + b < a; }

void ClearGroup(PerfGroupData& group) {
  // The minima start at the largest 32-bit value so that the first size counted replaces them. A
  // group with count 0 therefore still shows 0xFFFFFFFF as its minimum.
  group = {0, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0};
}

// Merging a cleared group changes nothing: its sums and maxima are 0 and its minima are the
// largest value.
void MergeGroup(PerfGroupData& into, const PerfGroupData& from) {
  into.count += from.count;
  into.applTotal += from.applTotal;
  into.applMinimum = std::min(into.applMinimum, from.applMinimum);
  into.applMaximum = std::max(into.applMaximum, from.applMaximum);
  into.msgTotal += from.msgTotal;
  into.msgMinimum = std::min(into.msgMinimum, from.msgMinimum);
  into.msgMaximum = std::max(into.msgMaximum, from.msgMaximum);
}

void ClearTimes(ServiceTimes& times) {
  times.count = 0;
  times.totalMs = 0;
  // The minimum starts high and the maximum at zero, so the first time added sets both.
  TimeBig(&times.minimum);
  TimeZero(&times.maximum);
}

void MergeTimes(ServiceTimes& into, const ServiceTimes& from) {
  into.count += from.count;
  into.totalMs += from.totalMs;
  into.minimum = TimeMin(&into.minimum, &from.minimum);
  into.maximum = TimeMax(&into.maximum, &from.maximum);
}

void AddTime(ServiceTimes& times, const WYDTIMESTAMP* t) {
  ++times.count;
  times.totalMs += Milliseconds(*t);
  times.minimum = TimeMin(&times.minimum, t);
  times.maximum = TimeMax(&times.maximum, t);
}

// Keeps a key within its 132 characters.
std::string_view Bounded(std::string_view key) { return key.substr(0, ZEB_PERF_NAME_MAX); }

// The non-empty name: a field whose first character is a NUL or a blank
// counts as empty.
bool Given(std::string_view name) { return !name.empty() && name[0] != ' '; }

// The business service wins when it is given; otherwise the record goes under its plain service
// name.
std::string_view ServiceOf(const PerfRecord& record) {
  return Given(record.businessService) ? record.businessService : record.service;
}

template <class Word>
uint64_t Load(const char* at) {
  Word word;
  // Copied rather than read through a cast pointer, because the text may start at any alignment.
  memcpy(&word, at, sizeof word);
  return word;
}

// A hash of text continuing seed: whole words, then the last (overlapping)
// word or the short text's bytes.
uint64_t HashOf(std::string_view text, uint64_t seed) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const char* data = text.data();
  const size_t size = text.size();
  uint64_t hash = (seed ^ size) * kMultiplier;
  uint64_t last;
  if (size >= 8) {
    // Stops before the final word, which is read from the end of the text. For 20 bytes the loop
    // takes bytes 0 to 7 and 8 to 15, and last takes 12 to 19; for exactly 8 bytes the loop does
    // not run.
    for (size_t at = 0; at + 8 < size; at += 8) {
      hash = (hash ^ Load<uint64_t>(data + at)) * kMultiplier;
      hash ^= hash >> 29;
    }
    last = Load<uint64_t>(data + size - 8);
  } else if (size >= 4) {
    last = Load<uint32_t>(data) << 32 | Load<uint32_t>(data + size - 4);
  } else if (size > 0) {
    // First, middle and last byte cover a text of 1 to 3 bytes completely; for a single byte all
    // three are the same one.
    last = uint64_t{static_cast<unsigned char>(data[0])} << 16 |
           uint64_t{static_cast<unsigned char>(data[size / 2])} << 8 |
           static_cast<unsigned char>(data[size - 1]);
  } else {
    last = 0;
  }
  hash = (hash ^ last) * kMultiplier;
  // Folds the high half into the low bits, since the index picks its slot from the low bits alone.
  return hash ^ hash >> 32;
}

const PerfKey kTotalKey(kTotal, kTotal);

}  // namespace

// The hash runs over the names after they are cut, so an overlong name finds the item stored under
// its cut form. The service's hash seeds that of the flow, which makes the order of the two names
// count.
PerfKey::PerfKey(std::string_view serviceKey, std::string_view flowKey)
    : service(Bounded(serviceKey)), flow(Bounded(flowKey)), hash(HashOf(flow, HashOf(service, 0))) {}

// A record of service PAY and flow REFUND gets the keys (PAY, Total) and (PAY, REFUND). Without a
// business flow the service name stands in, giving (PAY, Total) and (PAY, PAY).
PerfRecordKeys::PerfRecordKeys(const PerfRecord& record)
    : service(ServiceOf(record), kTotal),
      flow(ServiceOf(record),
           Given(record.businessFlow) ? record.businessFlow : ServiceOf(record)) {}

PerfGroup PerfGroupOf(uint32_t flags, uint32_t kind) {
  // The order of the tests decides when several flags are set: notification comes before response,
  // and response before request. Only a record with none of the three is sorted by its kind.
  if ((flags & ZEB_PERF_RESPONSE) && !(flags & ZEB_PERF_NOTIFICATION)) return kPerfResponse;
  if (flags & ZEB_PERF_NOTIFICATION) return kPerfNotification;
  if (flags & ZEB_PERF_REQUEST) return kPerfRequest;
  return kind == 1 || kind == 5 ? kPerfDatagramOut : kPerfDatagramIn;
}

void PerfIntervalData::ClearIntervalData(const WYDTIMESTAMP* t) {
  lastFold = *t;
  start = *t;
  ClearTimes(responses);
  ClearTimes(notifications);
  for (PerfGroupData& group : groups) ClearGroup(group);
}

// Adds the counts only; start and lastFold stay as they are, and the caller sets them where they
// should move.
void PerfIntervalData::MergeIntervalData(const PerfIntervalData& other) {
  MergeTimes(responses, other.responses);
  MergeTimes(notifications, other.notifications);
  for (int g = 0; g < ZEB_PERF_GROUPS; ++g) MergeGroup(groups[g], other.groups[g]);
}

PerfBSItem::PerfBSItem(const WYDTIMESTAMP* start, std::string_view service, std::string_view flow) {
  SetKeys(service, flow);
  ResetLast();
  ResetCurrent(start);
  ResetHistory(start);
}

// Takes only the keys and the history's start time from the other item. The counts stay zero until
// Copy adds them, so calling Copy afterwards does not count anything twice.
PerfBSItem::PerfBSItem(const PerfBSItem* other) {
  SetKeys(other->Service(), other->Flow());
  ResetLast();
  ResetCurrent(&other->history.start);
  ResetHistory(&other->history.start);
}

void PerfBSItem::SetKeys(std::string_view service, std::string_view flow) {
  // PerfKey cuts the names to the maximum length before they are copied. No terminating NUL is
  // written here; the stored lengths mark where the names end.
  const PerfKey key(service, flow);
  memcpy(service_, key.service.data(), key.service.size());
  memcpy(flow_, key.flow.data(), key.flow.size());
  serviceLength_ = static_cast<uint32_t>(key.service.size());
  flowLength_ = static_cast<uint32_t>(key.flow.size());
  keyHash_ = key.hash;
}

int PerfBSItem::Match(std::string_view service, std::string_view flow) const {
  return Service() == Bounded(service) && Flow() == Bounded(flow);
}

int PerfBSItem::ResetLast() {
  TimeZero(&lastResponseTime);
  TimeZero(&lastNotificationTime);
  std::fill(std::begin(lastApplSize), std::end(lastApplSize), 0);
  std::fill(std::begin(lastMsgSize), std::end(lastMsgSize), 0);
  return 1;
}

// Every record counts in the group of its flags and kind, but only one with the response flag
// carries a service time. A notification without that flag adds to its message sizes and leaves
// the times alone.
int PerfBSItem::UpdatePerf(const PerfRecord& record, const WYDTIMESTAMP* serviceTime,
                           unsigned matched) {
  const PerfGroup g = PerfGroupOf(record.flags, record.kind);
  lastApplSize[g] = record.applSize;
  lastMsgSize[g] = record.msgSize;
  PerfGroupData& group = current.groups[g];
  ++group.count;
  group.applTotal += record.applSize;
  group.applMinimum = std::min(group.applMinimum, record.applSize);
  group.applMaximum = std::max(group.applMaximum, record.applSize);
  group.msgTotal += record.msgSize;
  group.msgMinimum = std::min(group.msgMinimum, record.msgSize);
  group.msgMaximum = std::max(group.msgMaximum, record.msgSize);
  if (record.flags & ZEB_PERF_RESPONSE) {
    const bool notification = (record.flags & ZEB_PERF_NOTIFICATION) != 0;
    (notification ? lastNotificationTime : lastResponseTime) = *serviceTime;
    // The last service time above is set for any response, while the interval's times take only
    // records with matched equal to 1. The count of times can therefore be lower than the group's
    // message count.
    if (matched == 1) AddTime(notification ? current.notifications : current.responses, serviceTime);
  }
  return 1;
}

// Does not clear the current interval. The caller must do so afterwards, or the next fold would
// add the same counts again.
int PerfBSItem::UpdateHistory(const WYDTIMESTAMP* now) {
  bool wraps = SumWraps(history.responses.totalMs, current.responses.totalMs) ||
               SumWraps(history.notifications.totalMs, current.notifications.totalMs);
  for (int g = 0; g < ZEB_PERF_GROUPS; ++g) {
    wraps = wraps || SumWraps(history.groups[g].applTotal, current.groups[g].applTotal) ||
            SumWraps(history.groups[g].msgTotal, current.groups[g].msgTotal);
  }
  // One total that would wrap condenses the whole history, not just the group concerned, so that
  // its parts keep covering the same period. Minima and maxima are kept.
  if (wraps) {
    // The history becomes one message of its average per group and kind.
    history.start = history.lastFold;
    for (PerfGroupData& group : history.groups) {
      // An empty group is skipped to avoid dividing by zero. A group with 4 messages and a total
      // of 1000 becomes 1 message of 250.
      if (group.count == 0) continue;
      group.applTotal /= group.count;
      group.msgTotal /= group.count;
      group.count = 1;
    }
    for (ServiceTimes* times : {&history.responses, &history.notifications}) {
      if (times->count == 0) continue;
      times->totalMs /= times->count;
      times->count = 1;
    }
  }
  // Set only after the condensing step, which uses the previous fold time as the history's new
  // start.
  history.lastFold = *now;
  history.MergeIntervalData(current);
  return 1;
}

// Adds to the counts already here instead of replacing them, so copying the same source twice
// counts it twice. The current interval takes over the source's times, while the history keeps its
// own start.
void PerfBSItem::Copy(const PerfBSItem* other) {
  ResetLast();
  current.start = other->current.start;
  current.lastFold = other->current.lastFold;
  current.MergeIntervalData(other->current);
  history.MergeIntervalData(other->history);
}

void PerfBSItem::Print() const {
  // Indexed by group number, so the titles must stay in the order of PerfGroup.
  static const char* const kGroups[] = {"Request", "Response", "Notification", "Datagram Receive",
                                        "Datagram Transmit"};
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("Business Service: %.*s, Business Flow: %.*s", static_cast<int>(serviceLength_),
           service_, static_cast<int>(flowLength_), flow_);
  ZEB_FLOW("Response Service Time               : %u", Time100(&lastResponseTime));
  ZEB_FLOW("Notification Service Time           : %u", Time100(&lastNotificationTime));
  for (int g = 0; g < ZEB_PERF_GROUPS; ++g)
    ZEB_FLOW("Total %s Message Size : %u (application %u)", kGroups[g], lastMsgSize[g],
             lastApplSize[g]);
  const struct {
    const char* title;
    const PerfIntervalData* interval;
  } intervals[] = {{"Near Term Interval", &current}, {"History Interval", &history}};
  for (const auto& [title, interval] : intervals) {
    ZEB_FLOW("%s", title);
    TimePrint("Start Time : %s", &interval->start);
    TimePrint("Last Fold  : %s", &interval->lastFold);
    ZEB_FLOW("Service times: %llu responses, %llu ms; %llu notifications, %llu ms",
             static_cast<unsigned long long>(interval->responses.count),
             static_cast<unsigned long long>(interval->responses.totalMs),
             static_cast<unsigned long long>(interval->notifications.count),
             static_cast<unsigned long long>(interval->notifications.totalMs));
    for (int g = 0; g < ZEB_PERF_GROUPS; ++g) {
      const PerfGroupData& group = interval->groups[g];
      ZEB_FLOW("%s: count %llu, application total %llu, message total %llu", kGroups[g],
               static_cast<unsigned long long>(group.count),
               static_cast<unsigned long long>(group.applTotal),
               static_cast<unsigned long long>(group.msgTotal));
    }
  }
}

PerfBSList::PerfBSList() { SetContainer(this, "PerfBSList"); }

PerfBSList::~PerfBSList() { RemoveList(); }

PerfBSItem* PerfBSList::AddItem(const WYDTIMESTAMP* start, std::string_view service,
                                std::string_view flow) {
  auto* item = new (std::nothrow) PerfBSItem(start, service, flow);
  if (item == nullptr) {
    ZEB_ERROR("PerfBSList::AddItem", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return nullptr;
  }
  Append(item);
  return item;
}

void PerfBSList::Append(PerfBSItem* item) {
  item->link.AddToList(this, 1, item);
  // Grows before the index would be more than half full. It starts with 8 slots, and the fifth key
  // takes it to 16. The size stays a power of two, which lets a mask replace the division.
  if ((indexed_ + 1) * 2 > index_.size()) {
    std::vector<PerfBSItem*> old(std::max<size_t>(8, index_.size() * 2), nullptr);
    old.swap(index_);
    const size_t mask = index_.size() - 1;
    for (PerfBSItem* indexed : old) {
      if (indexed == nullptr) continue;
      // The keys in the old index are all different, so each item can take the first free slot
      // without comparing names.
      size_t at = indexed->KeyHash() & mask;
      while (index_[at] != nullptr) at = (at + 1) & mask;
      index_[at] = indexed;
    }
  }
  PerfBSItem*& slot = index_[SlotOf(PerfKey(item->Service(), item->Flow()))];
  // An item with the same key is already indexed: it stays the one that Find returns, and the new
  // item is on the list only.
  if (slot != nullptr) return;
  slot = item;
  ++indexed_;
}

// Returns the slot that holds the key, or the free slot where it belongs. The index must not be
// empty, and the search ends only because Append always leaves free slots.
size_t PerfBSList::SlotOf(const PerfKey& key) const {
  const size_t mask = index_.size() - 1;
  // Probing wraps around at the end: with 8 slots, a hash of 15 starts at slot 7 and goes on at
  // slot 0.
  for (size_t at = key.hash & mask;; at = (at + 1) & mask) {
    const PerfBSItem* item = index_[at];
    if (item == nullptr ||
        (item->KeyHash() == key.hash && item->Service() == key.service && item->Flow() == key.flow))
      return at;
  }
}

PerfBSItem* PerfBSList::Find(std::string_view service, std::string_view flow) const {
  return Find(PerfKey(service, flow));
}

PerfBSItem* PerfBSList::Find(const PerfKey& key) const {
  // An index without slots must be caught here, since SlotOf would compute its mask from size 0.
  return index_.empty() ? nullptr : index_[SlotOf(key)];
}

int PerfBSList::UpdatePerfDetail(const WYDTIMESTAMP* start, std::string_view service,
                                 std::string_view flow, const PerfRecord& record,
                                 const WYDTIMESTAMP* serviceTime, unsigned matched) {
  return UpdatePerfDetail(start, PerfKey(service, flow), record, serviceTime, matched);
}

int PerfBSList::UpdatePerfDetail(const WYDTIMESTAMP* start, const PerfKey& key,
                                 const PerfRecord& record, const WYDTIMESTAMP* serviceTime,
                                 unsigned matched) {
  PerfBSItem* item = ItemOf(start, key);
  if (item == nullptr) return 0;
  item->UpdatePerf(record, serviceTime, matched);
  return 1;
}

// The start time matters only when the item has to be made; an existing item keeps its own.
PerfBSItem* PerfBSList::ItemOf(const WYDTIMESTAMP* start, const PerfKey& key) {
  PerfBSItem* item = Find(key);
  return item != nullptr ? item : AddItem(start, key.service, key.flow);
}

void PerfBSList::Copy(const PerfBSList* other) {
  SetContainer(this, "PerfBSList");
  for (auto* theirs = static_cast<const PerfBSItem*>(other->First()); theirs != nullptr;
       theirs = static_cast<const PerfBSItem*>(theirs->link.Next())) {
    PerfBSItem* mine = Find(theirs->Service(), theirs->Flow());
    if (mine == nullptr) {
      mine = new (std::nothrow) PerfBSItem(theirs);
      if (mine == nullptr) {
        ZEB_ERROR("PerfBSList::Copy", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
        // A failed allocation loses this key only; the remaining items are still merged.
        continue;
      }
      Append(mine);
    }
    // Runs for found and new items alike, as a new one has only its keys so far.
    mine->Copy(theirs);
  }
}

int PerfBSList::RemoveList() {
  while (auto* item = static_cast<PerfBSItem*>(First())) delete item;
  // The slots point straight at the deleted items and must be cleared with them. The totalItem and
  // serviceItem pointers link items of the same list, so deleting a single item on its own would
  // leave dangling pointers.
  std::fill(index_.begin(), index_.end(), nullptr);
  indexed_ = 0;
  return 1;
}

int PerfBSList::ResetDetailLast() {
  for (auto* item = static_cast<PerfBSItem*>(First()); item != nullptr;
       item = static_cast<PerfBSItem*>(item->link.Next()))
    item->ResetLast();
  return 1;
}

int PerfBSList::ResetDetailCurrent(const WYDTIMESTAMP* now) {
  for (auto* item = static_cast<PerfBSItem*>(First()); item != nullptr;
       item = static_cast<PerfBSItem*>(item->link.Next())) {
    // The fold has to come before the reset, which wipes the counts it reads.
    item->UpdateHistory(now);
    item->ResetCurrent(now);
  }
  return 1;
}

int PerfBSList::ResetDetailHistory(const WYDTIMESTAMP* t) {
  for (auto* item = static_cast<PerfBSItem*>(First()); item != nullptr;
       item = static_cast<PerfBSItem*>(item->link.Next()))
    item->ResetHistory(t);
  return 1;
}

void PerfBSList::Print() const {
  ZEB_FLOW("this = %p, items = %u", static_cast<const void*>(this), NumItems());
  for (auto* item = static_cast<const PerfBSItem*>(First()); item != nullptr;
       item = static_cast<const PerfBSItem*>(item->link.Next()))
    item->Print();
}

DataPerformance::DataPerformance(const WYDTIMESTAMP*) {}

void DataPerformance::UpdatePerfData(AnchorRef* anchor, const PerfRecord& record,
                                     const WYDTIMESTAMP* serviceTime, unsigned matched) {
  UpdatePerfData(anchor, PerfRecordKeys(record), record, serviceTime, matched);
}

void DataPerformance::UpdatePerfData(AnchorRef* anchor, const PerfRecordKeys& keys,
                                     const PerfRecord& record, const WYDTIMESTAMP* serviceTime,
                                     unsigned matched) {
  // Items made for this record start their intervals at the start time of the process, not at the
  // time of the record.
  const WYDTIMESTAMP* start = &anchor->registration.process.InitTime;
  // Without per-service collection the record goes into the one item (Total, Total).
  if (!(anchor->registration.InitDtl.SMCtrl.PerfType & kPerServiceCollection)) {
    UpdatePerfDetail(start, kTotalKey, record, serviceTime, matched);
    return;
  }
  // One lookup: the (service, flow) item leads to the other two once they
  // have met; before that they are found or made in this order.
  PerfBSItem* flow = Find(keys.flow);
  PerfBSItem* items[3];
  // The flow item remembers the other two, which saves two lookups per record. Both pointers are
  // set together, so testing one is enough.
  if (flow != nullptr && flow->totalItem != nullptr) {
    items[0] = flow->totalItem;
    items[1] = flow->serviceItem;
  } else {
    // New items join the list in this order: the total, the service, then the flow.
    items[0] = ItemOf(start, kTotalKey);
    items[1] = ItemOf(start, keys.service);
    flow = ItemOf(start, keys.flow);
    // Remembered only when all three exist. After a failed allocation the next record looks them
    // up again and retries the missing one.
    if (flow != nullptr && items[0] != nullptr && items[1] != nullptr) {
      flow->totalItem = items[0];
      flow->serviceItem = items[1];
    }
  }
  items[2] = flow;
  // One record counts once in each of the three items, so adding up all items of the list would
  // count it three times. An item that could not be made does not keep the others from being
  // updated.
  for (PerfBSItem* item : items)
    if (item != nullptr) item->UpdatePerf(record, serviceTime, matched);
}
