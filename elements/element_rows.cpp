// The rows that an element builds itself: its SVRSTATUS row, an ETESTATUS
// row per process of a client, an INSTANCES row per process. The caller
// (StatRef::GetData) holds the element's item lock; each row that passes the
// table's row test goes to the table object of the sample's request.
#include <cstring>

#include "agent/uvo_anchor.h"
#include "elements/anchor_ref.h"
#include "elements/element_sample.h"
#include "elements/err_data_list.h"
#include "elements/inflight_data_list.h"
#include "elements/row_offer.h"
#include "elements/split_network.h"
#include "elements/stat_be_item.h"
#include "elements/stat_ref.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/settings/settings.h"
#include "tables/zeb_row_rules.h"
#include "tables/zeb_table_agents.h"

// Each method fills a row on the stack from the element's fields and the processes on its
// anchorList, then passes it to Offer with the table agent found through the StatRef. GetStatData
// makes a single row and takes its node, network and subsystem columns from the first process
// only. The other two walk the whole list, make a row for each process and return 1 when at least
// one was accepted.
ZEB_TRACE_UNIT("ZEB.elements.rows")

namespace {

constexpr char kUnknown[] = "Unknown";
constexpr char kNoNode[] = "NA";

// The six trace values of a connected process, all 0 when the process has
// gone or its entry cannot be read.
struct TraceInfo {
  long eteOn = 0, eteSeconds = 0, eteNumber = 0, inflOn = 0, inflSeconds = 0, inflNumber = 0;
};

TraceInfo TraceOf(const AnchorRef* ref) {
  TraceInfo info;
  UvoAnchor* anchor = ref->GetAnchor();
  if (anchor == nullptr) return info;
  // Read into a second struct, because a call that fails partway may already have written some of
  // the six values; info is replaced only on return code 0, so the columns show one full reading
  // or all zeros.
  TraceInfo read;
  if (anchor->GetTraceInfo(&read.eteOn, &read.eteSeconds, &read.eteNumber, &read.inflOn,
                           &read.inflSeconds, &read.inflNumber) == 0)
    info = read;
  return info;
}

// Negative values are raised to 0 before the cast: -1 turned straight into uint64_t would reach
// zeb_ColumnValue as 18446744073709551615.
int32_t Column(long value) { return zeb_ColumnValue(value < 0 ? 0 : static_cast<uint64_t>(value)); }

int HasItems(const InflightDataList* list) { return list != nullptr && !list->IsEmpty(); }

// The network columns of a process's input queue name.
template <class Row>
void PutNetwork(Row& row, const ProcessColumns& columns) {
  // The memcpy calls below take their length from the row, so a source column of another width
  // would be overread or cut; these checks stop the build instead.
  static_assert(sizeof row.nethigh == sizeof columns.high);
  static_assert(sizeof row.netlow == sizeof columns.low);
  static_assert(sizeof row.subnet == sizeof columns.subnet);
  memcpy(row.nethigh, columns.high, sizeof row.nethigh);
  memcpy(row.netlow, columns.low, sizeof row.netlow);
  memcpy(row.subnet, columns.subnet, sizeof row.subnet);
  row.transport = columns.transport;
}

}  // namespace

