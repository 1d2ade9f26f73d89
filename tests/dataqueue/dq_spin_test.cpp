// When a side of the data queue polls before it sleeps: never on a single
// CPU, and only while the other side acts within a poll's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/dataqueue/zeb_dq_spin.h"
#include "tests/support/one_cpu.h"

namespace {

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

// Sleeps for slept and returns the budget of the next poll.
int64_t SleepFor(DqSpin& spin, std::chrono::microseconds slept) {
  spin.SleepBegins();
  std::this_thread::sleep_for(slept);
  spin.SleepEnded();
  return spin.Budget().count();
}

const std::chrono::milliseconds kLong(2), kShort(0);

TEST(DqSpin, ItPollsOnlyWhileTheOtherSideIsQuick) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "one CPU only";
  DqSpin spin;
  EXPECT_TRUE(spin.Poll([] { return true; }));
  EXPECT_EQ(spin.Budget(), DqSpin::kPoll);
  // A poll that runs out: the next wait sleeps at once.
  EXPECT_FALSE(spin.Poll([] { return false; }));
  EXPECT_EQ(spin.Budget().count(), 0);
  int asked = 0;
  EXPECT_FALSE(spin.Poll([&] { return ++asked > 0; }));
  EXPECT_EQ(asked, 0);
  // A record now and then: a sleep far longer than any poll keeps it so.
  EXPECT_EQ(SleepFor(spin, kLong), 0);
}

// Short sleeps in a row make a side poll again: two after a poll that
// succeeded, twice as many after each poll that ran out. One between long
// sleeps (the side came late to its wait) never does.
TEST(DqSpin, ShortSleepsInARowMakeItPollAgain) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "one CPU only";
  DqSpin spin;
  EXPECT_FALSE(spin.Poll([] { return false; }));
  for (int i = 1; i < 2 * DqSpin::kMinQuickSleeps; ++i) EXPECT_EQ(SleepFor(spin, kShort), 0) << i;
  EXPECT_GT(SleepFor(spin, kShort), 0);
  EXPECT_TRUE(spin.Poll([] { return true; }));
  for (std::chrono::milliseconds slept : {kLong, kShort, kLong, kShort, kLong})
    EXPECT_EQ(SleepFor(spin, slept), 0);
  for (int i = 1; i < DqSpin::kMinQuickSleeps; ++i) EXPECT_EQ(SleepFor(spin, kShort), 0) << i;
  EXPECT_GT(SleepFor(spin, kShort), 0);
}

// A writer waiting for room has a reader behind it: its poll lasts about
// twice as long as the reader last took to give room back, and a sleep as
// long as a poll, however many in a row, never makes it poll again.
TEST(DqSpin, AWriterPollsOnlyAsLongAsTheReaderTakes) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "one CPU only";
  DqSpin writer(DqSpin::kFollow);
  EXPECT_EQ(writer.Budget(), DqSpin::kPoll);
  // Room at once: the next poll lasts the least (once not preempted).
  std::chrono::nanoseconds least = DqSpin::kPoll;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(writer.Poll([] { return true; }));
    least = std::min(least, writer.Budget());
  }
  EXPECT_EQ(least, DqSpin::kMinPoll);
  EXPECT_FALSE(writer.Poll([] { return false; }));
  for (int i = 0; i < 2 * DqSpin::kMaxQuickSleeps; ++i)
    EXPECT_EQ(SleepFor(writer, DqSpin::kPoll), 0) << i;
  // Short sleeps in a row make it poll again, as long as they took.
  for (int i = 1; i < 2 * DqSpin::kMinQuickSleeps; ++i) EXPECT_EQ(SleepFor(writer, kShort), 0) << i;
  const int64_t budget = SleepFor(writer, kShort);
  EXPECT_GT(budget, 0);
  EXPECT_LE(budget, std::chrono::nanoseconds(DqSpin::kPoll).count());
}

}  // namespace
