// The operator log's count of losses, at most one line per kind and source
// a minute.
#include "foundation/base/zeb_loss_log.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/base/zeb_loss_file.h"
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

void WriteLine(const ZebKeptLoss& line) {
  const std::string detail =
      line.codeName + " " + line.source + ": " + std::to_string(line.count) + " " + line.what;
  zebError(nullptr, 10000 + line.code, 100, static_cast<unsigned long>(line.count), 0,
           ZEB_SEVERITY_ERROR, line.line, "zebLost", ZEB_VERSION, line.file.c_str(),
           detail.c_str());
}

ZebKeptLoss LineOf(const ZebLossKind* kind, const std::string& source, uint64_t count,
                   const ZebSourcePlace& note) {
  return {static_cast<unsigned long>(kind->code), kind->codeName, source, count, kind->what,
          note.file, note.line};
}

std::vector<ZebKeptLoss> LinesOf(const std::vector<Sums::Due>& due) {
  std::vector<ZebKeptLoss> lines;
  for (const Sums::Due& line : due)
    lines.push_back(LineOf(line.kind, line.source, line.count, line.note));
  return lines;
}

std::vector<ZebKeptLoss> Unreported(const Sums& sums) {
  std::vector<ZebKeptLoss> lines;
  sums.ForEachUnreported([&](const ZebLossKind* kind, const std::string& source, uint64_t count,
                             const ZebSourcePlace& note) {
    lines.push_back(LineOf(kind, source, count, note));
  });
  return lines;
}

// Counts losses in memory, under its lock, and keeps the sums not yet
// logged in its file when lines are logged, at a flush and when asked:
// never at each loss, which the reader thread and the dispatch count.
class LossBook {
 public:
  void Lost(ZebSourcePlace where, const ZebLossKind& kind, const std::string& source,
            uint64_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Sums::Due> due;
    sums_.Add(&kind, source, count, where, clock_(), due);
    if (due.empty()) {
      unkept_ = true;
      return;
    }
    LogThenKeep(LinesOf(due));
  }

  void Flush(bool final) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Sums::Due> due;
    sums_.Flush(final, clock_(), due);
    if (!due.empty() || unkept_) LogThenKeep(LinesOf(due));
    if (final) {
      file_.Remove();
      keeping_ = false;
    }
  }

  void KeepNow() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unkept_) LogThenKeep({});
  }

  // The sums left at path are logged as the agent that left them counted
  // them, then the file holds this book's.
  void KeepIn(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    keeping_ = true;
    said_ = false;
    refusal_ = file_.Open(path);
    if (!refusal_.empty()) {
      refusal_ += ": the sums of losses are not kept but logged at once; free the name for a "
                  "file of this agent's user (remove or move aside what is there) for the next "
                  "agent to keep them";
      SayOnce(ZEB_HERE, ZEBRC_FAILED_FILE_OPEN, "ZEBRC_FAILED_FILE_OPEN", refusal_);
    }
    LogThenKeep(file_.IsOpen() ? file_.Read().sums : std::vector<ZebKeptLoss>{});
  }

  void SetClock(ZebLossClock clock) {
    std::lock_guard<std::mutex> hold(mutex_);
    clock_ = clock != nullptr ? clock : SteadySeconds;
  }

 private:
  // Logs lines, then writes the file of kept sums anew without them: an end
  // between the two logs any of them twice rather than never, which the
  // trace shows (lines to log after the last "Losses logged"). The lock
  // keeps another thread's write of the file from dropping them before they
  // are logged. The caller holds the lock.
  void LogThenKeep(const std::vector<ZebKeptLoss>& lines) {
    Log(lines);
    Keep();
    if (!lines.empty()) ZEB_FLOW("Losses logged");
  }

  static void Log(const std::vector<ZebKeptLoss>& lines) {
    for (const ZebKeptLoss& line : lines) {
      ZEB_FLOW("Loss to log = %llu records", static_cast<unsigned long long>(line.count));
      WriteLine(line);
    }
  }

  // Writes the sums not yet logged into the file. Where they cannot be
  // kept, every one is logged at once, and then the file drops what it
  // held, which an earlier write kept and the lines now count. The caller
  // holds the lock.
  void Keep() {
    if (!keeping_) return;
    unkept_ = false;
    const std::string failed = file_.IsOpen() ? file_.Write(Unreported(sums_)) : refusal_;
    if (failed.empty()) return;
    SayOnce(ZEB_HERE, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE",
            failed + ": the sums of losses cannot be kept; each is logged at once until the file "
                     "takes them again: free room on its file system or raise the agent's "
                     "file-size limit");
    std::vector<Sums::Due> due;
    sums_.Flush(true, clock_(), due);
    Log(LinesOf(due));
    if (file_.IsOpen()) {
      const std::string left = file_.Clear();
      if (!left.empty()) SayOnce(ZEB_HERE, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE", left);
    }
    if (!due.empty()) ZEB_FLOW("Losses logged");
  }

  // Logs why the sums cannot be kept, once from the start: a disk that
  // fills and frees again makes no line at each turn.
  void SayOnce(ZebSourcePlace where, ZebReason code, const char* codeName,
               const std::string& why) {
    if (said_) return;
    said_ = true;
    const std::string detail = std::string(codeName) + " " + why;
    zebError(nullptr, 10000 + static_cast<unsigned long>(code), 100, 0, 0, ZEB_SEVERITY_ERROR,
             where.line, "zebKeepLossSums", ZEB_VERSION, where.file, detail.c_str());
  }

  std::mutex mutex_;
  Sums sums_{ZEB_LOSS_REPORT_SECONDS, "other sources"};
  ZebLossClock clock_ = SteadySeconds;
  bool keeping_ = false;  // from zebKeepLossSums to the final flush
  bool unkept_ = false;   // losses counted since the file was last written
  ZebKeptSumsFile file_;
  std::string refusal_;   // why the file was not opened
  bool said_ = false;     // why the sums could not be kept has been logged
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

void zebKeepLossSums(const std::string& path) { Book().KeepIn(path); }

void zebKeepLosses() { Book().KeepNow(); }

void zebSetLossClock(ZebLossClock clock) { Book().SetClock(clock); }
