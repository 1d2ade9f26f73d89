// The operator log's count of losses, at most one line per kind and source
// a minute.
#include "foundation/base/zeb_loss_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <sstream>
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

// One line of the operator log.
struct LossLine {
  unsigned long code = 0;
  std::string codeName;
  std::string source;
  uint64_t count = 0;
  std::string what;
  std::string file;
  unsigned long line = 0;
};

void WriteLine(const LossLine& line) {
  const std::string detail =
      line.codeName + " " + line.source + ": " + std::to_string(line.count) + " " + line.what;
  zebError(nullptr, 10000 + line.code, 100, static_cast<unsigned long>(line.count), 0,
           ZEB_SEVERITY_ERROR, line.line, "zebLost", ZEB_VERSION, line.file.c_str(),
           detail.c_str());
}

// The file of kept sums: a header "zeb-loss-sums <bytes> <hash>", then one
// line of tab-separated fields per sum, of that many bytes and that hash,
// so that a file cut or mixed by a write that a kill broke is known.
constexpr char kKeptMagic[] = "zeb-loss-sums";

uint64_t Hash(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// A field without the separators of the file.
std::string Field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n') c = ' ';
  return text;
}

std::string KeptText(const Sums& sums) {
  std::string body;
  sums.ForEachUnreported([&](const ZebLossKind* kind, const std::string& source, uint64_t count,
                             const ZebSourcePlace& note) {
    body += std::to_string(kind->code) + '\t' + Field(kind->codeName) + '\t' + Field(source) +
            '\t' + std::to_string(count) + '\t' + Field(kind->what) + '\t' + Field(note.file) +
            '\t' + std::to_string(note.line) + '\n';
  });
  if (body.empty()) return body;
  return std::string(kKeptMagic) + " " + std::to_string(body.size()) + " " +
         std::to_string(Hash(body)) + "\n" + body;
}

// A whole decimal field.
template <typename Number>
bool ParseNumber(const std::string& text, Number* value) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end;
}

// The sums that the file at path keeps; none when it holds no sound set.
std::vector<LossLine> ReadKept(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while (text.size() < (1u << 20) && (got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(fd);
  std::istringstream in(text);
  std::string magic;
  size_t bytes = 0;
  uint64_t hash = 0;
  if (!(in >> magic >> bytes >> hash) || magic != kKeptMagic || in.get() != '\n' ||
      bytes > text.size())
    return {};
  std::string body(bytes, '\0');
  if (!in.read(body.data(), static_cast<std::streamsize>(bytes)) || Hash(body) != hash) return {};
  std::vector<LossLine> lines;
  std::istringstream rows(body);
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> fields;
    std::istringstream columns(row);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    LossLine line;
    if (fields.size() != 7 || !ParseNumber(fields[0], &line.code) ||
        !ParseNumber(fields[3], &line.count) || !ParseNumber(fields[6], &line.line))
      continue;
    line.codeName = fields[1];
    line.source = fields[2];
    line.what = fields[4];
    line.file = fields[5];
    lines.push_back(line);
  }
  return lines;
}

class LossBook {
 public:
  void Lost(ZebSourcePlace where, const ZebLossKind& kind, const std::string& source,
            uint64_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Sums::Due> due;
    sums_.Add(&kind, source, count, where, clock_(), due);
    LogThenKeep(LinesOf(due));
  }

  void Flush(bool final) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Sums::Due> due;
    sums_.Flush(final, clock_(), due);
    LogThenKeep(LinesOf(due));
    if (final && kept_ >= 0) {
      unlink(keptPath_.c_str());
      close(kept_);
      kept_ = -1;
    }
  }

  // The sums left at path are logged as the agent that left them counted
  // them, then the file holds this book's.
  void KeepIn(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (kept_ >= 0) close(kept_);
    keptPath_ = path;
    const std::vector<LossLine> left = ReadKept(path);
    kept_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    keptBytes_ = 1;  // whatever the file holds is replaced
    LogThenKeep(left);
  }

  void SetClock(ZebLossClock clock) {
    std::lock_guard<std::mutex> hold(mutex_);
    clock_ = clock != nullptr ? clock : SteadySeconds;
  }

 private:
  static std::vector<LossLine> LinesOf(const std::vector<Sums::Due>& due) {
    std::vector<LossLine> lines;
    for (const Sums::Due& line : due)
      lines.push_back({static_cast<unsigned long>(line.kind->code), line.kind->codeName,
                       line.source, line.count, line.kind->what, line.note.file, line.note.line});
    return lines;
  }

  // Logs lines, then writes the file of kept sums anew without them: an end
  // between the two logs any of them twice rather than never, which the
  // trace shows (lines to log after the last "Losses logged"). The lock
  // keeps another thread's write of the file from dropping them before they
  // are logged. The caller holds the lock.
  void LogThenKeep(const std::vector<LossLine>& lines) {
    for (const LossLine& line : lines) {
      ZEB_FLOW("Loss to log = %llu records", static_cast<unsigned long long>(line.count));
      WriteLine(line);
    }
    Keep();
    if (!lines.empty()) ZEB_FLOW("Losses logged");
  }

  // Writes the sums not yet logged over the file's start, in one write, and
  // cuts off what an earlier, longer set left behind them. The caller holds
  // the lock.
  void Keep() {
    if (kept_ < 0) return;
    const std::string text = KeptText(sums_);
    if (!text.empty() && pwrite(kept_, text.data(), text.size(), 0) < 0) return;
    if (text.size() < keptBytes_ && ftruncate(kept_, static_cast<off_t>(text.size())) != 0) return;
    keptBytes_ = text.size();
  }

  std::mutex mutex_;
  Sums sums_{ZEB_LOSS_REPORT_SECONDS, "other sources"};
  ZebLossClock clock_ = SteadySeconds;
  int kept_ = -1;          // the file of kept sums, or -1
  std::string keptPath_;
  size_t keptBytes_ = 0;   // bytes of the file that hold sums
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

void zebSetLossClock(ZebLossClock clock) { Book().SetClock(clock); }
