// The row builders of the ETECOMPD and ETECOMPS tables, and the columns
// that they share with the INFLIGHT row: the hop's names and label, the
// level and zoom of its node's location, durations.
#include "inflight/inflight_rows.h"

#include <cstring>

#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_time.h"
#include "inflight/inflight_detail.h"
#include "inflight/inflight_row_columns.h"
#include "platform/jol/uvo_log.h"
#include "tables/zeb_table_agents.h"

// Durations become clamped hundredths of a second before they are subtracted, so a difference in a
// row is one between shown columns, not between raw times. The detail builder fills the names and
// the branch first, since HopLabel and ServiceAndBranch read them back from the row. The summary
// builder has no label and takes its names straight from the display item and the client's
// registration. Both finish with OfferRow and return its result. The helpers keep no state and
// write only into the caller's fields.
int32_t DurationColumn(const WYDTIMESTAMP& time) {
  if (time.seconds >= 0x80000000u) return 0;
  // Milliseconds round half up: 2 s and 345 ms give 200 + 34 + 1 = 235. The 64-bit product keeps a
  // large count of seconds from overflowing before the clamp.
  int64_t hundredths = int64_t{time.seconds} * 100 + time.milliseconds / 10 + (time.milliseconds % 10 >= 5 ? 1 : 0);
  return hundredths > INT32_MAX ? INT32_MAX : int32_t(hundredths);
}

int32_t ColumnDifference(int32_t a, int32_t b) {
  // Widening a makes the whole subtraction 64-bit, so INT32_MIN - 1 is clamped to INT32_MIN
  // instead of overflowing.
  int64_t difference = int64_t{a} - b;
  return difference > INT32_MAX ? INT32_MAX : difference < INT32_MIN ? INT32_MIN : int32_t(difference);
}

void TimeColumn(char* field, const WYDTIMESTAMP& time, bool shown) {
  if (shown)
    SecondsToString(field, &time);
  else
    ClearSecondsString(field);
}

int IsClientRow(const DisplayValues& d, const InlineServiceInfo* info) {
  if (info->ElementType != ZEB_CLIENT) return 0;
  char element[WYD_TEXT_SIZE];
  char client[sizeof info->ObjName + 1];
  // Both names are copied without their padding, so that fields of different widths compare equal
  // when their text does.
  UVO_CopyUnpad(element, d.element, int(sizeof d.element - 1));
  UVO_CopyUnpad(client, info->ObjName, int(sizeof info->ObjName));
  return strcmp(element, client) == 0 ? 1 : 0;
}

void BranchColumn(char* field, size_t width, const char* branch) {
  char shown[WYD_TEXT_SIZE];
  CopyText(shown, branch);
  size_t length = strlen(shown);
  // The match is case-sensitive and only at the end: "5.3.CLOSETHEME" becomes "5.3.10000". The
  // five digits replace ten characters, so the text cannot outgrow its buffer.
  if (length >= 10 && strcmp(shown + length - 10, "CLOSETHEME") == 0) strcpy(shown + length - 10, "10000");
  CopyAndPad(field, shown, width, sizeof shown);
}

const char* OperationLabel(const DisplayValues& d) {
  // An index beyond the table gives an empty label instead of a read past Commentary.
  return d.commentary < ZEB_COMMENTARY_COUNT ? Commentary[d.commentary] : "";
}

void HopLabel(char* label, const HopNames& names, const DisplayValues& d, bool clientRow,
              unsigned long elementWidth) {
  constexpr unsigned long kWidth = ZEB_LABEL_WIDTH;
  CopyAndPad(label, names.branch, kWidth, ZEB_NAME_COLUMN);
  ConcatAndPad(label, "_", kWidth, 1);
  if (clientRow) {
    ConcatAndPad(label, names.service, kWidth, ZEB_NAME_COLUMN);
    ConcatAndPad(label, ".", kWidth, 1);
    ConcatAndPad(label, names.client, kWidth, ZEB_NAME_COLUMN);
    ConcatAndPad(label, "_(", kWidth, 2);
    ConcatAndPad(label, names.user, kWidth, ZEB_NAME_COLUMN);
    ConcatAndPad(label, ")", kWidth, 1);
  } else {
    ConcatAndPad(label, names.component, kWidth, ZEB_NAME_COLUMN);
    ConcatAndPad(label, ".", kWidth, 1);
    // This step takes elementWidth, not kWidth, so that a caller can keep the element shorter than
    // the label and leave room for the operation text appended next.
    ConcatAndPad(label, names.element, elementWidth, ZEB_NAME_COLUMN);
  }
  ConcatAndPad(label, OperationLabel(d), kWidth, kWidth);
  // Runs last and over the full width, so the joining underscores and those inside the names all
  // turn into blanks.
  ConvertScoreToBlank(label, kWidth);
}

