// The agents of the platform agent's thirteen attribute tables: twelve
// sampled agents, each with its table's sample kind, and the INFO agent
// (zeb_info_agent.h). Row producers reach an agent through the request that
// its sampling context keeps, and hand rows to its AddData.
#ifndef ZEB_TABLES_ZEB_TABLE_AGENTS_H_
#define ZEB_TABLES_ZEB_TABLE_AGENTS_H_

#include "tables/zeb_alerts.h"
#include "tables/zeb_apmsgsz.h"
#include "tables/zeb_etecompd.h"
#include "tables/zeb_etecomps.h"
#include "tables/zeb_etestatus.h"
#include "tables/zeb_inflight.h"
#include "tables/zeb_info_agent.h"
#include "tables/zeb_instances.h"
#include "tables/zeb_msgrate.h"
#include "tables/zeb_msgsize.h"
#include "tables/zeb_sampled_agent.h"
#include "tables/zeb_svctime.h"
#include "tables/zeb_svrstatus.h"
#include "tables/zeb_tfccnts.h"

#define ZEB_SAMPLED_AGENT(table, kind, ...)                                                 \
  class zeb_##table##_agent final                                                           \
      : public zeb_SampledAgent<zeb_##table##_base, kind __VA_OPT__(, ) __VA_ARGS__> {      \
   public:                                                                                  \
    using zeb_SampledAgent::zeb_SampledAgent;                                               \
  };

ZEB_SAMPLED_AGENT(msgsize, SampleMsgSize)
ZEB_SAMPLED_AGENT(apmsgsz, SampleApMsgSz)
ZEB_SAMPLED_AGENT(msgrate, SampleMsgRate)
ZEB_SAMPLED_AGENT(svctime, SampleSvcTime)
ZEB_SAMPLED_AGENT(tfccnts, SampleTfcCnts)
ZEB_SAMPLED_AGENT(etestatus, SampleEteStatus)
ZEB_SAMPLED_AGENT(etecomps, SampleEteCompS)
ZEB_SAMPLED_AGENT(etecompd, SampleEteCompD, zeb_LevelFilter)
ZEB_SAMPLED_AGENT(svrstatus, SampleSvrStatus)
ZEB_SAMPLED_AGENT(alerts, SampleAlerts)
ZEB_SAMPLED_AGENT(inflight, SampleInflight, zeb_LevelFilter)
ZEB_SAMPLED_AGENT(instances, SampleInstances)

#undef ZEB_SAMPLED_AGENT

#endif  // ZEB_TABLES_ZEB_TABLE_AGENTS_H_
