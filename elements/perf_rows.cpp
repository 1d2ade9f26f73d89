// The rows of the five performance tables: a store's items selected by the
// sample's flow filter, one row each by the builder of the sample's kind.
// Rows of an intervalized sample roll their item over: the history takes
// the interval being reported and a new current interval starts at the
// sample. The caller (StatRef::GetData) holds the element's item lock.
#include <strings.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "elements/anchor_ref.h"
#include "elements/data_performance.h"
#include "elements/row_offer.h"
#include "elements/stat_be_item.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/settings/settings.h"
#include "tables/zeb_row_rules.h"
#include "tables/zeb_table_agents.h"

ZEB_TRACE_UNIT("ZEB.elements.perfrows")

namespace {

// The groups in the order of the rows' columns: requests, responses,
// received and transmitted datagrams, notifications.
constexpr PerfGroup kRowGroups[ZEB_PERF_GROUPS] = {kPerfRequest, kPerfResponse, kPerfDatagramIn,
                                                   kPerfDatagramOut, kPerfNotification};

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Integer columns that follow one another from offset on.
template <class Row>
void PutInts(Row& row, size_t offset, std::initializer_list<int32_t> values) {
  memcpy(reinterpret_cast<char*>(&row) + offset, values.begin(), values.size() * sizeof(int32_t));
}

// The BUSFLOW filter of ref's request; null when it has none.
const char* FlowFilter(StatRef* ref) {
  const ElementSample* sample = ref->GetSample();
  return sample != nullptr ? sample->FlowFilter() : nullptr;
}

// The columns every performance row opens with, and busflow, its last. The
// store selects an item by the request's flow filter ignoring case; the
// row's busflow holds the flow as the filter names it, so that the
// framework's exact test of the same filter passes the row.
template <class Row>
void PutKey(Row& row, StatRef* ref, AnchorRef* anchor, const PerfBSItem& item) {
  const StatBEItem* element = ref->GetSubnode();
  Put(row.originnode, element->subnodeName);
  if (anchor != nullptr)
    PutField(row.node, anchor->registration.NodeName);
  else
    Put(row.node, SettingText("WYDNODENAME", "NA"));
  Put(row.startgroup, element->startGroup);
  Put(row.buselmt, element->name);
  CopyAndPad(row.startbusem, row.startgroup, sizeof row.startbusem, sizeof row.startgroup);
  ConcatAndPad(row.startbusem, ".", sizeof row.startbusem, 1);
  ConcatAndPad(row.startbusem, row.buselmt, sizeof row.startbusem, sizeof row.buselmt);
  CopyAndPad(row.busservc, item.Service().data(), sizeof row.busservc,
             static_cast<unsigned>(item.Service().size()));
  if (anchor != nullptr)
    memcpy(row.inittime, anchor->Columns().initTime, sizeof row.inittime);
  else
    ClearSecondsString(row.inittime);
  const char* filter = FlowFilter(ref);
  const std::string_view flow = filter != nullptr ? std::string_view(filter) : item.Flow();
  CopyAndPad(row.busflow, flow.data(), sizeof row.busflow, static_cast<unsigned>(flow.size()));
}

// Builds one row of item: its key columns, then fill's; offers it to the
// table object of ref's sample.
template <class Agent, class Row, class Fill>
int BuildRow(PerfBSItem& item, StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now,
             Fill fill) {
  const bool intervalized = ref->intervalized != 0;
  if (intervalized) item.UpdateHistory(now);
  Row row;
  PutKey(row, ref, anchor, item);
  fill(row);
  const int offered = Offer(AgentOf<Agent>(ref), &row);
  if (intervalized) item.ResetCurrent(now);
  return offered;
}

// MSGSIZE's statistics columns from the message sizes or, for APMSGSZ,
// whose row has the same layout, from the application sizes.
void PutSizes(zeb_msgsize_data_t& row, const PerfBSItem& item, const WYDTIMESTAMP* now,
              bool application) {
  const uint32_t* last = application ? item.lastApplSize : item.lastMsgSize;
  for (int i = 0; i < ZEB_PERF_GROUPS; ++i)
    PutInts(row, offsetof(zeb_msgsize_data_t, totreqmsiz) + 4 * i,
            {zeb_ColumnValue(last[kRowGroups[i]])});
  const struct {
    const PerfIntervalData& interval;
    char* startColumn;
    char* endColumn;
    size_t firstValue;
  } intervals[] = {
      {item.current, row.intstime, row.intetime, offsetof(zeb_msgsize_data_t, avgreqmsiz)},
      {item.history, row.hintstime, row.hintetime, offsetof(zeb_msgsize_data_t, havgreqmsz)}};
  for (const auto& in : intervals) {
    SecondsToString(in.startColumn, &in.interval.start);
    SecondsToString(in.endColumn, now);
    for (int i = 0; i < ZEB_PERF_GROUPS; ++i) {
      const PerfGroupData& g = in.interval.groups[kRowGroups[i]];
      const zeb_SizeColumns c =
          application ? zeb_SizeStatistics(g.count, g.applTotal, g.applMinimum, g.applMaximum)
                      : zeb_SizeStatistics(g.count, g.msgTotal, g.msgMinimum, g.msgMaximum);
      PutInts(row, in.firstValue + 12 * i, {c.average, c.minimum, c.maximum});
    }
  }
}

static_assert(offsetof(zeb_msgsize_data_t, maxnotmsiz) ==
              offsetof(zeb_msgsize_data_t, avgreqmsiz) + 14 * 4);
static_assert(offsetof(zeb_msgsize_data_t, hmaxnotmsz) ==
              offsetof(zeb_msgsize_data_t, havgreqmsz) + 14 * 4);
static_assert(offsetof(zeb_msgsize_data_t, totnotmsiz) ==
              offsetof(zeb_msgsize_data_t, totreqmsiz) + 4 * 4);
// APMSGSZ rows are MSGSIZE rows under other column names.
static_assert(sizeof(zeb_apmsgsz_data_t) == sizeof(zeb_msgsize_data_t));
static_assert(offsetof(zeb_apmsgsz_data_t, reqmsgsize) == offsetof(zeb_msgsize_data_t, totreqmsiz));
static_assert(offsetof(zeb_apmsgsz_data_t, avgaprqmsz) == offsetof(zeb_msgsize_data_t, avgreqmsiz));
static_assert(offsetof(zeb_apmsgsz_data_t, havaprqmsz) == offsetof(zeb_msgsize_data_t, havgreqmsz));
static_assert(offsetof(zeb_apmsgsz_data_t, busflow) == offsetof(zeb_msgsize_data_t, busflow));

uint64_t CountOf(const PerfIntervalData& interval, PerfGroup group) {
  return interval.groups[group].count;
}

// The six rates of an interval that ends at now: all messages, then each
// group in the rows' order.
void PutRates(zeb_msgrate_data_t& row, size_t firstValue, const PerfIntervalData& interval,
              const WYDTIMESTAMP* now) {
  const WYDTIMESTAMP elapsed = TimeDiff(now, &interval.start);
  uint64_t all = 0;
  for (const PerfGroupData& g : interval.groups) all += g.count;
  PutInts(row, firstValue,
          {TimeRate(all, &elapsed), TimeRate(CountOf(interval, kRowGroups[0]), &elapsed),
           TimeRate(CountOf(interval, kRowGroups[1]), &elapsed),
           TimeRate(CountOf(interval, kRowGroups[2]), &elapsed),
           TimeRate(CountOf(interval, kRowGroups[3]), &elapsed),
           TimeRate(CountOf(interval, kRowGroups[4]), &elapsed)});
}

static_assert(offsetof(zeb_msgrate_data_t, abortrate) == offsetof(zeb_msgrate_data_t, msgrate) + 20);
static_assert(offsetof(zeb_msgrate_data_t, habortrate) ==
              offsetof(zeb_msgrate_data_t, hmsgrate) + 20);

int32_t Hundredths(const WYDTIMESTAMP& t) { return zeb_ColumnValue(Time100(&t)); }

// Average, minimum and maximum of service times in hundredths of a second;
// all 0 without a timed message.
void PutServiceTimes(zeb_svctime_data_t& row, size_t firstValue, const ServiceTimes& times) {
  const int32_t average = times.count == 0 ? 0 : zeb_ColumnValue(times.totalMs / 10 / times.count);
  PutInts(row, firstValue, {average, Hundredths(times.minimum), Hundredths(times.maximum)});
}

void PutCounts(zeb_tfccnts_data_t& row, size_t firstValue, const PerfIntervalData& interval) {
  PutInts(row, firstValue,
          {zeb_ColumnValue(CountOf(interval, kRowGroups[0])),
           zeb_ColumnValue(CountOf(interval, kRowGroups[1])),
           zeb_ColumnValue(CountOf(interval, kRowGroups[2])),
           zeb_ColumnValue(CountOf(interval, kRowGroups[3])),
           zeb_ColumnValue(CountOf(interval, kRowGroups[4]))});
}

static_assert(offsetof(zeb_tfccnts_data_t, notcount) == offsetof(zeb_tfccnts_data_t, reqcount) + 16);
static_assert(offsetof(zeb_tfccnts_data_t, hnotcount) ==
              offsetof(zeb_tfccnts_data_t, hreqcount) + 16);

}  // namespace

