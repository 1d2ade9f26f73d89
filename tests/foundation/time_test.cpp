// Time pair arithmetic and the timestamp text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/base/zeb_time.h"
#include "tests/foundation/test_support.h"

namespace {

// Checks the arithmetic on pairs of seconds and milliseconds, the 16-character timestamp text and
// the clock readings against fixed expectations. Most tests walk a table of inputs and wanted
// results, and pairs are compared through Same. The tables lean on the edges of 32-bit seconds,
// where some functions wrap and others answer 0 or a cap. The text is also compared with the C
// library's calendar, and the clock with readings taken around the call.
constexpr uint32_t kMax = 0xFFFFFFFF;

::testing::AssertionResult Same(const WYDTIMESTAMP& got, const WYDTIMESTAMP& want) {
  // Both fields must match exactly; {1, 1000} and {2, 0} count as different, so a result that was
  // not carried into seconds fails.
  if (got.seconds == want.seconds && got.milliseconds == want.milliseconds)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "{" << got.seconds << ", " << got.milliseconds
                                       << "} instead of {" << want.seconds << ", "
                                       << want.milliseconds << "}";
}

struct PairCase {
  WYDTIMESTAMP a, b, want;
};

// The first row needs a borrow: 200 - 700 ms becomes 1200 - 700 = 500, and the seconds 10 - 8 - 1
// = 1.
TEST(TimeArithmetic, Diff) {
  const PairCase cases[] = {
      {{10, 200}, {8, 700}, {1, 500}},
      {{10, 700}, {8, 200}, {2, 500}},
      {{5, 0}, {5, 0}, {0, 0}},
      {{5, 0}, {6, 0}, {kMax, 0}},  // unsigned: a later b wraps
  };
  for (const PairCase& k : cases) EXPECT_TRUE(Same(TimeDiff(&k.a, &k.b), k.want));
}

// Whole seconds after the borrow, not the plain difference of the seconds: {8, 0} less {8, 1}
// borrows from 0 and gives kMax.
TEST(TimeArithmetic, DiffSec) {
  const struct {
    WYDTIMESTAMP a, b;
    uint32_t want;
  } cases[] = {
      {{10, 200}, {8, 700}, 1},
      {{10, 700}, {8, 200}, 2},
      {{8, 0}, {8, 1}, kMax},
  };
  for (const auto& k : cases) EXPECT_EQ(TimeDiffSec(&k.a, &k.b), k.want);
}

// Milliseconds carry at exactly 1000: 500 + 499 stays 999, while 500 + 500 becomes 0 and adds a
// second.
TEST(TimeArithmetic, Sum) {
  const PairCase cases[] = {
      {{1, 600}, {2, 700}, {4, 300}},
      {{1, 500}, {2, 499}, {3, 999}},
      {{1, 500}, {2, 500}, {4, 0}},
      {{kMax, 0}, {1, 0}, {0, 0}},  // wraps without notice
  };
  for (const PairCase& k : cases) EXPECT_TRUE(Same(TimeSum(&k.a, &k.b), k.want));
}

// One wanted sign drives four functions. Seconds decide before milliseconds, so {2, 0} is greater
// than {1, 999}.
TEST(TimeArithmetic, CompareMinMaxEqual) {
  const struct {
    WYDTIMESTAMP a, b;
    int want;
  } cases[] = {
      {{1, 0}, {2, 0}, -1}, {{2, 0}, {1, 999}, 1}, {{2, 5}, {2, 6}, -1},
      {{2, 6}, {2, 5}, 1},  {{2, 5}, {2, 5}, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TimeCompare(&k.a, &k.b), k.want);
    EXPECT_EQ(TimeEqual(&k.a, &k.b), k.want == 0 ? 1 : 0);
    EXPECT_TRUE(Same(TimeMin(&k.a, &k.b), k.want <= 0 ? k.a : k.b));
    EXPECT_TRUE(Same(TimeMax(&k.a, &k.b), k.want >= 0 ? k.a : k.b));
  }
}

// Hundredths are rounded half up: 454 ms gives 45, 455 ms gives 46, and 999 ms gives a full 100.
TEST(TimeArithmetic, HundredthsAndMilliseconds) {
  const struct {
    WYDTIMESTAMP t;
    uint32_t hundredths, ms;
  } cases[] = {
      {{3, 454}, 345, 3454},
      {{3, 455}, 346, 3455},
      {{0, 0}, 0, 0},
      {{0, 999}, 100, 999},
      {{kMax, 999}, 0, 0},  // TimeBig: no value
      {{kMax, 0}, 0, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Time100(&k.t), k.hundredths);
    EXPECT_EQ(TimeMs(&k.t), k.ms);
  }
}

// Averages are cut off, not rounded: 999 ms over 1 is 99 hundredths here, though Time100 gives
// 100. A divisor of 0 yields zero.
TEST(TimeArithmetic, Averages) {
  const struct {
    WYDTIMESTAMP t;
    uint32_t n;
    uint32_t ave100;
    WYDTIMESTAMP ave;
  } cases[] = {
      {{10, 0}, 4, 250, {2, 500}},
      {{10, 0}, 0, 0, {0, 0}},
      {{1, 0}, 3, 33, {0, 333}},
      {{0, 999}, 1, 99, {0, 999}},
      // Remainder terms that overflow 32 bits: 4e9 seconds over 4.1e9 is 0.97...
      {{4000000000u, 0}, 4100000000u, 97, {0, 975}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TimeAve100(&k.t, k.n), k.ave100);
    EXPECT_TRUE(Same(TimeAve(&k.t, k.n), k.ave));
  }
}

// The rate is in hundredths per second, cut off: 600 over 60.5 s is 9.917 a second, so 991. In the
// last row count * 100 * 1000 would be 1e20, too large even for 64 bits.
TEST(TimeArithmetic, RateCountsTheWholeDuration) {
  const struct {
    long count;
    WYDTIMESTAMP t;
    int want;
  } cases[] = {
      {600, {60, 0}, 1000},
      {600, {60, 500}, 991},
      {5, {0, 500}, 1000},
      {1, {3, 0}, 33},
      {0, {10, 0}, 0},
      {7, {0, 0}, 0},                 // zero duration
      {-1, {0, 1}, INT_MAX},          // 4294967295 per millisecond: capped
      {1000000, {0, 1}, INT_MAX},
      // Counts beyond 32 bits, over long durations.
      {5000000000L, {2592000, 0}, 192901},
      {1000000000000000L, {4000000000u, 0}, 25000000},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TimeRate(k.count, &k.t), k.want) << k.count << " over {" << k.t.seconds << ", "
                                               << k.t.milliseconds << "}";
  }
}

