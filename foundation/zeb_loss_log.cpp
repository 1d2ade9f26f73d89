// The operator log's count of losses, at most one line per kind and source
// a minute.
#include "foundation/zeb_loss_log.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.losses")

namespace {

// Sources followed at once; losses of further ones are counted under one
// name, so that a flood of distinct sources cannot grow the book.
constexpr size_t kMostSources = 1024;
constexpr char kOtherSources[] = "other sources";

uint64_t SteadySeconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// One line to write: written after the book's lock is released.
struct Line {
  const ZebLossKind* kind;
  std::string source;
  uint64_t count;
  ZebSourcePlace where;
};

class LossBook {
 public:
  void Lost(ZebSourcePlace where, const ZebLossKind& kind, const std::string& source,
            uint64_t count) {
    std::vector<Line> lines;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      Key key{&kind, source};
      if (entries_.size() >= kMostSources && entries_.count(key) == 0) key.second = kOtherSources;
      auto [it, made] = entries_.try_emplace(key);
      Entry& entry = it->second;
      entry.unreported += count;
      entry.where = where;
      const uint64_t now = Now();
      if (made || now - entry.reported >= ZEB_LOSS_REPORT_SECONDS)
        Take(it->first, entry, now, lines);
    }
    Write(lines);
  }

  void Flush(bool final) {
    std::vector<Line> lines;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const uint64_t now = Now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        const bool minutePassed = now - entry.reported >= ZEB_LOSS_REPORT_SECONDS;
        if (entry.unreported == 0 && minutePassed) {
          it = entries_.erase(it);
          continue;
        }
        if (entry.unreported != 0 && (final || minutePassed)) Take(it->first, entry, now, lines);
        ++it;
      }
    }
    Write(lines);
  }

  void SetClock(ZebLossClock clock) {
    std::lock_guard<std::mutex> hold(mutex_);
    clock_ = clock != nullptr ? clock : SteadySeconds;
  }

 private:
  using Key = std::pair<const ZebLossKind*, std::string>;
  struct Entry {
    uint64_t reported = 0;  // when its last line was written
    uint64_t unreported = 0;
    ZebSourcePlace where{"", 0};
  };

  uint64_t Now() const { return clock_(); }

  // Caller holds the lock.
  static void Take(const Key& key, Entry& entry, uint64_t now, std::vector<Line>& lines) {
    lines.push_back({key.first, key.second, entry.unreported, entry.where});
    entry.unreported = 0;
    entry.reported = now;
  }

  static void Write(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      const std::string detail = std::string(line.kind->codeName) + " " + line.source + ": " +
                                 std::to_string(line.count) + " " + line.kind->what;
      zebError(nullptr, 10000 + static_cast<unsigned long>(line.kind->code), 100,
               static_cast<unsigned long>(line.count), 0, ZEB_SEVERITY_ERROR, line.where.line,
               "zebLost", ZEB_VERSION, line.where.file, detail.c_str());
    }
  }

  std::mutex mutex_;
  std::map<Key, Entry> entries_;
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
