// The hand-over of batches from a router to its cache thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/cache_handoff.h"
#include "foundation/dataqueue/zeb_single_user_item.h"

namespace {

// A fill that hands over a new empty list, or nothing.
CacheHandOff::Fill Hand(bool give, int* calls) {
  return [give, calls](GenericList*& batch) -> uint32_t {
    ++*calls;
    if (give) batch = new GenericList;
    return 0;
  };
}

TEST(CacheHandOffTest, AtMostOneBatchWaits) {
  CacheHandOff handoff;
  int calls = 0;
  EXPECT_EQ(handoff.Offer(Hand(true, &calls), false), 0u);
  EXPECT_EQ(handoff.Offer(Hand(true, &calls), false), 0u);
  EXPECT_EQ(calls, 1);  // the second offer found a batch waiting
  int end = 0;
  GenericList* batch = handoff.Take(end, [] { FAIL() << "raised unasked"; });
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(end, 0);
  CacheHandOff::DeleteBatch(batch);
  EXPECT_EQ(handoff.Offer(Hand(true, &calls), false), 0u);
  EXPECT_EQ(calls, 2);
}

TEST(CacheHandOffTest, FillResultIsPassedOn) {
  CacheHandOff handoff;
  EXPECT_EQ(handoff.Offer([](GenericList*&) -> uint32_t { return 14; }, false), 14u);
}

// The cache thread raises the router only for a router that kept records
// because a batch still waited, and only once it has taken that batch; an
// idle cache thread waits without a word, and the router sees it idle.
TEST(CacheHandOffTest, CacheThreadRaisesTheRouterOnlyWhenAsked) {
  CacheHandOff handoff;
  int calls = 0;
  std::atomic<int> raises{0};
  int end = 0;
  GenericList* batch = nullptr;
  std::thread cache([&] { batch = handoff.Take(end, [&] { ++raises; }); });
  while (!handoff.CacheThreadIdle()) std::this_thread::yield();
  handoff.Offer(Hand(false, &calls), true);  // the router had nothing
  EXPECT_TRUE(handoff.CacheThreadIdle());
  handoff.Offer(Hand(true, &calls), false);
  cache.join();
  EXPECT_EQ(raises.load(), 0);
  EXPECT_EQ(calls, 2);
  ASSERT_NE(batch, nullptr);
  CacheHandOff::DeleteBatch(batch);

  for (bool keeps : {false, true}) {
    SCOPED_TRACE(keeps);
    handoff.Offer(Hand(true, &calls), false);
    handoff.Offer(Hand(true, &calls), keeps);  // a batch waits: "CacheThread Active"
    EXPECT_FALSE(handoff.CacheThreadIdle());
    raises = 0;
    batch = handoff.Take(end, [&] { ++raises; });
    EXPECT_EQ(raises.load(), keeps ? 1 : 0);
    CacheHandOff::DeleteBatch(batch);
  }
  EXPECT_EQ(end, 0);
}

TEST(CacheHandOffTest, EndComesWithTheLastBatch) {
  CacheHandOff handoff;
  int calls = 0;
  handoff.Offer(Hand(true, &calls), false);
  handoff.End();
  int end = 0;
  GenericList* batch = handoff.Take(end, [] {});
  EXPECT_NE(batch, nullptr);
  EXPECT_EQ(end, 1);
  CacheHandOff::DeleteBatch(batch);
  batch = handoff.Take(end, [] { FAIL() << "raised after the end"; });
  EXPECT_EQ(batch, nullptr);
  EXPECT_EQ(end, 1);
}

TEST(CacheHandOffTest, OfferWhenTakenWaitsForTheCacheThread) {
  CacheHandOff handoff;
  int calls = 0;
  handoff.Offer(Hand(true, &calls), false);
  std::atomic<bool> offered{false};
  std::thread router([&] {
    int c = 0;
    handoff.OfferWhenTaken(Hand(true, &c));
    offered = true;
  });
  int end = 0;
  GenericList* first = handoff.Take(end, [] {});
  router.join();
  EXPECT_TRUE(offered.load());
  GenericList* second = handoff.Take(end, [] {});
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  CacheHandOff::DeleteBatch(first);
  CacheHandOff::DeleteBatch(second);
}

// A record that counts its deletions.
struct CountedItem : SingleUserItem {
  explicit CountedItem(int* deleted) : deleted(deleted) {}
  ~CountedItem() override { ++*deleted; }
  int* deleted;
};

TEST(CacheHandOffTest, UntakenBatchGoesWithTheHandOff) {
  int deleted = 0;
  {
    CacheHandOff handoff;
    handoff.Offer([&](GenericList*& batch) -> uint32_t {
      batch = new GenericList;
      (new CountedItem(&deleted))->Append(batch);
      (new CountedItem(&deleted))->Append(batch);
      return 0;
    }, false);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 2);
}

}  // namespace