int PerfBSItem::GetPerfMessageSize(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now) {
  return BuildRow<zeb_msgsize_agent, zeb_msgsize_data_t>(
      *this, ref, anchor, now, [&](zeb_msgsize_data_t& row) { PutSizes(row, *this, now, false); });
}

int PerfBSItem::GetPerfApplMessageSize(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now) {
  return BuildRow<zeb_apmsgsz_agent, zeb_apmsgsz_data_t>(
      *this, ref, anchor, now, [&](zeb_apmsgsz_data_t& row) {
        zeb_msgsize_data_t sizes;
        memcpy(&sizes, &row, sizeof sizes);
        PutSizes(sizes, *this, now, true);
        memcpy(&row, &sizes, sizeof row);
      });
}

int PerfBSItem::GetPerfRate(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now) {
  return BuildRow<zeb_msgrate_agent, zeb_msgrate_data_t>(
      *this, ref, anchor, now, [&](zeb_msgrate_data_t& row) {
        SecondsToString(row.intstime, &current.start);
        SecondsToString(row.intetime, now);
        PutRates(row, offsetof(zeb_msgrate_data_t, msgrate), current, now);
        SecondsToString(row.hintstime, &history.start);
        SecondsToString(row.hintetime, now);
        PutRates(row, offsetof(zeb_msgrate_data_t, hmsgrate), history, now);
      });
}

