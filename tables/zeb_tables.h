// The start-up functions of the platform agent's thirteen attribute tables.
// Each creates its table's manager (application "ZEB"), keeps it for the life
// of the process and registers it with the framework. Each returns the
// registration's result, or ZEB_TABLE_NO_MANAGER when the manager cannot be
// allocated. The loader calls them once, in the order of kZebTableInits.
#ifndef ZEB_TABLES_ZEB_TABLES_H_
#define ZEB_TABLES_ZEB_TABLES_H_

#include "tables/family/zeb_table_base.h"

unsigned zeb_msgsize_init();
unsigned zeb_apmsgsz_init();
unsigned zeb_msgrate_init();
unsigned zeb_svctime_init();
unsigned zeb_tfccnts_init();
unsigned zeb_etestatus_init();
unsigned zeb_etecomps_init();
unsigned zeb_etecompd_init();
unsigned zeb_svrstatus_init();
unsigned zeb_alerts_init();
unsigned zeb_inflight_init();
unsigned zeb_instances_init();
unsigned zeb_info_init();

// The thirteen start-up functions in the order in which the loader calls them.
inline constexpr unsigned (*kZebTableInits[])() = {
    zeb_msgsize_init,   zeb_apmsgsz_init,   zeb_msgrate_init, zeb_svctime_init,
    zeb_tfccnts_init,   zeb_etestatus_init, zeb_etecomps_init, zeb_etecompd_init,
    zeb_svrstatus_init, zeb_alerts_init,    zeb_inflight_init, zeb_instances_init,
    zeb_info_init,
};

#endif  // ZEB_TABLES_ZEB_TABLES_H_