// The carry counts too: {kMax - 1, 500} plus {1, 499} just fits, and one millisecond more does
// not. In the last row the wrapped seconds equal a's own 5, so testing only for a sum smaller than
// a would miss it.
TEST(TimeArithmetic, Overflow) {
  const struct {
    WYDTIMESTAMP a, b;
    int want;
  } cases[] = {
      {{kMax, 500}, {0, 600}, 1},
      {{5, 0}, {6, 0}, 0},
      {{kMax, 0}, {0, 999}, 0},
      {{kMax - 1, 500}, {1, 499}, 0},
      {{kMax - 1, 500}, {1, 500}, 1},
      {{5, 500}, {kMax, 600}, 1},  // wraps all the way round to 5
  };
  for (const auto& k : cases) EXPECT_EQ(TimeOverflow(&k.a, &k.b), k.want);
}

TEST(TimeArithmetic, ZeroAndBig) {
  EXPECT_TRUE(Same(TimeZero(), {0, 0}));
  EXPECT_TRUE(Same(TimeBig(), {kMax, 999}));
  // Starts unlike either result, so the checks on t prove that the pointer forms write through it.
  WYDTIMESTAMP t = {7, 7};
  EXPECT_TRUE(Same(TimeBig(&t), {kMax, 999}));
  EXPECT_TRUE(Same(t, {kMax, 999}));
  EXPECT_TRUE(Same(TimeZero(&t), {0, 0}));
  EXPECT_TRUE(Same(t, {0, 0}));
}

