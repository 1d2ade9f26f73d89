// Elements fed by real platform processes: an element made when its first
// process connects joins the requests opened before, registers its subnode
// while processes are known and leaves it with the last; an ended process is
// retained and aged, but only once its anchor has given it up; an
// intervalized end-to-end sample switches collection on in the connected
// processes and off again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "elements/element_sample.h"
#include "platform/jol/requests.h"
#include "platform/jol/uvo_subnode.h"
#include "tables/zeb_table_agents.h"
#include "tables/zeb_tables.h"
#include "tests/agent/agent_test_support.h"
#include "tests/elements/element_support.h"

namespace {

const std::string kDirectory = AgentDirectory({
    {"BusinessElement", "QUOTES", {{"transfersz", "20"}, {"blocking", "1"}, {"retaininterval", "0"}}},
    {"BusinessElement", "BILLING", {{"transfersz", "20"}, {"blocking", "1"}, {"retaininterval", "60"}}},
    {"Client", "ORDERS", {{"transfersz", "20"}, {"blocking", "1"}, {"retaininterval", "0"}}},
});

class Connection : public AgentTest, protected FrameworkRequests {
 protected:
  void SetUp() override {
    setenv("JOL_HOSTNAME", "sunbox", 1);
    AgentTest::SetUp();
    std::ofstream(Folder() + "/directory.ldif") << kDirectory;
    zeb_SetSampleFactory(NewElementSample);
    static bool registered = false;
    if (!registered) {
      for (unsigned (*init)() : kZebTableInits) ASSERT_EQ(init(), 0u);
      registered = true;
    }
    testNow = {1000000, 0};
    SetElementClock(TestClock);
    StartWaits();
  }

  void TearDown() override {
    CloseRequests();
    AgentTest::TearDown();
    SetElementClock(nullptr);
    unsetenv("JOL_HOSTNAME");
  }

  // A platform process of the object, connected to its element.
  PlatformProcess& Connect(const std::string& type, const std::string& name) {
    const uint32_t before = Connected(name.c_str());
    PlatformProcess& platform = StartPlatform(type, name);
    EXPECT_EQ(platform.Call("initialize"), "initialize 1");
    EXPECT_TRUE(Eventually([&] { return Connected(name.c_str()) == before + 1; }));
    return platform;
  }

  // The process's end is complete once its anchor has given its link up:
  // until then the element shows it as an ended process that records of
  // other processes may still reach.
  void End(PlatformProcess& platform, const char* name) {
    const uint32_t before = Connected(name);
    EXPECT_EQ(platform.Call("terminate"), "terminate 1");
    EXPECT_TRUE(Eventually([&] { return Connected(name) == before - 1 && Releasing(name) == 0; }));
  }

  // Pins the anchor of the element's newest process as a cache thread that
  // hands it a client's record does: its RemoveBE then waits between
  // Inactive and Release until the test unpins it.
  UvoAnchor* PinNewest(const char* name) {
    StatBEItem* element = elements_->FindSubnode(name);
    if (element == nullptr) return nullptr;
    ElementHold hold(element);
    auto* ref = static_cast<AnchorRef*>(element->anchorList.First());
    UvoAnchor* anchor = ref != nullptr ? ref->GetAnchor() : nullptr;
    if (anchor != nullptr) anchor->Pin();
    return anchor;
  }

  static std::vector<std::string> Subnodes() {
    std::vector<std::string> names;
    for (const jol::SubnodeInfo& s : jol::ListSubnodes()) names.push_back(s.name);
    return names;
  }

  // The end-to-end component and summary counts of pid's entry.
  std::pair<uint32_t, uint32_t> EteCounts(pid_t pid) {
    std::pair<uint32_t, uint32_t> counts{0xFFFFFFFF, 0xFFFFFFFF};
    const int32_t index = EntryOf(pid);
    WithArea([&](InitAnchor& a) {
      if (index >= 0 && a.get_entry(index, 0))
        counts = {a.entry()->ete_control.ComponentCount, a.entry()->ete_control.SummaryCount};
    });
    return counts;
  }
};

TEST_F(Connection, ARequestOpenedBeforeItsElementExistsPicksItUp) {
  const int named = Open({.table = "INSTANCES", .subnodes = {"QUOTES0001:sunbox:EB"}});
  const int node = Open({.table = "SVRSTATUS"});
  EXPECT_TRUE(Sample<zeb_instances_data_t>(named).empty());
  EXPECT_TRUE(Sample<zeb_svrstatus_data_t>(node).empty());

  PlatformProcess& first = Connect("business", "QUOTES");
  EXPECT_EQ(Subnodes(), std::vector<std::string>{"QUOTES0001:sunbox:EB"});
  auto instances = Sample<zeb_instances_data_t>(named);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(TEXT(instances[0].name), "QUOTES");
  EXPECT_EQ(instances[0].objtype, 2);
  auto status = Sample<zeb_svrstatus_data_t>(node);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].actprocs, 1);

  // A second process registers nothing more.
  PlatformProcess& second = Connect("business", "QUOTES");
  EXPECT_EQ(Subnodes().size(), 1u);
  EXPECT_EQ(Sample<zeb_instances_data_t>(named).size(), 2u);
  EXPECT_EQ(Sample<zeb_svrstatus_data_t>(node)[0].actprocs, 2);

  // Retain interval 0 and no data items: each process goes at once; with
  // the last the subnode goes.
  End(second, "QUOTES");
  EXPECT_EQ(Sample<zeb_instances_data_t>(named).size(), 1u);
  End(first, "QUOTES");
  EXPECT_TRUE(Subnodes().empty());
  EXPECT_TRUE(Sample<zeb_instances_data_t>(named).empty());
  status = Sample<zeb_svrstatus_data_t>(node);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].actprocs, 0);
  EXPECT_EQ(status[0].status, 0);
}

