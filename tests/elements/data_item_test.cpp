// The holder a data item gives a sample for one process, by the sample's
// kind, whether it is intervalized and the element's type; and the holders
// a process keeps for itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "elements/data_item.h"
#include "elements/data_performance.h"
#include "elements/err_data_list.h"
#include "elements/inflight_data_list.h"
#include "tests/elements/element_support.h"

namespace {

class TestList;

// What a test list does when sampled (none: nothing).
std::function<int(TestList*, SampleBreak&)> sampleHook;

// An end-to-end or in-flight list as the in-flight tracking would make it.
class TestList : public InflightDataList {
 public:
  using InflightDataList::InflightDataList;
  int GetInflightData(StatRef*, const InlineServiceInfo*, SampleBreak& pause) override {
    return sampleHook ? sampleHook(this, pause) : 0;
  }
  int IsEmpty() const override { return 1; }
  void Print() const override {}
};

InflightDataList* MakeTestList(SampleValues kind, AnchorRef* owner) {
  return new TestList(kind, owner);
}

enum Holder { SharedTotal, OwnPerformance, NewPerformance, OwnEte, NewList, OwnAlerts, NewAlerts,
              OwnInflight, NoHolder };

struct HolderCase {
  SampleValues kind;
  uint32_t intervalized;
  uint32_t type;
  Holder holder;
};

constexpr uint32_t kServer = ZEB_BUSINESS_ELEMENT;
constexpr uint32_t kBridge = ZEB_BRIDGE;
constexpr uint32_t kClient = ZEB_CLIENT;

const HolderCase kHolders[] = {
    {SampleMsgSize, 0, kServer, SharedTotal},   {SampleTfcCnts, 1, kServer, SharedTotal},
    {SampleMsgRate, 0, kBridge, SharedTotal},   {SampleSvcTime, 1, kBridge, SharedTotal},
    {SampleApMsgSz, 0, kClient, OwnPerformance}, {SampleMsgSize, 1, kClient, NewPerformance},
    {SampleEteCompS, 0, kServer, OwnEte},       {SampleEteCompD, 0, kClient, OwnEte},
    {SampleEteCompS, 1, kClient, NewList},      {SampleEteCompD, 1, kBridge, NewList},
    {SampleAlerts, 0, kServer, OwnAlerts},      {SampleAlerts, 1, kClient, NewAlerts},
    {SampleInflight, 0, kClient, OwnInflight},  {SampleInflight, 1, kServer, NewList},
    {SampleEteStatus, 1, kClient, NoHolder},    {SampleSvrStatus, 0, kServer, NoHolder},
    {SampleInstances, 1, kBridge, NoHolder},
};

class DataItems : public ElementsTest {
 protected:
  void SetUp() override {
    ElementsTest::SetUp();
    SetInflightListMaker(MakeTestList);
  }
  void TearDown() override {
    sampleHook = nullptr;
    ElementsTest::TearDown();
    SetInflightListMaker(nullptr);
  }
};

// The in-flight lists of a sample let go of the element's lock in their
// pauses. Meanwhile another thread drops the data of the process whose list
// pauses and of the next one, and a process comes: the pause tells the list
// that it went, and the walk goes on with the data items that are left and
// the one that came, touching none that went.
TEST_F(DataItems, InflightListsPauseTheElementLockAndTheWalkFindsItsPlaceAgain) {
  StatBEItem* element = Add("CLIENTS", kClient);
  // A sample walks the newest process first.
  std::vector<AnchorRef*> processes;
  for (int i = 0; i < 4; ++i) processes.insert(processes.begin(), AddEndedProcess(element, 3600, testNow));
  StatRef statRef;
  statRef.kind = SampleInflight;
  ASSERT_EQ(element->SetSubnode(&statRef), 1);
  AnchorRef* came = nullptr;
  std::vector<AnchorRef*> walked;
  std::vector<bool> alive;
  sampleHook = [&](TestList* list, SampleBreak& pause) {
    walked.push_back(list->Owner());
    if (list->Owner() != processes[1]) return 1;
    alive.push_back(pause.Pause([&] {
      std::thread other([&] {
        ElementHold hold(element);
        delete processes[1];
        delete processes[2];
      });
      other.join();
      came = AddEndedProcess(element, 3600, testNow);
    }));
    return 1;
  };
  EXPECT_EQ(statRef.GetData(), 1);
  EXPECT_EQ(walked, (std::vector<AnchorRef*>{processes[0], processes[1], processes[3], came}));
  EXPECT_EQ(alive, std::vector<bool>{false});
  EXPECT_EQ(statRef.dataItems.NumItems(), 3u);
  statRef.ClearSubnode();
}

TEST_F(DataItems, HolderByKindIntervalAndElementType) {
  int n = 0;
  for (const HolderCase& c : kHolders) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " intervalized " +
                 std::to_string(c.intervalized) + " type " + std::to_string(c.type));
    StatBEItem* element = Add('E' + std::to_string(++n), c.type);
    AnchorRef* ref = AddEndedProcess(element, 3600, testNow);
    StatRef statRef;
    statRef.kind = c.kind;
    statRef.intervalized = c.intervalized;
    ASSERT_EQ(element->SetSubnode(&statRef), 1);
    element->Lock();
    auto* item = static_cast<DataItem*>(ref->dataItems.First());
    if (c.holder == NoHolder) {
      EXPECT_EQ(item, nullptr);
    } else {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetStatRef(), &statRef);
      EXPECT_EQ(item->GetAnchorRef(), ref);
      switch (c.holder) {
        case SharedTotal:
          EXPECT_NE(statRef.sharedTotal, nullptr);
          EXPECT_EQ(item->Performance(), statRef.sharedTotal);
          break;
        case OwnPerformance:
          EXPECT_EQ(item->Performance(), ref->ownPerformance);
          break;
        case NewPerformance:
          EXPECT_NE(item->Performance(), nullptr);
          EXPECT_NE(item->Performance(), ref->ownPerformance);
          break;
        case OwnEte:
          EXPECT_EQ(item->Inflight(), ref->ownEte);
          break;
        case OwnInflight:
          EXPECT_EQ(item->Inflight(), ref->ownInflight);
          break;
        case NewList:
          ASSERT_NE(item->Inflight(), nullptr);
          EXPECT_NE(item->Inflight(), ref->ownEte);
          EXPECT_NE(item->Inflight(), ref->ownInflight);
          EXPECT_EQ(item->Inflight()->Kind(), c.kind);
          EXPECT_EQ(item->Inflight()->Owner(), ref);
          break;
        case OwnAlerts:
          EXPECT_EQ(item->Alerts(), &ref->ownAlerts);
          break;
        case NewAlerts:
          EXPECT_NE(item->Alerts(), nullptr);
          EXPECT_NE(item->Alerts(), &ref->ownAlerts);
          break;
        case NoHolder:
          break;
      }
      const bool owned = c.holder == NewPerformance || c.holder == NewList || c.holder == NewAlerts;
      EXPECT_EQ(item->OwnsHolder(), owned ? 1 : 0);
      // Kinds 0 to 4 give the process its own statistics in any case.
      if (IsPerformanceKind(c.kind)) {
        EXPECT_NE(ref->ownPerformance, nullptr);
      }
    }
    element->Unlock();
    // Unbinding deletes the data items and what they own.
    EXPECT_EQ(statRef.ClearSubnode(), 1);
    EXPECT_EQ(ref->dataItems.NumItems(), 0u);
    EXPECT_EQ(statRef.ClearSubnode(), 0);
  }
}

