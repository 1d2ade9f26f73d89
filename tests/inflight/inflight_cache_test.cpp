// The in-flight cache: tag grammar, branch placement, event order within a
// branch, parking and replay, limits of own and sample lists, the bounds of
// one message, and that every reference a list took is given back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elements/anchor_ref.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_tags.h"
#include "testkit/inflight_events.h"

namespace {

// The names come in list order, so comparing the vector checks where each branch stands as well as
// which branches exist. An empty list gives an empty vector.
std::vector<std::string> Names(const GenericList& list) {
  std::vector<std::string> names;
  for (auto* b = static_cast<InflightBranch*>(list.First()); b != nullptr;
       b = static_cast<InflightBranch*>(b->link.Next()))
    names.push_back(b->name);
  return names;
}

// Each entry is the event's tag and its ET number, as in "1.2/23", so two events of one hop can be
// told apart when the order is compared.
std::vector<std::string> Tags(const InflightBranch* branch) {
  std::vector<std::string> tags;
  for (auto* e = static_cast<ZEBINFLIGHT*>(branch->events.First()); e != nullptr;
       e = static_cast<ZEBINFLIGHT*>(e->link.Next()))
    tags.push_back(std::string(e->Inflight()->Tag) + "/" + std::to_string(e->Inflight()->ET));
  return tags;
}

// The first entry of an item's branches is its main branch; sub-branches hang in that branch's
// subTree. Callers dereference the result, so the item must already have a branch.
InflightBranch* MainBranch(const InflightDataItem* item) {
  return static_cast<InflightBranch*>(item->branches.First());
}

TEST(InflightTags, ReadByTheGrammar) {
  struct Case {
    const char* text;
    uint32_t number, hop;
    const char* branch;
  };
  // Without a dot the number is 0, and a lone digit reads as hop 0 although "12" reads as hop 12.
  // CLOSETHEME in either case gives hop 10000, and another word gives hop 0.
  const Case cases[] = {
      {"", 0, 0, ""},
      {"7", 0, 0, ""},
      {"12", 0, 12, ""},
      {"5.0", 5, 0, "5"},
      {"5.3.7.2", 5, 2, "5.3.7"},
      {"1.CLOSETHEME", 1, 10000, "1"},
      {"1.2.closeTheme", 1, 10000, "1.2"},
      {"1.x", 1, 0, "1"},
      {".5", 0, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetNumber(c.text), c.number);
    EXPECT_EQ(GetSuffix(c.text), c.hop);
    char branch[ZEB_TAG_SIZE];
    BranchName(c.text, branch, sizeof branch);
    EXPECT_STREQ(branch, c.branch);
  }
  EXPECT_EQ(MatchPrefix("5.3.7", "5.4"), 1);
  EXPECT_EQ(MatchPrefix("5.3.7", "5.3"), 0);
  EXPECT_EQ(MatchPrefix("5", "5.9"), 0);
  char prefix[ZEB_TAG_SIZE];
  // A count of 1 keeps the number and one pair after it, 5 and 3.7. The second call asks for more
  // pairs than the tag has and gets the whole tag back.
  BranchPrefix("5.3.7.1.2", 1, prefix, sizeof prefix);
  EXPECT_STREQ(prefix, "5.3.7");
  BranchPrefix("5.3.7", 4, prefix, sizeof prefix);
  EXPECT_STREQ(prefix, "5.3.7");
}

TEST(InflightTags, ATagWithoutDotIsMessageZeroOnlyInTheMessageId) {
  TestEvent event({.tag = "12"});
  EXPECT_STREQ(event.id.tag, "0.1");
  EXPECT_STREQ(event.Record()->Tag, "12");
  // A tag that fills its whole field keeps room for the terminator.
  TestEvent full({.tag = "1." + std::string(130, '9')});
  EXPECT_EQ(strlen(full.id.tag), ZEB_TAG_SIZE - 1);
}

// The owner carries the limits its lists work by. As a member of the fixture it outlives the
// lists, which are built in the test bodies with a pointer to it.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.etemessages = 3;
    owner.inflightmessages = 3;
    owner.retaininterval = 60;
  }
  // Returns 1 when the event was placed in an item and 0 when it was parked. A last of 1 marks the
  // message complete.
  int Offer(InflightMessageList& list, const TestEvent& e, DataValues which = DataAnchor, int last = 0) {
    return list.UpdateWorkflowData(e.workflow, e.inflight, e.extra, &e.id, which, last);
  }
  AnchorRef owner;
};