void ServiceAndBranch(char* field, const char* branch, const char* service) {
  CopyAndPad(field, branch, ZEB_NAME_COLUMN, ZEB_NAME_COLUMN);
  ConcatAndPad(field, "_", ZEB_NAME_COLUMN, 1);
  ConcatAndPad(field, service, ZEB_NAME_COLUMN, ZEB_NAME_COLUMN);
  ConvertScoreToBlank(field, ZEB_NAME_COLUMN);
}


int GetEteDetailRow(const DisplayValues& d, const InflightRowTarget& target, const InlineServiceInfo* info,
                    int newest) {
  zeb_etecompd_data_t row;
  bool clientRow = IsClientRow(d, info) != 0;
  FillHopColumns(&row, d, target, info, clientRow);
  BranchColumn(row.branch, sizeof row.branch, d.branch);
  HopLabel(row.buscmpelmt, HopNames::Of(row), d, clientRow, ZEB_LABEL_WIDTH);
  int32_t appl = DurationColumn(d.applTime);
  int32_t accumulated = DurationColumn(d.accumulatedApplTime);
  // Only the client's own row of type 3 or 13 counts as returned. Its application time is then the
  // whole elapsed time, and transport is what the accumulated time leaves of it: 500 less 320
  // hundredths gives 180. Other rows show transport 0.
  bool returned = clientRow && (d.rowType == 3 || d.rowType == 13);
  if (returned) appl = DurationColumn(d.elapsed);
  row.transport = returned ? ColumnDifference(appl, accumulated) : 0;
  row.appltime = appl;
  row.accsvctime = accumulated;
  // Here the byte counts decide whether a time is shown, unlike in the INFLIGHT row: a hop with 0
  // bytes received has a blank receive time even when d holds one.
  TimeColumn(row.msgrcvdttm, d.receivedTime, d.bytesReceived != 0);
  TimeColumn(row.msgsnddttm, d.sentTime, d.bytesSent != 0);
  row.byterecvd = int32_t(d.bytesReceived);
  row.bytesent = int32_t(d.bytesSent);
  int32_t rowType = int32_t(d.rowType);
  // Type 13 shows as 6 when newest is 1 and as 3 otherwise; types up to 10 pass unchanged.
  row.rowtype = rowType > 10 ? rowType - (newest == 1 ? 7 : 10) : rowType;
  SetLocationColumns(&row, d, target, static_cast<zeb_etecompd_agent*>(target.table));
  EnvToString(clientRow ? info->InitDtl.Environment : d.env, row.subsystem, sizeof row.subsystem);
  row.rsptype = int32_t(d.responseType);
  CopyAndPad(row.msgformat, d.formatName, sizeof row.msgformat, sizeof d.formatName);
  CopyAndPad(row.busflow, d.businessFlow, sizeof row.busflow, sizeof d.businessFlow);
  ServiceAndBranch(row.bussvcei, row.branch, row.bussvce);
  CopyAndPad(row.operid, d.operation, sizeof row.operid, sizeof d.operation);
  return OfferRow<zeb_etecompd_base>(target.table, &row);
}

int GetEteSummaryRow(const DisplayValues& d, const InflightRowTarget& target, const InlineServiceInfo* info) {
  zeb_etecomps_data_t row;
  CopyAndPad(row.originnode, target.originnode, sizeof row.originnode, ZEB_ORIGINNODE_CHARACTERS);
  CopyAndPad(row.clname, info->ObjName, sizeof row.clname, sizeof info->ObjName);
  SecondsToString(row.init, &info->process.InitTime);
  CopyAndPad(row.clnode, d.node, sizeof row.clnode, sizeof d.node);
  CopyAndPad(row.username, info->InitDtl.UserName, sizeof row.username, sizeof info->InitDtl.UserName);
  SecondsToString(row.msgsdttm, &d.start);
  SecondsToString(row.msgedttm, &d.receivedTime);
  row.resptime = DurationColumn(d.elapsed);
  row.appltime = DurationColumn(d.accumulatedApplTime);
  // Taken from the two columns just set, so the three agree exactly as shown. It turns negative
  // when the accumulated time exceeds the response time.
  row.netwtime = ColumnDifference(row.resptime, row.appltime);
  ConvertThemeId(row.themeid, d.themeId);
  CopyAndPad(row.busservc, d.businessService, sizeof row.busservc, sizeof d.businessService);
  row.rsptype = int32_t(d.responseType);
  BranchColumn(row.branch, sizeof row.branch, d.branch);
  CopyAndPad(row.busflow, d.businessFlow, sizeof row.busflow, sizeof d.businessFlow);
  return OfferRow<zeb_etecomps_base>(target.table, &row);
}
