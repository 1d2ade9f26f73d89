// The rows an element builds itself: SVRSTATUS (one per business element or
// bridge, its status ladder and the values of an element without process),
// ETESTATUS (per process of a client) and INSTANCES (per process of any
// element), through requests of the framework stand-in.
#include <gtest/gtest.h>

#include <string>

#include "tables/zeb_table_agents.h"
#include "tests/elements/element_support.h"

namespace {

class Rows : public ElementsTest {
 protected:
  std::vector<zeb_svrstatus_data_t> ServerStatus(std::vector<std::string> subnodes = {}) {
    return SampleOnce<zeb_svrstatus_data_t>({.table = "SVRSTATUS", .subnodes = subnodes});
  }
};

struct LadderCase {
  uint32_t minimum, maximum, connected;
  int32_t status;
};

const LadderCase kLadder[] = {
    {2, 5, 0, 0}, {2, 5, 1, 1}, {2, 5, 2, 2}, {2, 5, 3, 3}, {2, 5, 4, 3}, {2, 5, 5, 4},
    {2, 5, 6, 5}, {2, 3, 2, 3}, {1, 3, 1, 2}, {2, 2, 2, 3}, {0, 0, 1, 5}, {0, 0, 0, 0},
    // Counts beyond the integer columns stay positive.
    {0, 0xFFFFFFFF, 3, 3},
};

TEST_F(Rows, ServerStatusLadder) {
  StatBEItem* element = Add("QUOTES");
  for (const LadderCase& c : kLadder) {
    SCOPED_TRACE(std::to_string(c.minimum) + ".." + std::to_string(c.maximum) + " with " +
                 std::to_string(c.connected));
    element->Lock();
    element->minInstances = c.minimum;
    element->maxInstances = c.maximum;
    element->connected = c.connected;
    element->Unlock();
    auto rows = ServerStatus();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, c.status);
    EXPECT_EQ(rows[0].actprocs, static_cast<int32_t>(c.connected));
    EXPECT_EQ(rows[0].maxprocs, c.maximum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(c.maximum));
  }
  element->Lock();
  element->connected = 0;
  element->Unlock();
}

TEST_F(Rows, ServerStatusOfAnElementWithoutProcess) {
  StatBEItem* element = Add("QUOTES");
  auto rows = ServerStatus();
  ASSERT_EQ(rows.size(), 1u);
  const zeb_svrstatus_data_t& row = rows[0];
  EXPECT_EQ(TEXT(row.originnode), "QUOTES0001:sunbox:EB");
  EXPECT_EQ(TEXT(row.node), "NA");
  EXPECT_EQ(TEXT(row.startgroup), "");
  EXPECT_EQ(TEXT(row.buselmt), "QUOTES");
  EXPECT_EQ(TEXT(row.startbusem), ".QUOTES");
  EXPECT_EQ(TEXT(row.service), "");
  EXPECT_EQ(row.actprocs, 0);
  EXPECT_EQ(row.clsofsvc, 100);
  EXPECT_EQ(row.avail, 1);
  EXPECT_EQ(row.powerrate, 0);
  EXPECT_EQ(row.transport, 99);
  EXPECT_EQ(TEXT(row.nethigh), "Unknown");
  EXPECT_EQ(TEXT(row.netlow), "Unknown");
  EXPECT_EQ(TEXT(row.subnet), "Unknown");
  EXPECT_EQ(TEXT(row.subsystem), "Unknown");
  EXPECT_EQ(row.monprocs, 0);
  EXPECT_EQ(row.status, 0);
  // The node comes from WYDNODENAME when it is set; the group joins the name.
  setenv("WYDNODENAME", "EXAMPLENODE", 1);
  snprintf(element->startGroup, sizeof element->startGroup, "EXAMPLESTART");
  rows = ServerStatus();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TEXT(rows[0].node), "EXAMPLENODE");
  EXPECT_EQ(TEXT(rows[0].startbusem), "EXAMPLESTART.QUOTES");
  // A request that names the subnode sees it only while it is online.
  EXPECT_EQ(ServerStatus({"QUOTES0001:sunbox:EB"}).size(), 0u);
}

