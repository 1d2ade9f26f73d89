// When a side of the data queue polls before it sleeps: never on a single
// CPU, and only while the other side acts within a poll's time. The polls
// and sleeps take the time that the tests give them on a clock of their own,
// whatever share of the CPU the test gets.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/dataqueue/zeb_dq_spin.h"
#include "tests/support/one_cpu.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// A clock that stands still but for the time that a test lets pass.
struct TestClock {
  using duration = nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<TestClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(elapsed); }
  static void Pass(nanoseconds time) { elapsed += time; }
  static inline nanoseconds elapsed{0};
};

using Spin = BasicDqSpin<TestClock>;

TEST(DqSpin, OnOneCpuItNeverPolls) {
  OneCpu pinned;
  DqSpin spin;
  int asked = 0;
  EXPECT_FALSE(spin.Poll([&] { return ++asked > 0; }));
  EXPECT_EQ(asked, 0);
  // Not even after a sleep that the other side ended at once.
  spin.SleepBegins();
  spin.SleepEnded();
  EXPECT_FALSE(spin.Poll([&] { return ++asked > 0; }));
  EXPECT_EQ(asked, 0);
}

// A poll in which the other side acts gap after it began; each look at
// the shared header takes a microsecond. The result of the poll; looks
// counts the looks.
bool PollActedAfter(Spin& spin, nanoseconds gap, int* looks = nullptr) {
  const nanoseconds begun = TestClock::elapsed;
  return spin.Poll([&] {
    if (looks != nullptr) ++*looks;
    if (TestClock::elapsed - begun >= gap) return true;
    TestClock::Pass(microseconds(1));
    return false;
  });
}

// A poll in which the other side never acts.
const nanoseconds kNever = std::chrono::hours(1);

// Sleeps for slept and returns the budget of the next poll.
nanoseconds SleepFor(Spin& spin, nanoseconds slept) {
  spin.SleepBegins();
  TestClock::Pass(slept);
  spin.SleepEnded();
  return spin.Budget();
}

// A reader's sleep is short below kQuickSleep, a writer's below kPoll.
const nanoseconds kLong = Spin::kQuickSleep, kShort = Spin::kQuickSleep - nanoseconds(1);
const nanoseconds kWritersLong = Spin::kPoll, kWritersShort = Spin::kPoll - nanoseconds(1);

TEST(DqSpin, ItPollsOnlyWhileTheOtherSideIsQuick) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "one CPU only";
  Spin spin;
  EXPECT_TRUE(PollActedAfter(spin, nanoseconds(0)));
  EXPECT_EQ(spin.Budget(), Spin::kPoll);
  EXPECT_TRUE(PollActedAfter(spin, Spin::kPoll - microseconds(1)));
  EXPECT_EQ(spin.Budget(), Spin::kPoll);
  // A poll that runs out looks for its whole budget, one look a
  // microsecond; the next wait sleeps at once.
  int looks = 0;
  EXPECT_FALSE(PollActedAfter(spin, kNever, &looks));
  EXPECT_EQ(looks, microseconds(Spin::kPoll).count());
  EXPECT_EQ(spin.Budget().count(), 0);
  looks = 0;
  EXPECT_FALSE(PollActedAfter(spin, nanoseconds(0), &looks));
  EXPECT_EQ(looks, 0);
  // A record now and then: a long sleep keeps it so.
  EXPECT_EQ(SleepFor(spin, kLong).count(), 0);
}

// Short sleeps in a row make a side poll again: two after a poll that
// succeeded, twice as many after each poll that ran out. One between long
// sleeps (the side came late to its wait) never does.
TEST(DqSpin, ShortSleepsInARowMakeItPollAgain) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "one CPU only";
  Spin spin;
  EXPECT_FALSE(PollActedAfter(spin, kNever));
  for (int i = 1; i < 2 * Spin::kMinQuickSleeps; ++i)
    EXPECT_EQ(SleepFor(spin, kShort).count(), 0) << i;
  EXPECT_EQ(SleepFor(spin, kShort), Spin::kPoll);
  EXPECT_TRUE(PollActedAfter(spin, nanoseconds(0)));
  for (nanoseconds slept : {kLong, kShort, kLong, kShort, kLong})
    EXPECT_EQ(SleepFor(spin, slept).count(), 0);
  for (int i = 1; i < Spin::kMinQuickSleeps; ++i)
    EXPECT_EQ(SleepFor(spin, kShort).count(), 0) << i;
  EXPECT_EQ(SleepFor(spin, kShort), Spin::kPoll);
  // Each poll that runs out, with no success between, doubles the short
  // sleeps needed, up to kMaxQuickSleeps.
  for (int needed : {4, 8, 16, 32, 64, 64}) {
    EXPECT_FALSE(PollActedAfter(spin, kNever));
    int sleeps = 1;
    while (SleepFor(spin, kShort).count() == 0 && sleeps < 2 * Spin::kMaxQuickSleeps) ++sleeps;
    EXPECT_EQ(sleeps, needed);
  }
}

// A writer waiting for room has a reader behind it: its poll lasts twice
// as long as the reader last took to give room back (between kMinPoll and
// kPoll), and a sleep as long as a poll, however many in a row, never makes
// it poll again.
TEST(DqSpin, AWriterPollsOnlyAsLongAsTheReaderTakes) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "one CPU only";
  Spin writer(Spin::kFollow);
  EXPECT_EQ(writer.Budget(), Spin::kPoll);
  const struct {
    microseconds tookTheReader;
    nanoseconds nextPoll;
  } polls[] = {
      {microseconds(10), microseconds(20)}, {microseconds(15), microseconds(30)},
      {microseconds(29), Spin::kPoll},      {microseconds(0), Spin::kMinPoll},
      {microseconds(1), Spin::kMinPoll},
  };
  for (const auto& poll : polls) {
    EXPECT_TRUE(PollActedAfter(writer, poll.tookTheReader)) << poll.tookTheReader.count();
    EXPECT_EQ(writer.Budget(), poll.nextPoll) << poll.tookTheReader.count();
  }
  // A reader slower than the poll: it runs out after its budget.
  int looks = 0;
  EXPECT_FALSE(PollActedAfter(writer, microseconds(3), &looks));
  EXPECT_EQ(looks, microseconds(Spin::kMinPoll).count());
  for (int i = 0; i < 2 * Spin::kMaxQuickSleeps; ++i)
    EXPECT_EQ(SleepFor(writer, kWritersLong).count(), 0) << i;
  // Short sleeps in a row make it poll again, twice as long as they took.
  for (int i = 1; i < 2 * Spin::kMinQuickSleeps; ++i)
    EXPECT_EQ(SleepFor(writer, kWritersShort).count(), 0) << i;
  EXPECT_EQ(SleepFor(writer, microseconds(10)), microseconds(20));
}

}  // namespace
