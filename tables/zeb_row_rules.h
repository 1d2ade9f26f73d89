// Small rules by which the producers of the element and performance tables
// turn what they keep into column values. The producers call these; they do
// not write the rules again.
#ifndef ZEB_TABLES_ZEB_ROW_RULES_H_
#define ZEB_TABLES_ZEB_ROW_RULES_H_

#include <cstdint>
#include <span>

// SVRSTATUS status: the connected count against the start settings, by the
// first rule that applies (signed comparisons): no process connected 0;
// fewer than the minimum 1; exactly the minimum 2 when the maximum is at
// least 2 above it, else 3; fewer than the maximum 3; exactly the maximum 4;
// more than the maximum 5. So minimum = maximum = connected gives 3, and an
// element without start settings (0 and 0) with a process connected 5.
int32_t zeb_ServerStatus(int32_t actprocs, int32_t minprocs, int32_t maxprocs);

// What an element's process bookkeeping counts.
struct zeb_ProcessCounts {
  uint32_t started;            // started and not yet connected
  uint32_t stopWhenConnected;  // of those, to be stopped once they connect
  uint32_t connected;
  uint32_t terminating;        // being stopped
  uint32_t restartPending;     // of those, to be started again
};

// The number of processes the element will have:
// (started - to stop once connected) + (connected - (terminating - restart
// pending)), computed signed (it may be negative).
int64_t zeb_PotentialProcesses(const zeb_ProcessCounts& counts);

// SVRSTATUS monprocs: the potential process count, at least 0, raised to
// actprocs when it is smaller; at most INT32_MAX.
int32_t zeb_MonitoredProcesses(int64_t potential, uint32_t actprocs);

// INSTANCES objtype of a process's element type: client (3) 1, business
// element (1) 2, bridge (2) 3, any other 99.
int32_t zeb_ObjectType(uint32_t elementType);

// INSTANCES perfcoll of a registration's performance type: 1 when its bits
// 0xC0 are 0x40, 2 when they are 0x80, else 0 (also for 0xC0).
int32_t zeb_PerformanceCollection(uint32_t perfType);

// INSTANCES alertlevel from the five counters of a process's alert list
// (first the alerts whose format word has bit 0x2, then severities 0 to 3):
// i + 1 for the last counter i that is not 0, 0 when all are 0.
int32_t zeb_AlertLevel(std::span<const uint32_t, 5> counters);

// ALERTS entrysev: the alert's severity plus 1; 0 when its format word has
// bit 0x2.
int32_t zeb_AlertEntrySeverity(uint32_t severity, uint32_t format);

// A count or a scaled statistic as an integer column holds it: clamped to
// 0 .. INT32_MAX, so that a large value never reads as negative.
int32_t zeb_ColumnValue(uint64_t value);

// The size columns of one kind of message in one interval (MSGSIZE and
// APMSGSZ): the average (total x 100 / count, truncated), minimum x 100 and
// maximum x 100, computed in 64 bits and clamped to 0 .. INT32_MAX; all three
// 0 when the count is 0.
struct zeb_SizeColumns {
  int32_t average;
  int32_t minimum;
  int32_t maximum;
};
zeb_SizeColumns zeb_SizeStatistics(uint64_t count, uint64_t total, uint32_t minimum,
                                   uint32_t maximum);

#endif  // ZEB_TABLES_ZEB_ROW_RULES_H_