TEST_F(Rows, ServerStatusTakesNodeAndNetworkFromTheNewestProcess) {
  StatBEItem* element = Add("ORDERS");
  AddEndedProcess(element, 60, testNow, "OLD@OLDQM@OLDNET@msmq");
  AnchorRef* newest = AddEndedProcess(element, 60, testNow, "Q1@HOST1@NET1@MSMQ");
  snprintf(newest->registration.NodeName, sizeof newest->registration.NodeName, "NODE2");
  newest->registration.InitDtl.Environment = 0xFFFF;  // no such platform
  element->Lock();
  element->started = 2;
  element->terminating = 1;
  element->Unlock();
  auto rows = ServerStatus();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TEXT(rows[0].node), "NODE2");
  EXPECT_EQ(TEXT(rows[0].netlow), "Q1");
  EXPECT_EQ(TEXT(rows[0].nethigh), "HOST1");
  EXPECT_EQ(TEXT(rows[0].subnet), "NET1");
  EXPECT_EQ(rows[0].transport, 2);
  EXPECT_EQ(TEXT(rows[0].subsystem), "Unknown");
  // Potential: 2 started + (0 connected - 1 terminating) clamps to 1.
  EXPECT_EQ(rows[0].monprocs, 1);
  EXPECT_EQ(element->Potential(), 1u);
  element->started = 0;
  EXPECT_EQ(element->Potential(), 0u);
}

TEST_F(Rows, WhichElementsAndProcessesGiveRows) {
  StatBEItem* server = Add("QUOTES");
  StatBEItem* client = Add("ORDERCLIENT", ZEB_CLIENT);
  StatBEItem* bridge = Add("ORDERBRIDGE", ZEB_BRIDGE);
  for (StatBEItem* e : {server, client, client, bridge}) AddEndedProcess(e, 60, testNow);
  // SVRSTATUS: one row per element that is not a client.
  EXPECT_EQ(ServerStatus().size(), 2u);
  // ETESTATUS: one row per process of a client only.
  auto ete = SampleOnce<zeb_etestatus_data_t>({.table = "ETESTATUS"});
  ASSERT_EQ(ete.size(), 2u);
  for (const auto& row : ete) {
    EXPECT_EQ(TEXT(row.clname), "ORDERCLIENT");
    EXPECT_EQ(TEXT(row.originnode), "ORDERCLIENT0001:sunbox:EB");
    EXPECT_EQ(TEXT(row.node), "NODE1");
    EXPECT_EQ(row.etestatus, 0);
    EXPECT_EQ(row.etedata, 0);
  }
  // INSTANCES: one row per process of every element.
  auto instances = SampleOnce<zeb_instances_data_t>({.table = "INSTANCES"});
  ASSERT_EQ(instances.size(), 4u);
  int objtypes = 0;
  for (const auto& row : instances) objtypes += row.objtype;
  EXPECT_EQ(objtypes, 2 + 1 + 1 + 3);
  // Filters apply to each row.
  auto filtered = SampleOnce<zeb_instances_data_t>(
      {.table = "INSTANCES", .filters = {{"NAME", "==", "ORDERCLIENT"}}});
  EXPECT_EQ(filtered.size(), 2u);
}

TEST_F(Rows, InstanceRowOfAProcess) {
  StatBEItem* element = Add("QUOTES");
  AnchorRef* ref = AddEndedProcess(element, 60, testNow, "LQ@QM1@NET1@MQSeries");
  ref->registration.process.InitTime = {86400 * 365, 250};
  ref->registration.InitDtl.SMCtrl.PerfType = 0x80;
  ref->registration.InitDtl.SMCtrl.EteStyle = 2;  // trace settings of a server do not show
  // One alert counted as other and one of severity 2 kept.
  ref->ownAlerts.counters[0] = 1;
  ref->ownAlerts.counters[3] = 1;
  GenericItem kept;
  kept.AddToList(&ref->ownAlerts, 1, &kept);
  auto rows = SampleOnce<zeb_instances_data_t>({.table = "INSTANCES"});
  kept.RemoveFromList();
  ASSERT_EQ(rows.size(), 1u);
  const zeb_instances_data_t& row = rows[0];
  EXPECT_EQ(TEXT(row.originnode), "QUOTES0001:sunbox:EB");
  EXPECT_EQ(TEXT(row.node), "NODE1");
  EXPECT_EQ(TEXT(row.name), "QUOTES");
  EXPECT_EQ(TEXT(row.inittime), "0710101000000250");
  EXPECT_EQ(row.perfcoll, 2);
  EXPECT_EQ(row.alertavail, 1);
  EXPECT_EQ(row.alertlevel, 4);
  for (int32_t trace : {row.etetrace, row.etemontime, row.etemoncount, row.iftrace,
                        row.ifmontime, row.ifmoncount, row.eteavail, row.ifavail})
    EXPECT_EQ(trace, 0);
  EXPECT_EQ(row.transport, 1);
  EXPECT_EQ(TEXT(row.netlow), "LQ");
  EXPECT_EQ(TEXT(row.nethigh), "QM1");
  EXPECT_EQ(TEXT(row.subnet), "NET1");
  EXPECT_EQ(row.objtype, 2);
}

}  // namespace
