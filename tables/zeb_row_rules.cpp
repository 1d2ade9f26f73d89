// The row rules of the element and performance tables.
#include "tables/zeb_row_rules.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint32_t kFormatCounted = 0x2;  // alert format bit: counted apart from severities
constexpr uint32_t kPerfCollection = 0xC0;

}  // namespace

int32_t zeb_ServerStatus(int32_t actprocs, int32_t minprocs, int32_t maxprocs) {
  if (actprocs == 0) return 0;
  if (actprocs < minprocs) return 1;
  // Widened so the subtraction cannot overflow. With 2 connected, settings 2 to 4 give 2, but 2 to
  // 3 give 3.
  if (actprocs == minprocs) return int64_t{maxprocs} - minprocs >= 2 ? 2 : 3;
  if (actprocs < maxprocs) return 3;
  if (actprocs == maxprocs) return 4;
  return 5;
}

int64_t zeb_PotentialProcesses(const zeb_ProcessCounts& counts) {
  // Each count is widened to signed before subtracting, as unsigned arithmetic would wrap below
  // zero. Started 1, connected 3, terminating 2 and restart pending 1 give 1 + (3 - 1) = 3.
  return (int64_t{counts.started} - counts.stopWhenConnected) +
         (int64_t{counts.connected} - (int64_t{counts.terminating} - counts.restartPending));
}

int32_t zeb_MonitoredProcesses(int64_t potential, uint32_t actprocs) {
  // The 0 in the maximum matters: a negative potential cast to unsigned would be clamped to
  // INT32_MAX.
  return zeb_ColumnValue(static_cast<uint64_t>(std::max<int64_t>({potential, 0, actprocs})));
}

int32_t zeb_ObjectType(uint32_t elementType) {
  switch (elementType) {
    case 3: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 99;
  }
}

int32_t zeb_PerformanceCollection(uint32_t perfType) {
  switch (perfType & kPerfCollection) {
    case 0x40: return 1;
    case 0x80: return 2;
    default: return 0;
  }
}

int32_t zeb_AlertLevel(std::span<const uint32_t, 5> counters) {
  // Searches from the highest counter down, so {1, 0, 2, 0, 0} stops at index 2 and gives 3.
  for (int i = 4; i >= 0; --i)
    if (counters[static_cast<size_t>(i)] != 0) return i + 1;
  return 0;
}

int32_t zeb_AlertEntrySeverity(uint32_t severity, uint32_t format) {
  if (format & kFormatCounted) return 0;
  // Widened before adding 1, so the largest severity is clamped instead of wrapping to 0.
  return zeb_ColumnValue(uint64_t{severity} + 1);
}

int32_t zeb_ColumnValue(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
}

zeb_SizeColumns zeb_SizeStatistics(uint64_t count, uint64_t total, uint32_t minimum,
                                   uint32_t maximum) {
  if (count == 0) return {0, 0, 0};
  // total x 100 / count without overflow: whole quotient and remainder apart.
  const uint64_t whole = total / count;
  // Total 7 over count 3 gives 2 * 100 + 1 * 100 / 3 = 233. A quotient already above INT32_MAX
  // skips the scaling, which could overflow, since zeb_ColumnValue clamps it anyway.
  const uint64_t average =
      whole > INT32_MAX ? whole : whole * 100 + (total % count) * 100 / count;
  return {zeb_ColumnValue(average), zeb_ColumnValue(uint64_t{minimum} * 100),
          zeb_ColumnValue(uint64_t{maximum} * 100)};
}