int PerfBSItem::GetPerfServiceTime(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now) {
  return BuildRow<zeb_svctime_agent, zeb_svctime_data_t>(
      *this, ref, anchor, now, [&](zeb_svctime_data_t& row) {
        row.servcetime = Hundredths(lastResponseTime);
        row.notsvctime = Hundredths(lastNotificationTime);
        SecondsToString(row.intstime, &current.start);
        SecondsToString(row.intetime, now);
        PutServiceTimes(row, offsetof(zeb_svctime_data_t, avgsvctime), current.responses);
        PutServiceTimes(row, offsetof(zeb_svctime_data_t, avgnostime), current.notifications);
        SecondsToString(row.hintstime, &history.start);
        SecondsToString(row.hintetime, now);
        PutServiceTimes(row, offsetof(zeb_svctime_data_t, havgsvctm), history.responses);
        PutServiceTimes(row, offsetof(zeb_svctime_data_t, havgnostm), history.notifications);
      });
}

int PerfBSItem::GetPerfTrafficCount(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now) {
  return BuildRow<zeb_tfccnts_agent, zeb_tfccnts_data_t>(
      *this, ref, anchor, now, [&](zeb_tfccnts_data_t& row) {
        SecondsToString(row.intstime, &current.start);
        SecondsToString(row.intetime, now);
        PutCounts(row, offsetof(zeb_tfccnts_data_t, reqcount), current);
        SecondsToString(row.hintstime, &history.start);
        SecondsToString(row.hintetime, now);
        PutCounts(row, offsetof(zeb_tfccnts_data_t, hreqcount), history);
      });
}

int PerfBSList::GetPerfDetail(StatRef* ref, AnchorRef* anchor, const WYDTIMESTAMP* now) {
  const char* filter = FlowFilter(ref);
  const std::string_view wanted = filter != nullptr ? filter : "Total";
  int produced = 0;
  for (auto* item = static_cast<PerfBSItem*>(First()); item != nullptr;
       item = static_cast<PerfBSItem*>(item->link.Next())) {
    if (!EqualNoCase(item->Flow(), wanted)) continue;
    int offered = 0;
    switch (ref->kind) {
      case SampleMsgSize: offered = item->GetPerfMessageSize(ref, anchor, now); break;
      case SampleApMsgSz: offered = item->GetPerfApplMessageSize(ref, anchor, now); break;
      case SampleMsgRate: offered = item->GetPerfRate(ref, anchor, now); break;
      case SampleSvcTime: offered = item->GetPerfServiceTime(ref, anchor, now); break;
      case SampleTfcCnts: offered = item->GetPerfTrafficCount(ref, anchor, now); break;
      default: break;
    }
    if (offered) produced = 1;
  }
  return produced;
}
