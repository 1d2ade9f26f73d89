// The start-up functions of the thirteen tables.
#include "tables/zeb_tables.h"

#include "tables/zeb_table_agents.h"

ZEB_TABLE_INIT(msgsize)
ZEB_TABLE_INIT(apmsgsz)
ZEB_TABLE_INIT(msgrate)
ZEB_TABLE_INIT(svctime)
ZEB_TABLE_INIT(tfccnts)
ZEB_TABLE_INIT(etestatus)
ZEB_TABLE_INIT(etecomps)
ZEB_TABLE_INIT(etecompd)
ZEB_TABLE_INIT(svrstatus)
ZEB_TABLE_INIT(alerts)
ZEB_TABLE_INIT(inflight)
ZEB_TABLE_INIT(instances)
ZEB_TABLE_INIT(info)
