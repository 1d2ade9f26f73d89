// The rules by which producers turn element and statistics state into the
// SVRSTATUS, INSTANCES, ALERTS and size columns.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tables/zeb_row_rules.h"

namespace {

TEST(RowRules, ServerStatusLadder) {
  struct Case {
    int32_t act, min, max, status;
  };
  const Case cases[] = {
      {0, 1, 3, 0}, {1, 1, 3, 2}, {2, 1, 3, 3}, {3, 1, 3, 4}, {4, 1, 3, 5},  // minimum 1, maximum 3
      {2, 2, 2, 3},                                                          // minimum = maximum
      {1, 0, 0, 5},                                                          // no start settings
      {0, 0, 0, 0},   {1, 2, 5, 1}, {2, 2, 3, 3}, {3, 2, 4, 3}, {4, 2, 4, 4},
      {1, 1, INT32_MIN, 3},  // the difference does not wrap
  };
  for (const Case& c : cases)
    EXPECT_EQ(zeb_ServerStatus(c.act, c.min, c.max), c.status)
        << c.act << " of " << c.min << ".." << c.max;
}

TEST(RowRules, MonitoredProcessesIsNeverBelowZeroNorBelowTheConnected) {
  struct Case {
    zeb_ProcessCounts counts;
    uint32_t actprocs;
    int64_t potential;
    int32_t monprocs;
  };
  const Case cases[] = {
      {{2, 0, 3, 0, 0}, 3, 5, 5},         // two starting, three connected
      {{0, 0, 3, 2, 1}, 3, 2, 3},         // one stopping for good: raised to the connected
      {{0, 1, 0, 0, 0}, 0, -1, 0},        // more to stop than started: not a huge number
      {{0, 0, 1, 3, 0}, 1, -2, 1},
      {{0, 0, 0, 0, 2}, 0, 2, 2},
      {{UINT32_MAX, 0, UINT32_MAX, 0, 0}, 7, 2 * int64_t{UINT32_MAX}, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zeb_PotentialProcesses(c.counts), c.potential);
    EXPECT_EQ(zeb_MonitoredProcesses(zeb_PotentialProcesses(c.counts), c.actprocs), c.monprocs);
  }
}

TEST(RowRules, InstancesMappings) {
  const std::pair<uint32_t, int32_t> objtypes[] = {{3, 1}, {1, 2}, {2, 3}, {0, 99}, {4, 99}};
  for (auto [type, objtype] : objtypes) EXPECT_EQ(zeb_ObjectType(type), objtype) << type;

  const std::pair<uint32_t, int32_t> perfcolls[] = {
      {0x00, 0}, {0x40, 1}, {0x80, 2}, {0xC0, 0}, {0x41, 1}, {0x3F, 0}, {0x180, 2}};
  for (auto [perf, perfcoll] : perfcolls)
    EXPECT_EQ(zeb_PerformanceCollection(perf), perfcoll) << perf;

  struct Level {
    std::array<uint32_t, 5> counters;  // format bit 0x2, severities 0 to 3
    int32_t level;
  };
  const Level levels[] = {
      {{0, 0, 0, 0, 0}, 0}, {{4, 0, 0, 0, 0}, 1}, {{0, 1, 0, 1, 0}, 4},  // severities 0 and 2
      {{9, 9, 9, 9, 1}, 5}, {{1, 0, 1, 0, 0}, 3},
  };
  for (const Level& l : levels) EXPECT_EQ(zeb_AlertLevel(l.counters), l.level);

  EXPECT_EQ(zeb_AlertEntrySeverity(2, 0), 3);
  EXPECT_EQ(zeb_AlertEntrySeverity(2, 0x2), 0);
  EXPECT_EQ(zeb_AlertEntrySeverity(0, 0x4), 1);
  EXPECT_EQ(zeb_AlertEntrySeverity(UINT32_MAX, 0), INT32_MAX);
}

TEST(RowRules, SizeStatisticsAreScaledInSixtyFourBitsAndClamped) {
  struct Case {
    uint64_t count;
    uint64_t total;
    uint32_t min, max;
    zeb_SizeColumns columns;
  };
  const Case cases[] = {
      {3, 303, 100, 102, {10100, 10000, 10200}},
      {3, 4, 1, 2, {133, 100, 200}},  // 400 / 3, truncated
      {1, 1500, 1500, 1500, {150000, 150000, 150000}},
      {0, 0, 0xFFFFFFFF, 0, {0, 0, 0}},                   // no message: all three 0
      {2, 100000000, 50000000, 50000000, {INT32_MAX, INT32_MAX, INT32_MAX}},  // past 2^31
      {4, 4294967295ull * 3, 1, 4294967295u, {INT32_MAX, 100, INT32_MAX}},
      {3, 50000000, 1, 49999998, {1666666666, 100, INT32_MAX}},  // sum x 100 beyond 32 bits
      {5000000000ull, 35000000001ull, 1, 9, {700, 100, 900}},  // a count beyond 32 bits
  };
  for (const Case& c : cases) {
    zeb_SizeColumns columns = zeb_SizeStatistics(c.count, c.total, c.min, c.max);
    EXPECT_EQ(columns.average, c.columns.average) << c.total << "/" << c.count;
    EXPECT_EQ(columns.minimum, c.columns.minimum) << c.min;
    EXPECT_EQ(columns.maximum, c.columns.maximum) << c.max;
  }
  EXPECT_EQ(zeb_ColumnValue(2147483647u), INT32_MAX);
  EXPECT_EQ(zeb_ColumnValue(2147483648u), INT32_MAX);  // a count never reads as negative
  EXPECT_EQ(zeb_ColumnValue(12), 12);
}

}  // namespace
