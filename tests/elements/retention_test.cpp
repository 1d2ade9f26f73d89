// How long the data of an ended process stays: the activity pass's ageing
// (retain interval, 24 hours while samples hold data) and the retention
// check of an intervalized sample, on a clock the test sets.
#include <gtest/gtest.h>

#include <string>

#include "elements/data_item.h"
#include "platform/jol/request_detail.h"
#include "tables/zeb_table_agents.h"
#include "tests/elements/element_support.h"

namespace {

class Retention : public ElementsTest {
 protected:
  // Seconds before now.
  static WYDTIMESTAMP Ago(uint32_t seconds) { return {testNow.seconds - seconds, 0}; }
  static unsigned Processes(StatBEItem* element) {
    ElementHold hold(element);
    return element->anchorList.NumItems();
  }
};

struct AgeingCase {
  uint32_t retain;
  int64_t age;  // seconds since the end; negative: the clock was set back
  bool kept;
};

const AgeingCase kWithoutSamples[] = {
    {0, 0, true}, {0, 1, false}, {5, 5, true}, {5, 6, false}, {1800, 1799, true},
    // A clock set back makes no process look ancient.
    {0, -3600, true}, {5, -86400, true},
};

TEST_F(Retention, AgeingWithoutSamplesFollowsTheRetainInterval) {
  StatBEItem* element = Add("QUOTES");
  for (const AgeingCase& c : kWithoutSamples) {
    SCOPED_TRACE("retain " + std::to_string(c.retain) + ", age " + std::to_string(c.age));
    const WYDTIMESTAMP end = {static_cast<uint32_t>(testNow.seconds - c.age), 0};
    AnchorRef* ref = AddEndedProcess(element, c.retain, end);
    elements_->AgeAnchorRef();
    EXPECT_EQ(Processes(element), c.kept ? 1u : 0u);
    if (c.kept) {
      ElementHold hold(element);
      delete ref;
    }
  }
}

TEST_F(Retention, SamplesKeepAnEndedProcessForAtMost24Hours) {
  StatBEItem* element = Add("QUOTES");
  RequestDetail detail("ZEB", "ALERTS");
  zeb_alerts_agent alerts(&detail, nullptr, nullptr);
  ASSERT_EQ(SamplesOn(element), 1u);
  const WYDTIMESTAMP end = testNow;
  AddEndedProcess(element, 0, end);
  AddEndedProcess(element, 60, end);
  for (uint32_t age : {1u, 61u, 86400u, 86401u}) {
    SCOPED_TRACE("at " + std::to_string(age));
    testNow.seconds = end.seconds + age;
    elements_->AgeAnchorRef();
    EXPECT_EQ(Processes(element), age <= 86400 ? 2u : 0u);
  }
  element->Lock();
  auto* statRef = static_cast<StatRef*>(element->sampleList.First());
  EXPECT_EQ(statRef->dataItems.NumItems(), 0u);
  element->Unlock();
}

TEST_F(Retention, AnIntervalizedSampleDropsWhatItShowedOfAnEndedProcess) {
  StatBEItem* element = Add("ORDERCLIENT", ZEB_CLIENT);
  RequestDetail situation("ZEB", "ALERTS");
  situation.SetSituation("ALERT_WATCH");
  zeb_alerts_agent watcher(&situation, nullptr, nullptr);
  RequestDetail plain("ZEB", "ALERTS");
  zeb_alerts_agent other(&plain, nullptr, nullptr);
  AnchorRef* recent = AddEndedProcess(element, 60, Ago(10));
  AnchorRef* expired = AddEndedProcess(element, 5, Ago(10));
  watcher.TakeSample();
  // The expired process leaves the watcher; the other sample still holds
  // data for it, so it stays on the element.
  EXPECT_EQ(Processes(element), 2u);
  element->Lock();
  EXPECT_EQ(expired->dataItems.NumItems(), 1u);
  EXPECT_EQ(recent->dataItems.NumItems(), 2u);
  element->Unlock();
  other.TakeSample();
  EXPECT_EQ(Processes(element), 1u);
  element->Lock();
  EXPECT_EQ(static_cast<AnchorRef*>(element->anchorList.First()), recent);
  element->Unlock();
}

TEST_F(Retention, TheLastProcessTakesItsElementOffline) {
  StatBEItem* element = Add("QUOTES");
  AddEndedProcess(element, 0, Ago(1));
  element->Lock();
  element->online = 1;
  element->Unlock();
  elements_->AgeAnchorRef();
  EXPECT_EQ(Processes(element), 0u);
  EXPECT_EQ(element->IsOnline(), 0u);
}

}  // namespace