TEST_F(CacheTest, SubBranchesStandInTheOrderOfTheirBranchNumbers) {
  InflightMessageList list(SampleEteCompD, &owner);
  TestEvent late({.tag = "5.3.7.0"});
  TestEvent early({.tag = "5.1.4.0"});
  TestEvent main({.tag = "5.0"});
  // A sub-branch event comes first here: the item and its main branch "5" must be made before any
  // event of the main branch has arrived.
  EXPECT_EQ(Offer(list, late), 1);
  InflightDataItem* item = list.LocateInflightDataItem(&late.id);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->number, 5u);
  EXPECT_EQ(Names(item->branches), std::vector<std::string>{"5"});
  EXPECT_EQ(Names(MainBranch(item)->subTree), std::vector<std::string>{"5.3.7"});
  EXPECT_EQ(Offer(list, early), 1);
  EXPECT_EQ(Offer(list, main), 1);
  EXPECT_EQ(Names(MainBranch(item)->subTree), (std::vector<std::string>{"5.1.4", "5.3.7"}));
  // The two sub-branch events stay in their own branches, so the main branch lists only 5.0, while
  // updates counts all three offers.
  EXPECT_EQ(Tags(MainBranch(item)), std::vector<std::string>{"5.0/5"});
  EXPECT_EQ(item->updates, 3u);
  // Same theme, another number: another message.
  TestEvent other({.tag = "6.0"});
  EXPECT_EQ(list.LocateInflightDataItem(&other.id), nullptr);
}

TEST_F(CacheTest, EventsStandByHopThenIndex) {
  InflightMessageList list(SampleEteCompD, &owner);
  TestEvent hop3({.tag = "1.3", .type = 2, .seconds = 2000});
  TestEvent hop2({.tag = "1.2", .type = 5, .index = 1, .seconds = 3000});
  TestEvent close({.tag = "1.2", .type = ZEB_CLOSE_THEME, .index = 7, .seconds = 3500});
  TestEvent replaced({.tag = "1.3", .type = 3, .seconds = 2500});
  TestEvent closeTheme({.tag = "1.closetheme", .type = 6});
  TestEvent hop9999({.tag = "1.9999", .type = 6});
  // The order of arrival differs from the expected order on purpose. The replacement has to come
  // last, so that it finds the first event of hop 3 already in place.
  for (const TestEvent* e : {&hop3, &hop2, &close, &closeTheme, &hop9999, &replaced}) Offer(list, *e);

  InflightDataItem* item = list.LocateInflightDataItem(&hop3.id);
  ASSERT_NE(item, nullptr);
  // The CLOSE_THEME event (type 23) stands ahead of the other event of hop 2 despite its index 7
  // against 1. The tag 1.closetheme reads as hop 10000 and so follows 9999.
  EXPECT_EQ(Tags(MainBranch(item)), (std::vector<std::string>{"1.2/23", "1.2/5", "1.3/3", "1.9999/6",
                                                               "1.closetheme/6"}));
  // The earlier hop arrived later than the hop behind it: its receive time
  // is pulled back to that hop's.
  EXPECT_EQ(hop2.extra->Received().seconds, 2000u);
  // The event of equal hop and index took the place of the first; the first
  // was released, and the CLOSE_THEME record kept its own index.
  EXPECT_EQ(hop3.ListUsers(), 0u);
  EXPECT_EQ(replaced.ListUsers(), 1u);
  EXPECT_EQ(close.Record()->I, 7u);
  // Six events were offered, but the replacement took an existing place and added none.
  EXPECT_EQ(item->eventCount, 5u);
}

TEST_F(CacheTest, ParkedEventsMoveInWhenTheClientsEventCreatesTheItem) {
  InflightMessageList list(SampleInflight, &owner);
  std::vector<std::unique_ptr<TestEvent>> parked;
  // With this one, 1 + 25 + 25 = 51 events are offered to a parking list that holds 50, so 7.1,
  // the oldest, has to go.
  parked.push_back(std::make_unique<TestEvent>(EventSpec{.tag = "7.1"}));
  for (int i = 1; i <= 25; ++i) parked.push_back(std::make_unique<TestEvent>(EventSpec{.tag = "1." + std::to_string(i)}));
  for (int i = 1; i <= 25; ++i) parked.push_back(std::make_unique<TestEvent>(EventSpec{.tag = "2." + std::to_string(i)}));
  for (auto& e : parked) EXPECT_EQ(Offer(list, *e), 0);
  EXPECT_EQ(list.early.NumItems(), 50u);
  EXPECT_EQ(parked[0]->ListUsers(), 0u);  // the 51st pushed out the oldest

  // The client's event without a workflow block is parked like any other.
  TestEvent bare({.tag = "1.0", .type = 2, .index = 1, .component = "$$Client"});
  // The parking list is full again, so this event pushes out the next oldest, parked[1], which is
  // 1.1.
  EXPECT_EQ(Offer(list, bare), 0);
  EXPECT_EQ(list.early.NumItems(), 50u);
  EXPECT_EQ(parked[1]->ListUsers(), 0u);

  std::vector<char> flow = Workflow({"Comp"});
  TestEvent client({.tag = "1.0", .type = 2, .component = "$$Client"}, &flow);
  // Only now, with a workflow block, is the item created. The parked events of message 1 move into
  // it within the same call.
  EXPECT_EQ(Offer(list, client), 1);
  InflightDataItem* item = list.LocateInflightDataItem(&client.id);
  ASSERT_NE(item, nullptr);
  // The two events of hop 0 differ in index, so neither replaces the other: 2 + 24 = 26.
  EXPECT_EQ(MainBranch(item)->events.NumItems(), 26u);  // two of hop 0 and 1.2 to 1.25; 1.1 was pushed out
  EXPECT_EQ(list.early.NumItems(), 25u);
  // Index 26 is the event 2.1, after 7.1 and the 25 events of message 1. Message 2 has no item
  // yet, so its events stay parked, each still held once.
  for (size_t i = 26; i < parked.size(); ++i) EXPECT_EQ(parked[i]->ListUsers(), 1u);
  EXPECT_EQ(client.workflow->Users(), 3u);  // the test, the event, the branch
  // Clearing the list must give back the references of parked events as well as those of placed
  // ones.
  list.RemoveList();
  for (auto& e : parked) EXPECT_EQ(e->ListUsers(), 0u);
  EXPECT_EQ(client.workflow->Users(), 1u);
  EXPECT_EQ(client.extra->Users(), 1u);
}

