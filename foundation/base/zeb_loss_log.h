// The operator log's count of what an agent loses: records dropped as
// malformed, records that a process's data queue could not take, records
// lost with the queue of an ended agent. Each line names the kind of loss,
// who lost (the process, with its element) and how many. The first loss of a
// kind from a source is logged at once; those that follow within a minute of
// that line are summed and logged together once the minute has passed (at
// the next loss of that kind and source, or at the next flush), so that a
// flood makes at most one line per kind and source a minute.
#ifndef ZEB_FOUNDATION_BASE_ZEB_LOSS_LOG_H_
#define ZEB_FOUNDATION_BASE_ZEB_LOSS_LOG_H_

#include <cstdint>
#include <string>

#include "foundation/base/zeb_error.h"

// One kind of loss. A line is an error report of code whose reason is the
// count and whose detail reads "<codeName> <source>: <count> <what>".
struct ZebLossKind {
  ZebReason code;
  const char* codeName;
  const char* what;  // e.g. "performance records dropped: no complete event"
};

// Seconds of a clock that never goes back.
using ZebLossClock = uint64_t (*)();

// Seconds between two lines of one kind and source.
inline constexpr uint64_t ZEB_LOSS_REPORT_SECONDS = 60;

// Counts count losses of kind from source (for a process "<element> process
// <pid>"), met at the caller's place where.
void zebLost(ZebSourcePlace where, const ZebLossKind& kind, const std::string& source,
             uint64_t count);

// Logs the sums whose minute has passed, or every sum when final (the
// agent's end), and forgets the sources that lost nothing in their last
// minute. The agent calls it at every activity pass.
void zebFlushLosses(bool final);

// Keeps the sums not yet logged in the file at path from now on, so that
// an agent that ends without logging them (killed) leaves them to the next
// one: the sums that the file holds are logged first, as they were counted.
// A loss is counted in memory; the file is written anew when lines are
// logged, at every flush and at zebKeepLosses. Where it cannot be (a full
// disk, a name that is no file of this user), the agent says once why and
// logs the sums at once instead of keeping them. A final flush removes the
// file.
void zebKeepLossSums(const std::string& path);

// Writes the file of kept sums now when losses counted since its last write
// are only in memory: for a caller whose losses must outlive a kill of the
// agent from here on (a writer's loss report, before it counts as handed
// over).
void zebKeepLosses();

// The clock of the minute (null: the steady clock). Tests set their own.
void zebSetLossClock(ZebLossClock clock);

#endif  // ZEB_FOUNDATION_BASE_ZEB_LOSS_LOG_H_
