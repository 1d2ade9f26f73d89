// The HTTP server's table of connections: which connection gives up its
// place to a newcomer, whole or unfinished, when every place is held. (The sockets are numbers
// that no descriptor has: the cuts' shutdown() reaches nothing.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/hxv/hxv_connection_table.h"

namespace {

using Room = HxvConnectionTable::Room;
using Clock = HxvConnectionTable::Clock;

constexpr int kSocket = 2000000000;
constexpr uint64_t kA = 1, kB = 2, kC = 3, kD = 4;

// Four places, three of a source at most; each connection opened a second
// after the one before.
class Table {
 public:
  // Opens the connection n of source, an unfinished request with progress
  // bytes of its body, or a whole one.
  void Open(int n, uint64_t source, size_t progress, bool whole = false) {
    table.Open(kSocket + n, source, start + std::chrono::seconds(n), whole);
    table.Progress(kSocket + n, progress);
  }
  // The connection n that gives up its place to an unfinished request of
  // source (a whole one when whole), or -1 with the room found.
  int Yielding(uint64_t source, Room expected, bool whole = false) {
    int yielding = -1;
    EXPECT_EQ(table.RoomFor(source, whole, &yielding), expected);
    return expected == Room::kGivenUp ? yielding - kSocket : -1;
  }

  HxvConnectionTable table{4, 3, std::chrono::seconds(60)};
  const Clock::time_point start = Clock::now();
};

TEST(HxvConnectionTable, ToAnUnfinishedRequestTheSourceThatHoldsTheMostGivesUpItsLeastAdvancedConnection) {
  Table t;
  t.Open(0, kA, 10);
  t.Open(1, kA, 0);
  EXPECT_EQ(t.Yielding(kC, Room::kFree), -1);
  t.Open(2, kA, 0);
  EXPECT_EQ(t.Yielding(kA, Room::kShareHeld), -1);
  t.Open(3, kB, 0);
  // A holds 3, B 1: a newcomer of C, or of B (which would hold 2), takes
  // the place of A's connection that has come least far, the oldest of
  // those.
  EXPECT_EQ(t.Yielding(kC, Room::kGivenUp), 1);
  EXPECT_EQ(t.Yielding(kD, Room::kGivenUp), 1);
  t.table.Progress(kSocket + 1, 4000);
  EXPECT_EQ(t.Yielding(kC, Room::kGivenUp), 2);
  // Answered, a connection keeps its place.
  t.table.Received(kSocket + 2);
  EXPECT_EQ(t.Yielding(kC, Room::kGivenUp), 0);
  // Cut, it holds none: a place is free, until the cut connections that
  // are not yet closed reach half the places.
  t.table.Cut(kSocket + 0);
  EXPECT_EQ(t.Yielding(kC, Room::kFree), -1);
  t.Open(4, kC, 0);
  t.table.Cut(kSocket + 4);
  t.Open(5, kC, 0);
  EXPECT_EQ(t.Yielding(kB, Room::kFull), -1);
  EXPECT_FALSE(t.table.HasFreePlace());
  t.table.Close(kSocket + 4);
  EXPECT_EQ(t.table.PlacesOf(kA), 2u);
  EXPECT_EQ(t.table.PlacesOf(kC), 1u);
  EXPECT_EQ(t.Yielding(kD, Room::kGivenUp), 1);
}

TEST(HxvConnectionTable, SourcesThatHoldAsManyAsEachOtherKeepTheirPlacesFromUnfinishedRequests) {
  Table t;
  t.Open(0, kA, 0);
  t.Open(1, kA, 0);
  t.Open(2, kB, 0);
  t.Open(3, kB, 0);
  // B would hold 3 to A's 2; C would hold 1.
  EXPECT_EQ(t.Yielding(kB, Room::kFull), -1);
  const int yielding = t.Yielding(kC, Room::kGivenUp);
  EXPECT_TRUE(yielding == 0 || yielding == 2) << yielding;
  // Nothing may give way: no newcomer is taken.
  for (int n : {0, 1, 2, 3}) t.table.Received(kSocket + n);
  EXPECT_EQ(t.Yielding(kC, Room::kFull), -1);
  EXPECT_FALSE(t.table.HasFreePlace());
}

// A whole request takes the place of the unfinished request that has held
// its place longest, whatever its source holds (sources with a slow body
// each hold every place), or, when its own source holds its share, of its
// own source's; a whole request keeps its place.
TEST(HxvConnectionTable, AWholeRequestTakesThePlaceOfTheUnfinishedOneHeldLongest) {
  Table t;
  t.Open(0, kB, 0);
  t.Open(1, kA, 0);
  t.Open(2, kC, 4000);
  t.Open(3, kD, 0, true);
  EXPECT_EQ(t.Yielding(kA, Room::kFull), -1);  // unfinished: no source holds more
  EXPECT_EQ(t.Yielding(kA, Room::kGivenUp, true), 0);
  EXPECT_EQ(t.Yielding(99, Room::kGivenUp, true), 0);
  t.table.Cut(kSocket + 0);
  t.table.Close(kSocket + 0);
  t.Open(4, kA, 0, true);
  EXPECT_EQ(t.Yielding(99, Room::kGivenUp, true), 1);
  t.table.Cut(kSocket + 1);
  t.table.Close(kSocket + 1);
  t.table.Close(kSocket + 3);  // answered
  t.Open(5, kA, 0);
  t.Open(6, kA, 0);
  // A holds its share of three: its own unfinished one held longest gives
  // way to its whole one, though C's has been held longer.
  EXPECT_EQ(t.Yielding(kA, Room::kShareHeld), -1);
  EXPECT_EQ(t.Yielding(kA, Room::kGivenUp, true), 5);
  EXPECT_EQ(t.Yielding(kB, Room::kGivenUp, true), 2);
  for (int n : {2, 5, 6}) {
    t.table.Cut(kSocket + n);
    t.table.Close(kSocket + n);
  }
  t.Open(7, kB, 0, true);
  t.Open(8, kB, 0, true);
  t.Open(9, kC, 0, true);
  // Every place holds a whole request.
  EXPECT_EQ(t.Yielding(kD, Room::kFull, true), -1);
  EXPECT_EQ(t.Yielding(kD, Room::kFull), -1);
}

}  // namespace
