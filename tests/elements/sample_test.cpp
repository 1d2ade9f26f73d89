// The sampling context of a table request: which elements a request binds,
// now and when they are made later, its filters and its intervalized rule,
// the release, and a request opened while the agent terminates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/startup/zeb_agent_state.h"
#include "platform/jol/request_detail.h"
#include "tables/zeb_table_agents.h"
#include "tests/elements/element_support.h"

namespace {

// A request and the table agent the framework would make for it.
template <class Agent>
struct Request {
  explicit Request(const char* table, std::vector<std::string> subnodes = {},
                   const char* situation = "", int interval = 0)
      : detail("ZEB", table) {
    for (std::string& name : subnodes) detail.AddSubnode(std::move(name));
    detail.SetSituation(situation);
    detail.SetInterval(interval);
  }
  // Makes the agent, which binds its sampling context at once.
  Agent& Open() {
    agent = std::make_unique<Agent>(&detail, nullptr, nullptr);
    return *agent;
  }
  ElementSample& Sample() { return *static_cast<ElementSample*>(agent->sample.get()); }

  RequestDetail detail;
  std::unique_ptr<Agent> agent;
};

using SvrStatus = Request<zeb_svrstatus_agent>;

class Sampling : public ElementsTest {};

TEST_F(Sampling, NamedSubnodesBindTheirElementsNowAndWhenMadeLater) {
  StatBEItem* a = Add("A");
  SvrStatus request("SVRSTATUS", {"A0001:sunbox:EB", "B0001:sunbox:EB", "C0001:sunbox:EB"});
  request.Open();
  // Every name counts, whether or not an element has it.
  EXPECT_EQ(request.Sample().SubnodeCount(), 3);
  EXPECT_EQ(SamplesOn(a), 1u);
  StatBEItem* other = Add("Other");
  StatBEItem* b = Add("B");
  EXPECT_EQ(SamplesOn(other), 0u);
  EXPECT_EQ(SamplesOn(b), 1u);
  request.agent.reset();
  EXPECT_EQ(SamplesOn(a), 0u);
  EXPECT_EQ(SamplesOn(b), 0u);
}

TEST_F(Sampling, EachNewElementJoinsExactlyTheRequestsThatNameIt) {
  for (bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A first" : "B first");
    elements_ = std::make_unique<StatBEList>();
    SvrStatus forA("SVRSTATUS", {"A0001:sunbox:EB"});
    SvrStatus forB("SVRSTATUS", {"B0001:sunbox:EB"});
    SvrStatus forAll("SVRSTATUS");
    forA.Open();
    forB.Open();
    forAll.Open();
    StatBEItem* first = Add(aFirst ? "A" : "B");
    StatBEItem* second = Add(aFirst ? "B" : "A");
    StatBEItem* a = aFirst ? first : second;
    StatBEItem* b = aFirst ? second : first;
    EXPECT_EQ(SamplesOn(a), 2u);
    EXPECT_EQ(SamplesOn(b), 2u);
    // Each request's rows show its own elements (whole node: all of them;
    // a named subnode only while it is online).
    a->online = 1;
    forA.agent->TakeSample();
    forAll.agent->TakeSample();
    EXPECT_EQ(forA.agent->NumDataItems(), 1);
    EXPECT_EQ(forAll.agent->NumDataItems(), 2);
    a->online = 0;
  }
}

TEST_F(Sampling, UadvisorSituationsTakeEveryElementTheOriginNodeAllows) {
  StatBEItem* quotes = Add("QUOTES");
  StatBEItem* orders = Add("ORDERS");
  SvrStatus request("SVRSTATUS", {"NOSUCH0001:sunbox:EB"}, "UADVISOR_STATUS", 60);
  request.detail.AddTextFilter("ORIGINNODE", INTF_OPER_EQ, "QUOTES0001:sunbox:EB");
  request.Open();
  EXPECT_EQ(request.Sample().SubnodeCount(), 0);
  EXPECT_EQ(request.Sample().IsUadvisor(), 1);
  EXPECT_EQ(SamplesOn(quotes), 1u);
  EXPECT_EQ(SamplesOn(orders), 0u);
  // Elements made later are held to the same filter.
  EXPECT_EQ(SamplesOn(Add("NEWONE")), 0u);
}

TEST_F(Sampling, OriginNodeAndFlowFilters) {
  struct Case {
    std::vector<jol::FilterText> filters;
    std::string origin;  // "-": none
    std::string flow;
  };
  const std::vector<Case> cases = {
      {{}, "-", "-"},
      {{{"ORIGINNODE", "==", "QUOTES0001:sunbox:EB"}}, "QUOTES0001:sunbox:EB", "-"},
      {{{"ORIGINNODE", "!=", "QUOTES0001:sunbox:EB"}}, "-", "-"},
      // The last filter on an attribute decides.
      {{{"ORIGINNODE", "==", "X"}, {"ORIGINNODE", "<", "Y"}}, "-", "-"},
      {{{"BUSFLOW", "==", "OrderFlow   "}}, "-", "OrderFlow"},
      {{{"BUSFLOW", "==", "OrderFlow"}, {"BUSFLOW", "==", "QuoteFlow"}}, "-", "QuoteFlow"},
      {{{"BUSFLOW", "==", "OrderFlow"}, {"BUSFLOW", "!=", "QuoteFlow"}}, "-", "-"},
      {{{"BUSFLOW", "==", std::string(140, 'F')}}, "-", std::string(132, 'F')},
  };
  for (const Case& c : cases) {
    Request<zeb_msgsize_agent> request("MSGSIZE");
    for (const jol::FilterText& f : c.filters) {
      _IntfOper oper;
      ASSERT_TRUE(jol::ParseOperator(f.oper, &oper));
      request.detail.AddTextFilter(f.attribute, oper, f.value);
    }
    request.Open();
    const char* origin = request.Sample().OriginNode();
    const char* flow = request.Sample().FlowFilter();
    EXPECT_EQ(origin != nullptr ? std::string(origin) : "-", c.origin);
    EXPECT_EQ(flow != nullptr ? std::string(flow) : "-", c.flow);
  }
}

template <class Agent>
uint32_t IntervalizedOf(const char* situation, int interval) {
  Request<Agent> request("TABLE", {}, situation, interval);
  request.Open();
  return request.Sample().Intervalized();
}

TEST_F(Sampling, IntervalizedByTheSituationOrByTheInterval) {
  struct Case {
    const char* table;
    uint32_t (*intervalized)(const char* situation, int interval);
    const char* situation;
    int interval;
    uint32_t expected;
  };
  const Case cases[] = {
      // End-to-end, in-flight and alerts: a situation makes it intervalized.
      {"ETECOMPS", IntervalizedOf<zeb_etecomps_agent>, "", 60, 0},
      {"ETECOMPD", IntervalizedOf<zeb_etecompd_agent>, "S1", 0, 1},
      {"ALERTS", IntervalizedOf<zeb_alerts_agent>, "S1", 0, 1},
      {"ALERTS", IntervalizedOf<zeb_alerts_agent>, "", 30, 0},
      {"INFLIGHT", IntervalizedOf<zeb_inflight_agent>, "", 0, 0},
      // The others: the interval does.
      {"MSGSIZE", IntervalizedOf<zeb_msgsize_agent>, "S1", 0, 0},
      {"TFCCNTS", IntervalizedOf<zeb_tfccnts_agent>, "", 60, 1},
      {"SVRSTATUS", IntervalizedOf<zeb_svrstatus_agent>, "S1", 0, 0},
      {"INSTANCES", IntervalizedOf<zeb_instances_agent>, "", 15, 1},
      {"ETESTATUS", IntervalizedOf<zeb_etestatus_agent>, "S1", 60, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.intervalized(c.situation, c.interval), c.expected)
        << c.table << " '" << c.situation << "' " << c.interval;
}

TEST_F(Sampling, ReleasingAnUnboundContextChangesNothing) {
  ElementSample sample;
  sample.resetSubnodes();
  EXPECT_EQ(sample.SubnodeCount(), -1);
  EXPECT_EQ(sample.getSubnodeData(), 0);
  sample.resetSubnodes();
  EXPECT_EQ(sample.SubnodeCount(), -1);
}

TEST_F(Sampling, ARequestOpenedWhileTheAgentTerminatesStaysUnboundAndRetries) {
  StatBEItem* quotes = Add("QUOTES");
  TerminateInProgress = 1;
  SvrStatus request("SVRSTATUS");
  zeb_svrstatus_agent& agent = request.Open();
  EXPECT_EQ(agent.SubnodeCount(), -1);
  EXPECT_EQ(SamplesOn(quotes), 0u);
  // Elements made meanwhile do not join it: it is on no list.
  EXPECT_EQ(SamplesOn(Add("ORDERS")), 0u);
  for (int i = 0; i < 2; ++i) {
    agent.TakeSample();
    EXPECT_EQ(agent.SubnodeCount(), -1);
    EXPECT_EQ(agent.NumDataItems(), 0);
  }
  TerminateInProgress = 0;
  agent.TakeSample();
  EXPECT_EQ(agent.SubnodeCount(), 0);
  EXPECT_EQ(agent.NumDataItems(), 2);
  request.agent.reset();
  EXPECT_EQ(SamplesOn(quotes), 0u);
}

TEST_F(Sampling, ASampleYieldsRowsWhenAnyElementDoes) {
  // The client's StatRef (newest, asked first) builds no SVRSTATUS row; the
  // server's does.
  Add("QUOTES");
  Add("ORDERCLIENT", ZEB_CLIENT);
  SvrStatus request("SVRSTATUS");
  request.Open();
  EXPECT_EQ(request.Sample().getSubnodeData(), 1);
  EXPECT_EQ(request.agent->NumDataItems(), 1);
  Request<zeb_etestatus_agent> ete("ETESTATUS");
  ete.Open();
  EXPECT_EQ(ete.Sample().getSubnodeData(), 0);
}

}  // namespace