TEST_F(DataItems, ProcessesShareOneTotalPerSampleOfAServer) {
  StatBEItem* element = Add("QUOTES");
  AnchorRef* first = AddEndedProcess(element, 3600, testNow);
  StatRef statRef;
  statRef.kind = SampleMsgSize;
  ASSERT_EQ(element->SetSubnode(&statRef), 1);
  AnchorRef* second = AddEndedProcess(element, 3600, testNow);
  element->Lock();
  auto* a = static_cast<DataItem*>(first->dataItems.First());
  auto* b = static_cast<DataItem*>(second->dataItems.First());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->Performance(), b->Performance());
  EXPECT_EQ(statRef.dataItems.NumItems(), 2u);
  element->Unlock();
  statRef.ClearSubnode();
}

TEST_F(DataItems, WithoutInFlightTrackingAProcessKeepsNoLists) {
  SetInflightListMaker(nullptr);
  StatBEItem* element = Add("ORDERCLIENT", ZEB_CLIENT);
  AnchorRef* ref = AddEndedProcess(element, 3600, {testNow.seconds - 7200, 0});
  EXPECT_EQ(ref->ownEte, nullptr);
  EXPECT_EQ(ref->ownInflight, nullptr);
  StatRef statRef;
  statRef.kind = SampleInflight;
  statRef.intervalized = 1;
  ASSERT_EQ(element->SetSubnode(&statRef), 1);
  element->Lock();
  auto* item = static_cast<DataItem*>(ref->dataItems.First());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->HasHolder(), 0);
  // The walk stops at an item without holder: no rows, and the ended
  // process is not dropped there although its retention has run out.
  element->Unlock();
  EXPECT_EQ(statRef.GetData(), 0);
  EXPECT_EQ(ref->dataItems.NumItems(), 1u);
  statRef.ClearSubnode();
}

}  // namespace