int StatBEItem::GetStatData(StatRef* statRef) {
  ZEB_ENTRY("StatBEItem::GetStatData");
  RefreshDirectoryValues();
  zeb_svrstatus_data_t row;
  // Null while the element has no process. Node, network and subsystem then fall back to a setting
  // or to fixed texts, so the row is offered in both cases.
  auto* first = static_cast<AnchorRef*>(anchorList.First());
  Put(row.originnode, subnodeName);
  if (first != nullptr) {
    PutField(row.node, first->registration.NodeName);
  } else {
    Put(row.node, SettingText("WYDNODENAME", kNoNode));
  }
  Put(row.startgroup, startGroup);
  Put(row.buselmt, name);
  // Joins the start group, a dot and the element name by reading them back from the row, so
  // startgroup and buselmt must be filled before this step.
  CopyAndPad(row.startbusem, row.startgroup, sizeof row.startbusem, sizeof row.startgroup);
  ConcatAndPad(row.startbusem, ".", sizeof row.startbusem, 1);
  ConcatAndPad(row.startbusem, row.buselmt, sizeof row.startbusem, sizeof row.buselmt);
  Put(row.service, program);
  Put(row.parameter, parameters);
  row.actprocs = zeb_ColumnValue(connected);
  row.minprocs = zeb_ColumnValue(minInstances);
  row.maxprocs = zeb_ColumnValue(maxInstances);
  row.clsofsvc = zeb_ColumnValue(cost);
  row.powerrate = 0;
  if (first != nullptr) {
    PutNetwork(row, first->Columns());
    EnvToString(first->registration.InitDtl.Environment, row.subsystem, sizeof row.subsystem);
  } else {
    Put(row.nethigh, kUnknown);
    Put(row.netlow, kUnknown);
    Put(row.subnet, kUnknown);
    row.transport = ZEB_TRANSPORT_UNKNOWN;
    Put(row.subsystem, kUnknown);
  }
  row.monprocs = zeb_MonitoredProcesses(
      zeb_PotentialProcesses({started, terminateWhenConnected, connected, terminating,
                              restartPending}),
      connected);
  row.avail = zeb_ColumnValue(availability);
  // Works on the three converted columns rather than the raw counters, so the status agrees with
  // the numbers shown in the same row; it has to follow their assignments.
  row.status = zeb_ServerStatus(row.actprocs, row.minprocs, row.maxprocs);
  return Offer(AgentOf<zeb_svrstatus_agent>(statRef), &row);
}

int StatBEItem::GetEteStatusData(StatRef* statRef) {
  ZEB_ENTRY("StatBEItem::GetEteStatusData");
  auto* agent = AgentOf<zeb_etestatus_agent>(statRef);
  int offered = 0;
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
    zeb_etestatus_data_t row;
    Put(row.originnode, subnodeName);
    Put(row.clname, name);
    memcpy(row.clinitime, ref->Columns().initTime, sizeof row.clinitime);
    const TraceInfo trace = TraceOf(ref);
    row.etestatus = Column(trace.eteOn);
    // Taken from the process's own store and not from the trace values, so a process whose trace
    // reads as 0 can still show that data exists.
    row.etedata = HasItems(ref->ownEte);
    row.monittime = Column(trace.eteSeconds);
    row.monitcount = Column(trace.eteNumber);
    PutField(row.node, ref->registration.NodeName);
    if (Offer(agent, &row)) offered = 1;
  }
  return offered;
}

int StatBEItem::GetInstanceData(StatRef* statRef) {
  ZEB_ENTRY("StatBEItem::GetInstanceData");
  auto* agent = AgentOf<zeb_instances_agent>(statRef);
  int offered = 0;
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next())) {
    const InlineServiceInfo& info = ref->registration;
    const ProcessColumns& columns = ref->Columns();
    zeb_instances_data_t row;
    Put(row.originnode, subnodeName);
    PutField(row.node, info.NodeName);
    Put(row.name, name);
    memcpy(row.inittime, columns.initTime, sizeof row.inittime);
    row.perfcoll = zeb_PerformanceCollection(info.InitDtl.SMCtrl.PerfType);
    row.alertavail = !ref->ownAlerts.IsEmpty();
    row.alertlevel = ref->ownAlerts.IsEmpty() ? 0 : zeb_AlertLevel(ref->ownAlerts.counters);
    // Trace values are read for clients only; a process of another type gets an all-zero
    // TraceInfo, while eteavail and ifavail still follow its stores.
    const TraceInfo trace = info.ElementType == ZEB_CLIENT ? TraceOf(ref) : TraceInfo{};
    row.etetrace = Column(trace.eteOn);
    row.eteavail = HasItems(ref->ownEte);
    row.etemontime = Column(trace.eteSeconds);
    row.etemoncount = Column(trace.eteNumber);
    row.iftrace = Column(trace.inflOn);
    row.ifavail = HasItems(ref->ownInflight);
    row.ifmontime = Column(trace.inflSeconds);
    row.ifmoncount = Column(trace.inflNumber);
    PutNetwork(row, columns);
    row.objtype = zeb_ObjectType(info.ElementType);
    EnvToString(info.InitDtl.Environment, row.subsystem, sizeof row.subsystem);
    if (Offer(agent, &row)) offered = 1;
  }
  return offered;
}
