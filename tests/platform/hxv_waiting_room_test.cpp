// The HTTP server's waiting room: which connection gives way to a newcomer
// once it is full, which waiting request takes a free place, and which are
// past their deadline. (The sockets are numbers only.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/hxv/hxv_waiting_room.h"

namespace {

using Clock = HxvWaitingRoom::Clock;
constexpr uint64_t kA = 1, kB = 2, kC = 3;

// Six places: A holds 3 coming, B 2 (one of them a whole request
// waiting), C 1 whole waiting; each connection n accepted n seconds after
// the first.
class HxvWaitingRoomOfSix : public ::testing::Test {
 protected:
  HxvWaitingRoomOfSix() {
    for (const auto& [fd, source] : std::map<int, uint64_t>{{0, kA}, {1, kB}, {2, kA}, {3, kB}, {4, kA}, {5, kC}})
      room.Enter(fd, source, start + std::chrono::seconds(fd));
    room.RequestCame(1, true);
    room.RequestCame(5, true);
  }
  HxvWaitingRoom room{6, std::chrono::seconds(10)};
  const Clock::time_point start = Clock::now();
};

TEST_F(HxvWaitingRoomOfSix, ANewcomerTakesThePlaceOfItsOwnSourcesOldestComingElseOfTheSourceThatHoldsTheMost) {
  EXPECT_TRUE(room.Full());
  EXPECT_EQ(room.GivingWay(kA), 0);
  EXPECT_EQ(room.GivingWay(kB), 3);  // its connection 1 waits for a place
  EXPECT_EQ(room.GivingWay(kC), 0);  // C holds one only waiting: A holds the most
  EXPECT_EQ(room.GivingWay(99), 0);
  room.Leave(0);
  room.Enter(6, kB, start + std::chrono::seconds(6));
  EXPECT_EQ(room.GivingWay(kA), 2);
  EXPECT_EQ(room.GivingWay(kC), 3);  // B holds 3 now
  // The source that holds the most, every one of them waiting: its oldest.
  room.RequestCame(3, true);
  room.RequestCame(6, false);
  EXPECT_EQ(room.GivingWay(kC), 1);
  for (int fd : {1, 2, 3, 4, 5, 6}) room.Leave(fd);
  EXPECT_EQ(room.size(), 0u);
  EXPECT_EQ(room.GivingWay(kA), -1);
}

// Every source holds as many connections as the others (one each, as 40
// hosts with a connection each do): the newcomer of another source takes
// the place of the oldest one still coming, whichever source it is of, and
// never that of a younger one (whose request may have come and sat unread);
// requests waiting for a place give way only once none is coming, the
// oldest first.
TEST(HxvWaitingRoom, AmongSourcesThatHoldAsManyTheOldestComingGivesWay) {
  constexpr int kSources = 40;
  HxvWaitingRoom room(kSources, std::chrono::seconds(10));
  const Clock::time_point start = Clock::now();
  for (int fd = 0; fd < kSources; ++fd) room.Enter(fd, 100 + fd, start + std::chrono::milliseconds(fd));
  room.RequestCame(10, true);
  room.RequestCame(20, false);
  std::vector<int> gone;
  for (int newcomer = kSources; newcomer < 2 * kSources + 1; ++newcomer) {
    gone.push_back(room.GivingWay(1000 + newcomer));
    room.Leave(gone.back());
    room.Enter(newcomer, 1000 + newcomer, start + std::chrono::milliseconds(newcomer));
    room.RequestCame(newcomer, true);
  }
  std::vector<int> expected;
  for (int fd = 0; fd < kSources; ++fd)
    if (fd != 10 && fd != 20) expected.push_back(fd);
  for (int fd : {10, 20, kSources}) expected.push_back(fd);
  EXPECT_EQ(gone, expected);
}

TEST_F(HxvWaitingRoomOfSix, AFreePlaceGoesToAWholeRequestFirstOfTheSourceWithFewestPlacesItsLongestWaiting) {
  std::map<uint64_t, uint32_t> places{{kB, 1}, {kC, 2}};
  auto placesOf = [&](uint64_t source) { return places[source]; };
  EXPECT_EQ(room.NextToPlace(placesOf, 16), 1);
  places[kB] = 2;
  EXPECT_EQ(room.NextToPlace(placesOf, 16), 1);  // as many: the one that waits longest
  places[kB] = 3;
  EXPECT_EQ(room.NextToPlace(placesOf, 16), 5);
  EXPECT_EQ(room.NextToPlace(placesOf, 3), 5);
  EXPECT_EQ(room.NextToPlace(placesOf, 2), -1);  // both hold their share
  // A's unfinished request, of the source with fewest places, waits for
  // the whole ones.
  room.RequestCame(0, false);
  EXPECT_EQ(room.NextToPlace(placesOf, 16), 5);
  room.Leave(5);
  room.Leave(1);
  EXPECT_EQ(room.NextToPlace(placesOf, 16), 0);
  room.Leave(0);
  EXPECT_EQ(room.NextToPlace(placesOf, 16), -1);  // none waits
}

TEST_F(HxvWaitingRoomOfSix, ConnectionsPastTheirDeadlineOldestFirst) {
  Clock::time_point next;
  EXPECT_TRUE(room.Overdue(start + std::chrono::seconds(9), &next).empty());
  EXPECT_EQ(next, start + std::chrono::seconds(10));
  EXPECT_EQ(room.Overdue(start + std::chrono::seconds(12), &next), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(next, start + std::chrono::seconds(13));
  EXPECT_EQ(room.Overdue(start + std::chrono::seconds(20), &next).size(), 6u);
  EXPECT_EQ(next, Clock::time_point::max());
}

}  // namespace