TEST_F(Connection, AnEndedProcessIsRetainedThenAged) {
  const int instances = Open({.table = "INSTANCES"});
  PlatformProcess& billing = Connect("business", "BILLING");
  End(billing, "BILLING");
  // Kept for its retain interval: still a row, and the subnode stays.
  EXPECT_EQ(Sample<zeb_instances_data_t>(instances).size(), 1u);
  EXPECT_EQ(Subnodes(), std::vector<std::string>{"BILLING0001:sunbox:EB"});
  testNow.seconds += 60;
  elements_->AgeAnchorRef();
  EXPECT_EQ(Sample<zeb_instances_data_t>(instances).size(), 1u);
  testNow.seconds += 1;
  elements_->AgeAnchorRef();
  EXPECT_TRUE(Sample<zeb_instances_data_t>(instances).empty());
  EXPECT_TRUE(Subnodes().empty());
}

// Neither the activity pass nor a sample's retention check drops an ended
// process while its anchor still holds the link, however old it is; both
// drop it once the anchor has given it up.
TEST_F(Connection, AnEndedProcessIsDroppedOnlyOnceItsAnchorGivesItUp) {
  const int instances = Open({.table = "INSTANCES"});
  for (bool bySample : {false, true}) {
    SCOPED_TRACE(bySample ? "retention check of a sample" : "activity pass");
    // A sample of a per-process table holds data for the process.
    const int alerts = bySample ? Open({.table = "ALERTS"}) : 0;
    auto drop = [&] {
      if (bySample)
        Sample<zeb_alerts_data_t>(alerts);
      else
        elements_->AgeAnchorRef();
    };
    PlatformProcess& billing = Connect("business", "BILLING");
    UvoAnchor* anchor = PinNewest("BILLING");
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(billing.Call("terminate"), "terminate 1");
    EXPECT_TRUE(Eventually([&] { return Connected("BILLING") == 0; }));
    EXPECT_EQ(Releasing("BILLING"), 1u);
    testNow.seconds += 61;  // past its retain interval of 60
    drop();
    EXPECT_EQ(Sample<zeb_instances_data_t>(instances).size(), 1u);
    anchor->Unpin();
    EXPECT_TRUE(Eventually([&] { return Releasing("BILLING") == 0; }));
    EXPECT_EQ(Sample<zeb_instances_data_t>(instances).size(), 1u);
    drop();
    EXPECT_TRUE(Sample<zeb_instances_data_t>(instances).empty());
    EXPECT_TRUE(Subnodes().empty());
    if (bySample) Close(alerts);
  }
}

TEST_F(Connection, IntervalizedEndToEndSamplesSwitchCollectionInTheProcesses) {
  // One opened before the process connects, others after.
  const int detail = Open({.table = "ETECOMPD", .situation = "ETE_DETAIL"});
  PlatformProcess& client = Connect("client", "ORDERS");
  const pid_t pid = client.Pid();
  EXPECT_EQ(EteCounts(pid), std::make_pair(1u, 0u));
  const int summary = Open({.table = "ETECOMPS", .situation = "ETE_SUMMARY"});
  const int advisor = Open({.table = "ETECOMPD", .situation = "UADVISOR_ETE"});
  const int interactive = Open({.table = "ETECOMPD"});
  EXPECT_EQ(EteCounts(pid), std::make_pair(1u, 1u));
  Close(detail);
  Close(advisor);
  Close(interactive);
  EXPECT_EQ(EteCounts(pid), std::make_pair(0u, 1u));
  Close(summary);
  EXPECT_EQ(EteCounts(pid), std::make_pair(0u, 0u));
  End(client, "ORDERS");
}

}  // namespace
