// The descriptor budget of a process that serves and sends over HTTP: what
// the client's exchanges, the server's places and its waiting room get of
// a soft limit, and that together they never take what is open and kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/hxv/hxv_descriptor_budget.h"

namespace {

TEST(HxvDescriptorBudget, TheRoomIsWhatTheClientAndThePlacesLeave) {
  const struct {
    rlim_t limit;
    uint32_t open, kept, exchanges, places;
    uint32_t expectedExchanges, expectedPlaces, expectedWaiting;
  } cases[] = {
      // 982 left: 256 for 64 exchanges and 294 for 64 places fit in a
      // third each; the room takes the 432 left.
      {1024, 10, 32, 64, 64, 64, 64, 432},
      // 214 left: a third (71) holds 17 exchanges and 14 places (69).
      {256, 10, 32, 64, 64, 17, 14, 77},
      // Without a client, the places' third is left to the room.
      {256, 10, 32, 0, 64, 0, 14, 145},
      {8192, 10, 32, 64, 64, 64, 64, 4096},
      {RLIM_INFINITY, 10, 32, 64, 64, 64, 64, 4096},
      // Nothing left: one of each, and the start says so.
      {40, 30, 32, 64, 64, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("soft limit " + std::to_string(c.limit) + ", " + std::to_string(c.open) + " open");
    const HxvDescriptorBudget budget = HxvBudgetDescriptors(c.limit, c.open, c.kept, c.exchanges, c.places);
    EXPECT_EQ(budget.exchanges, c.expectedExchanges);
    EXPECT_EQ(budget.places, c.expectedPlaces);
    EXPECT_EQ(budget.waiting, c.expectedWaiting);
  }
}

// At every soft limit from one that holds a place, an exchange and a
// waiting connection beside what is open and kept, the client's exchanges
// and the server together stay within it, and the waiting room gets at
// least a third of what is left; a higher limit never gives fewer
// exchanges or places; and at the limit that the budget names as whole,
// each gets all it asks for.
TEST(HxvDescriptorBudget, ClientAndServerStayWithinTheLimitAndGrowWithIt) {
  constexpr uint32_t kOpen = 20, kKept = 32, kExchanges = 64, kPlaces = 64;
  HxvDescriptorBudget before;
  for (rlim_t limit = kOpen + kKept + 3 * 16; limit <= 20000; ++limit) {
    const HxvDescriptorBudget budget = HxvBudgetDescriptors(limit, kOpen, kKept, kExchanges, kPlaces);
    ASSERT_LE(kOpen + kKept + budget.client() + budget.server(), limit) << "soft limit " << limit;
    ASSERT_GE(budget.exchanges, before.exchanges) << "soft limit " << limit;
    ASSERT_GE(budget.places, before.places) << "soft limit " << limit;
    ASSERT_GE(budget.waiting, std::min<rlim_t>(kHxvMostWaiting, (limit - kOpen - kKept) / 3)) << "soft limit " << limit;
    before = budget;
  }
  const rlim_t whole = before.wholeLimit(kExchanges, kPlaces);
  const HxvDescriptorBudget all = HxvBudgetDescriptors(whole, kOpen, kKept, kExchanges, kPlaces);
  EXPECT_EQ(all.exchanges, kExchanges);
  EXPECT_EQ(all.places, kPlaces);
  EXPECT_EQ(all.waiting, kHxvMostWaiting);
  EXPECT_LT(HxvBudgetDescriptors(whole - 1, kOpen, kKept, kExchanges, kPlaces).waiting, kHxvMostWaiting);
}

}  // namespace
