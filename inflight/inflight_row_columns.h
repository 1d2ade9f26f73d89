// The columns that the INFLIGHT and ETECOMPD rows share, and the helpers of
// the three in-flight row builders.
#ifndef ZEB_INFLIGHT_INFLIGHT_ROW_COLUMNS_H_
#define ZEB_INFLIGHT_INFLIGHT_ROW_COLUMNS_H_

#include <cstddef>
#include <cstdint>

#include "elements/zeb_init.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_time.h"
#include "inflight/inflight_detail.h"
#include "inflight/inflight_rows.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/uvo_log.h"
#include "tables/zeb_zoom.h"

inline constexpr unsigned long ZEB_LABEL_WIDTH = 264;   // BUSCMPELMT
inline constexpr unsigned long ZEB_NAME_COLUMN = 132;   // a name column
inline constexpr unsigned long ZEB_ORIGINNODE_CHARACTERS = 32;

// The columns of a row that its hop label is made of.
struct HopNames {
  const char* branch;
  const char* service;
  const char* client;
  const char* user;
  const char* component;
  const char* element;

  template <class Row>
  static HopNames Of(const Row& row) {
    return {row.branch, row.bussvce, row.clname, row.username, row.buscomp, row.buselmt};
  }
};

// a - b, clamped to the int32 range.
int32_t ColumnDifference(int32_t a, int32_t b);
// A time column: the time, or 16 blanks when not shown.
void TimeColumn(char* field, const WYDTIMESTAMP& time, bool shown);
// 1 when d is the client's own row: info is a client's registration and
// d's element is its name.
int IsClientRow(const DisplayValues& d, const InlineServiceInfo* info);
// The branch as the BRANCH columns show it: an ending "CLOSETHEME" as "10000".
void BranchColumn(char* field, size_t width, const char* branch);
// The hop label (BUSCMPELMT) from the row's columns: on the client's own row
// branch, "_", service, ".", client, "_(", user, ")"; else branch, "_",
// component, "." and the element within elementWidth characters; then the
// operation label; underscores shown as blanks.
void HopLabel(char* label, const HopNames& names, const DisplayValues& d, bool clientRow,
              unsigned long elementWidth);
// BUSSVCEI: the branch column up to its first blank, "_" and the service
// column; underscores shown as blanks.
void ServiceAndBranch(char* field, const char* branch, const char* service);

// The opening columns of an INFLIGHT or ETECOMPD row, up to BUSSVCE.
template <class Row>
void FillHopColumns(Row* row, const DisplayValues& d, const InflightRowTarget& target,
                    const InlineServiceInfo* info, bool clientRow) {
  CopyAndPad(row->originnode, target.originnode, sizeof row->originnode, ZEB_ORIGINNODE_CHARACTERS);
  CopyAndPad(row->node, d.node, sizeof row->node, sizeof d.node);
  SecondsToString(row->init, &info->process.InitTime);
  ConvertThemeId(row->themeid, d.themeId);
  CopyAndPad(row->username, info->InitDtl.UserName, sizeof row->username, sizeof info->InitDtl.UserName);
  CopyAndPad(row->buscomp, clientRow ? "NA" : d.component, sizeof row->buscomp, sizeof d.component);
  CopyAndPad(row->clname, info->ObjName, sizeof row->clname, sizeof info->ObjName);
  CopyAndPad(row->buselmt, clientRow ? "NA" : d.element, sizeof row->buselmt, sizeof d.element);
  CopyAndPad(row->bussvce, d.businessService, sizeof row->bussvce, sizeof d.businessService);
}

// LEVEL, ID_ZOOMOUT, ID_ZOOMIN, LOCATION and NICKNAME of the hop's node,
// with the LEVEL filter that agent keeps.
template <class Row, class Agent>
void SetLocationColumns(Row* row, const DisplayValues& d, const InflightRowTarget& target, const Agent* agent) {
  char node[sizeof d.node + 1];
  UVO_CopyUnpad(node, d.node, int(sizeof d.node));
  if (target.directory == nullptr) {
    zeb_SetZoomColumns(row, agent->level, agent->levelOper, nullptr);
    CopyAndPad(row->location, "0/0", sizeof row->location, 3);
    CopyAndPad(row->nickname, "NA", sizeof row->nickname, 2);
    return;
  }
  LocationHold hold(target.directory, node);
  zeb_SetZoomColumns(row, agent->level, agent->levelOper, hold.node() != nullptr ? hold.node()->location : nullptr);
  hold.FindLocation(row->location, sizeof row->location, row->nickname, sizeof row->nickname);
}

// Tests row with the table's exception test and hands it to AddData; 1
// when handed over.
template <class Base, class Row>
int OfferRow(qnuvo* table, Row* row) {
  auto* base = static_cast<Base*>(table);
  if (base->IsRowException(row) == 0) return 0;
  base->AddData(row, 1);
  return 1;
}

#endif  // ZEB_INFLIGHT_INFLIGHT_ROW_COLUMNS_H_