// The layout is three digits of years since 1900, two each for month, day, hour, minute and
// second, then three of milliseconds: 1077235200 is 2004-02-20, hence 104 02 20.
TEST(TimeText, SecondsToString) {
  const struct {
    WYDTIMESTAMP t;
    const char* want;
  } cases[] = {
      {{0, 0}, "0700101000000000"},
      {{1077235200, 5}, "1040220000000005"},
      {{946684799, 999}, "0991231235959999"},  // 1999-12-31 23:59:59
      {{kMax, 0}, "2060207062815000"},         // 2106-02-07 06:28:15
  };
  for (const auto& k : cases) {
    char out[17];
    out[16] = '#';
    SecondsToString(out, &k.t);
    EXPECT_EQ(std::string(out, 16), k.want);
    EXPECT_EQ(out[16], '#');  // no terminator written
  }
}

// The text is the UTC calendar time as the C library gives it, for every
// day from 1970 to 2106 (leap days and centuries included) and odd times.
TEST(TimeText, SecondsToStringIsTheCalendarTime) {
  // Covers 29 February 2000 and the step from 28 February to 1 March 2100, which is no leap year.
  // Milliseconds above 999 keep their first three digits: 1000 shows as 100.
  std::vector<WYDTIMESTAMP> times = {{951782400, 1}, {4107542399u, 500}, {4107542400u, 0},
                                     {kMax, 999}, {1234567890, 1000}, {1234567890, kMax}};
  // The step is seven seconds short of a day, so no day is skipped and the time of day drifts. The
  // counter has 64 bits because a 32-bit one could never exceed kMax and the loop would not end.
  for (uint64_t s = 0; s <= kMax; s += 86400 - 7) times.push_back({static_cast<uint32_t>(s), 42});
  for (const WYDTIMESTAMP& t : times) {
    time_t seconds = t.seconds;
    tm utc;
    ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
    char want[64];
    snprintf(want, sizeof want, "%03d%02d%02d%02d%02d%02d%03u", utc.tm_year, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, t.milliseconds);
    char out[16];
    SecondsToString(out, &t);
    ASSERT_EQ(std::string(out, 16), std::string(want, 16)) << t.seconds << "." << t.milliseconds;
  }
}

// The 17th character guards the end: exactly 16 blanks are written, with no terminator.
TEST(TimeText, ClearSecondsString) {
  char out[17];
  out[16] = '#';
  ClearSecondsString(out);
  EXPECT_EQ(std::string(out, 17), std::string(16, ' ') + "#");
}

TEST(TimeText, TimePrintTracesTheText) {
  TraceCapture trace("ZEB.time");
  WYDTIMESTAMP t = {1077235200, 5};
  TimePrint("time = %s", &t);
  EXPECT_TRUE(trace.Has("!!! - time = 1040220000000005"));
}

// Seconds of the precise clock (time() may lag behind it).
uint32_t Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

// Readings before and after bracket the call, so the test holds even when a second turns over in
// between.
TEST(TimeClock, GetTimeIsNow) {
  uint32_t before = Now();
  WYDTIMESTAMP now;
  GetTime(&now);
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, Now());
  EXPECT_LT(now.milliseconds, 1000u);
}

// The bound of 1000 on the first reading rules out a count that runs from the epoch.
TEST(TimeClock, TicksStartNearZeroAndDoNotGoBack) {
  uint32_t first = GetTicks();
  EXPECT_LT(first, 1000u);
  EXPECT_GE(GetTicks(), first);
}

}  // namespace