TEST_F(CacheTest, OwnListsKeepTheirLimitSampleListsAreNeverTrimmed) {
  struct Case {
    SampleValues kind;
    DataValues which;
    uint32_t limit;
    size_t kept;
  };
  const Case cases[] = {
      {SampleEteCompD, DataAnchor, 3, 3},
      {SampleEteCompD, DataAnchor, 0, 1},
      {SampleInflight, DataAnchor, 2, 2},
      {SampleEteCompS, DataSample, 1, 5},
      {SampleEteData, DataSample, 0, 5},
  };
  std::vector<char> flow = Workflow({"Comp"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " limit " + std::to_string(c.limit));
    // Both limits get the case's value, so the outcome does not depend on which of them a kind of
    // list reads.
    owner.etemessages = owner.inflightmessages = c.limit;
    InflightMessageList list(c.kind, &owner);
    std::vector<std::unique_ptr<TestEvent>> events;
    for (int n = 1; n <= 5; ++n) {
      events.push_back(std::make_unique<TestEvent>(
          EventSpec{.tag = std::to_string(n) + ".0", .type = 2, .component = "$$Client"}, &flow));
      EXPECT_EQ(Offer(list, *events.back(), c.which), 1);
    }
    EXPECT_EQ(list.items.NumItems(), c.kept);
    // The oldest went first.
    auto* oldest = static_cast<InflightDataItem*>(list.items.First());
    // With 3 of 5 kept the oldest left is number 3; with limit 0 only the newest, number 5,
    // remains.
    EXPECT_EQ(oldest->number, 5 - c.kept + 1);
    EXPECT_EQ(oldest->timeLimit, 60u);
  }
}

TEST_F(CacheTest, TheLastEventCompletesTheMessage) {
  InflightMessageList list(SampleEteCompD, &owner);
  TestEvent first({.tag = "3.0"});
  TestEvent last({.tag = "3.1"});
  Offer(list, first);
  InflightDataItem* item = list.LocateInflightDataItem(&first.id);
  EXPECT_EQ(item->complete, 0u);
  // The item pointer taken before this offer is read again after it: the event joins the same
  // item.
  Offer(list, last, DataAnchor, 1);
  EXPECT_EQ(item->complete, 1u);
}

TEST_F(CacheTest, OneMessageKeepsAtMostItsBoundsOfEventsAndBranches) {
  InflightMessageList list(SampleEteData, &owner);
  std::vector<std::unique_ptr<TestEvent>> events;
  // The bound is inclusive, so one event more than the limit is offered. The last one is turned
  // away, unlike in parking, where the oldest gives way.
  for (uint32_t hop = 0; hop <= InflightEventLimit(); ++hop)
    events.push_back(std::make_unique<TestEvent>(EventSpec{.tag = "4." + std::to_string(hop)}));
  for (auto& e : events) Offer(list, *e);
  InflightDataItem* item = list.LocateInflightDataItem(&events[0]->id);
  EXPECT_EQ(item->eventCount, InflightEventLimit());
  EXPECT_EQ(events.back()->ListUsers(), 0u);

  std::vector<std::unique_ptr<TestEvent>> branches;
  // The main branch counts towards the limit, so as many sub-branches as the limit are one too
  // many, and the last is refused while the first stays held.
  for (uint32_t b = 1; b <= InflightBranchLimit(); ++b)
    branches.push_back(std::make_unique<TestEvent>(EventSpec{.tag = "8.1." + std::to_string(b) + ".0"}));
  for (auto& e : branches) Offer(list, *e);
  item = list.LocateInflightDataItem(&branches[0]->id);
  EXPECT_EQ(item->branchCount, InflightBranchLimit());  // the main branch and 99 sub-branches
  EXPECT_EQ(branches.back()->ListUsers(), 0u);
  EXPECT_EQ(branches.front()->ListUsers(), 1u);
}

}  // namespace
