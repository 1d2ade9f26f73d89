// Stand-ins of the thirteen table start-up functions, until the attribute
// tables arrive. Each registers its table under its real name with one
// column, originnode, so that the framework lists the table and answers a
// request on it; a sample of a stand-in table returns no rows.
#include <strings.h>

#include <new>

#include "platform/jol/qnuvo.h"
#include "platform/jol/table_manager.h"
#include "tables/zeb_tables.h"

namespace {

constexpr int kOriginnodeSize = 64;

class PendingTable : public qnuvo {
 public:
  PendingTable(RequestDetail* request, ContextInfo* context, TableManager* manager)
      : qnuvo(request, context, manager) {
    SetRowSize(kOriginnodeSize);
  }

  void PrintSelf() override {}
  void TakeSample() override {}
  int NumColumns() override { return 1; }
  int GetColumnInfo(ColumnInfo* info, int i) override {
    if (i != 0) return 1;
    *info = ColumnInfo{"originnode", 0, kOriginnodeSize, COLUMN_TYPE_CHARACTER};
    return 0;
  }
  int ColumnIsException(char* row, char* attribute, _IntfOper oper, char* value) override {
    if (strcasecmp(attribute, "ORIGINNODE") != 0) return 0;
    return IsException(oper, row, value, kOriginnodeSize);
  }
};

class PendingTableManager : public TableManager {
 public:
  explicit PendingTableManager(const char* table) : TableManager("ZEB", table) {}
  qnuvo* CreateQnuvo(RequestDetail* request, ContextInfo* context) override {
    return new PendingTable(request, context, this);
  }
};

// Creates the table's manager into manager (once) and registers it.
unsigned RegisterPending(PendingTableManager*& manager, const char* table) {
  if (manager == nullptr) manager = new (std::nothrow) PendingTableManager(table);
  if (manager == nullptr) return ZEB_TABLE_NO_MANAGER;
  return static_cast<unsigned>(TableManager::RegisterWithManager(manager));
}

}  // namespace

#define ZEB_PENDING_TABLE(function, table)         \
  unsigned function() {                             \
    static PendingTableManager* manager = nullptr;  \
    return RegisterPending(manager, table);         \
  }

ZEB_PENDING_TABLE(zeb_msgsize_init, "MSGSIZE")
ZEB_PENDING_TABLE(zeb_apmsgsz_init, "APMSGSZ")
ZEB_PENDING_TABLE(zeb_msgrate_init, "MSGRATE")
ZEB_PENDING_TABLE(zeb_svctime_init, "SVCTIME")
ZEB_PENDING_TABLE(zeb_tfccnts_init, "TFCCNTS")
ZEB_PENDING_TABLE(zeb_etestatus_init, "ETESTATUS")
ZEB_PENDING_TABLE(zeb_etecomps_init, "ETECOMPS")
ZEB_PENDING_TABLE(zeb_etecompd_init, "ETECOMPD")
ZEB_PENDING_TABLE(zeb_svrstatus_init, "SVRSTATUS")
ZEB_PENDING_TABLE(zeb_alerts_init, "ALERTS")
ZEB_PENDING_TABLE(zeb_inflight_init, "INFLIGHT")
ZEB_PENDING_TABLE(zeb_instances_init, "INSTANCES")
ZEB_PENDING_TABLE(zeb_info_init, "INFO")
