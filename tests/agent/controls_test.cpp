// The agent's control words of an entry, set through the process's
// UvoAnchor as the elements and in-flight tracking set them, and read back
// by the real exit of a platform process (its status block and its
// terminate check) and by the agent's own GetTraceInfo.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/trace_control.h"
#include "elements/anchor_ref.h"
#include "foundation/base/zeb_time.h"
#include "tests/agent/agent_test_support.h"

namespace {

using ControlsTest = AgentTest;

// What GetTraceInfo gives, the seconds only as "some left" or not.
struct TraceInfo {
  long eteOn, eteNumber, inflOn, inflNumber;
  bool eteTimed, inflTimed;
  bool operator==(const TraceInfo&) const = default;
};

TraceInfo TraceInfoOf(UvoAnchor& anchor) {
  long eteOn = -1, eteSeconds = -1, eteNumber = -1;
  long inflOn = -1, inflSeconds = -1, inflNumber = -1;
  EXPECT_EQ(
      anchor.GetTraceInfo(&eteOn, &eteSeconds, &eteNumber, &inflOn, &inflSeconds, &inflNumber),
      0u);
  return {eteOn, eteNumber, inflOn, inflNumber, eteSeconds > 0, inflSeconds > 0};
}

// A request of an operator's trace command: Style for an hour, or for
// number messages.
TraceControl Request(uint32_t style, uint32_t number) {
  WYDTIMESTAMP now;
  GetTime(&now);
  return {style, 3600, {now.seconds + 3600, 0}, number};
}

// The end-to-end and in-flight words of the process's status block.
std::string Styles(PlatformProcess& platform) {
  std::istringstream reply(platform.Call("status"));
  std::string ete = "?", inflight = "?";
  for (std::string word; reply >> word;) {
    if (word.rfind("etestyle=", 0) == 0) ete = word.substr(9);
    if (word.rfind("inflight=", 0) == 0) inflight = word.substr(9);
  }
  return ete + "/" + inflight;
}

struct ControlCase {
  const char* what;
  std::function<uint32_t(UvoAnchor&)> set;
  TraceInfo info;                     // after set
  std::vector<std::string> statuses;  // of successive status calls
};

const ControlCase kCases[] = {
    {"a counted end-to-end request",
     [](UvoAnchor& a) {
       TraceControl request = Request(2, 2);
       return a.UpdateEteControls(&request);
     },
     {1, 2, 0, 0, true, false},
     {"2/0", "0/0"}},
    {"a timed in-flight request",
     [](UvoAnchor& a) {
       TraceControl request = Request(16, 0);
       return a.UpdateInflightControls(&request);
     },
     {0, 0, 1, 0, false, true},
     {"0/10", "0/10"}},
    {"an open component request",
     [](UvoAnchor& a) { return a.UpdateEte(1, 1); },
     {1, 0, 0, 0, false, false},
     {"2/0", "2/0"}},
    {"an open summary request",
     [](UvoAnchor& a) { return a.UpdateEte(1, 0); },
     {1, 0, 0, 0, false, false},
     {"1/0"}},
    {"a summary request opened and closed",
     [](UvoAnchor& a) { return a.UpdateEte(1, 0) | a.UpdateEte(0, 0); },
     {0, 0, 0, 0, false, false},
     {"0/0"}},
    {"an open in-flight request",
     [](UvoAnchor& a) { return a.UpdateInflight(1); },
     {0, 0, 1, 0, false, false},
     {"0/10", "0/10"}},
};

TEST_F(ControlsTest, EachControlWordReachesTheProcess) {
  StartWaits();
  for (const ControlCase& c : kCases) {
    SCOPED_TRACE(c.what);
    PlatformProcess& platform = StartPlatform("business", "QUOTES");
    ASSERT_EQ(platform.Call("initialize"), "initialize 1");
    ASSERT_TRUE(Eventually([&] { return Connected("QUOTES") == 1; }));
    StatBEItem* element = elements_->FindSubnode("QUOTES");
    ASSERT_NE(element, nullptr);
    element->Lock();
    UvoAnchor* anchor = static_cast<AnchorRef*>(element->anchorList.First())->GetAnchor();
    element->Unlock();
    ASSERT_NE(anchor, nullptr);

    EXPECT_EQ(Styles(platform), "0/0");
    EXPECT_EQ(c.set(*anchor), 0u);
    EXPECT_EQ(TraceInfoOf(*anchor), c.info);
    for (const std::string& styles : c.statuses) EXPECT_EQ(Styles(platform), styles);
    EXPECT_EQ(platform.Call("checkterm"), "checkterm 1 terminate=0");

    // The agent asks the process to end; the process ends its entry.
    EXPECT_EQ(anchor->TerminateILS(), 0u);
    EXPECT_EQ(platform.Call("checkterm"), "checkterm 1 terminate=1");
    EXPECT_EQ(platform.Call("terminate"), "terminate 1");
    EXPECT_TRUE(Eventually([&] { return Connected("QUOTES") == 0; }));
    EXPECT_TRUE(platform.Errors().empty()) << platform.Errors().front();
    platforms_.clear();
  }
}

}  // namespace
