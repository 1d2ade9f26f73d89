// The operator log's count of losses, at most one line per kind and source
// a minute.
#include "foundation/base/zeb_loss_log.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/base/zeb_loss_sums.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.losses")

namespace {

uint64_t SteadySeconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The sums of every kind and source, each line noting the place of its last
// loss.
using Sums = ZebLossSums<const ZebLossKind*, ZebSourcePlace>;

class LossBook {
 public:
  void Lost(ZebSourcePlace where, const ZebLossKind& kind, const std::string& source,
            uint64_t count) {
    std::vector<Sums::Due> lines;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      sums_.Add(&kind, source, count, where, clock_(), lines);
    }
    Write(lines);
  }

  void Flush(bool final) {
    std::vector<Sums::Due> lines;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      sums_.Flush(final, clock_(), lines);
    }
    Write(lines);
  }

  void SetClock(ZebLossClock clock) {
    std::lock_guard<std::mutex> hold(mutex_);
    clock_ = clock != nullptr ? clock : SteadySeconds;
  }

 private:
  // Written after the book's lock is released.
  static void Write(const std::vector<Sums::Due>& lines) {
    for (const Sums::Due& line : lines) {
      const std::string detail = std::string(line.kind->codeName) + " " + line.source + ": " +
                                 std::to_string(line.count) + " " + line.kind->what;
      zebError(nullptr, 10000 + static_cast<unsigned long>(line.kind->code), 100,
               static_cast<unsigned long>(line.count), 0, ZEB_SEVERITY_ERROR, line.note.line,
               "zebLost", ZEB_VERSION, line.note.file, detail.c_str());
    }
  }

  std::mutex mutex_;
  Sums sums_{ZEB_LOSS_REPORT_SECONDS, "other sources"};
  ZebLossClock clock_ = SteadySeconds;
};

// Never destroyed: any thread may count a loss while the process ends.
LossBook& Book() {
  static LossBook* book = new LossBook;
  return *book;
}

}  // namespace

void zebLost(ZebSourcePlace where, const ZebLossKind& kind, const std::string& source,
             uint64_t count) {
  if (count == 0) return;
  ZEB_FLOW("%s %s: %llu %s", kind.codeName, source.c_str(), static_cast<unsigned long long>(count),
           kind.what);
  Book().Lost(where, kind, source, count);
}

void zebFlushLosses(bool final) { Book().Flush(final); }

void zebSetLossClock(ZebLossClock clock) { Book().SetClock(clock); }
