// The INFLIGHT row of one display item.
#include "elements/split_network.h"
#include "inflight/inflight_row_columns.h"
#include "tables/zeb_table_agents.h"

// Turns one display item into an INFLIGHT row and offers it to the request's table. The name
// columns and the branch are filled first, because HopLabel and ServiceAndBranch compose their
// text from the row's own columns rather than from d. Nothing is offered before the last column is
// set, and the result is OfferRow's: 0 when the exception test turns the row down.
int GetInflightRow(const DisplayValues& d, const InflightRowTarget& target, const InlineServiceInfo* info,
                   int newest) {
  zeb_inflight_data_t row;
  bool clientRow = IsClientRow(d, info) != 0;
  FillHopColumns(&row, d, target, info, clientRow);
  BranchColumn(row.branch, sizeof row.branch, d.branch);
  // The element's width shrinks by the item's depth: depth 3 leaves 261 of the 264 characters. A
  // depth of 264 or more gives 0, where the unsigned subtraction would otherwise wrap.
  unsigned long elementWidth = d.depth < ZEB_LABEL_WIDTH ? ZEB_LABEL_WIDTH - d.depth : 0;
  HopLabel(row.buscmpelmt, HopNames::Of(row), d, clientRow, elementWidth);
  row.appltime = DurationColumn(d.applTime);
  TimeColumn(row.msgrcvdttm, d.receivedTime, d.receivedTime.seconds != 0 || d.receivedTime.milliseconds != 0);
  TimeColumn(row.msgsnddttm, d.sentTime, d.sentTime.seconds != 0 || d.sentTime.milliseconds != 0);
  row.byterecvd = int32_t(d.bytesReceived);
  row.bytesent = int32_t(d.bytesSent);
  // With newest 0 a type above 10 loses 10, so 13 shows as 3; with newest set, 13 stays 13.
  row.rowtype = int32_t(d.rowType > 10 && newest == 0 ? d.rowType - 10 : d.rowType);
  SetLocationColumns(&row, d, target, static_cast<zeb_inflight_agent*>(target.table));
  EnvToString(clientRow ? info->InitDtl.Environment : d.env, row.subsystem, sizeof row.subsystem);
  row.rsptype = int32_t(d.responseType);
  CopyAndPad(row.msgformat, d.formatName, sizeof row.msgformat, sizeof d.formatName);
  // Without a queue name there is nothing to split; 99 is also the value that transport starts
  // from in the other branch.
  if (d.queue[0] == '\0') {
    row.transport = 99;
    CopyAndPad(row.nethigh, "NA", sizeof row.nethigh, 2);
    CopyAndPad(row.netlow, "NA", sizeof row.netlow, 2);
    CopyAndPad(row.subnet, "NA", sizeof row.subnet, 2);
  } else {
    long transport = 99;
    SplitNetwork(d.queue, row.nethigh, sizeof row.nethigh, row.netlow, sizeof row.netlow, row.subnet,
                 sizeof row.subnet, transport);
    row.transport = int32_t(transport);
  }
  CopyAndPad(row.msgname, d.messageName, sizeof row.msgname, sizeof d.messageName);
  row.elapsed = DurationColumn(d.elapsed);
  row.trantime = DurationColumn(d.transit);
  CopyAndPad(row.busflow, d.businessFlow, sizeof row.busflow, sizeof d.businessFlow);
  ServiceAndBranch(row.bussvcei, row.branch, row.bussvce);
  CopyAndPad(row.operid, d.operation, sizeof row.operid, sizeof d.operation);
  return OfferRow<zeb_inflight_base>(target.table, &row);
}
