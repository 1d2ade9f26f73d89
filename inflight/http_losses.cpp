// The operator log's report of lost in-flight payloads.
#include "inflight/http_losses.h"

#include <cstdio>

#include "foundation/zeb_log.h"

namespace {

constexpr uint64_t kReportMilliseconds = 60000;  // at most one line a minute per kind and destination

const char* Why(HttpLoss kind) {
  switch (kind) {
    case HttpLoss::kQueueFull: return "its queue was full";
    case HttpLoss::kAged: return "not delivered within 600 seconds";
    case HttpLoss::kGaveWay: return "its place went to a new destination";
    case HttpLoss::kNoRoom: return "no place for a new destination";
  }
  return "";
}

}  // namespace

HttpLossReport::HttpLossReport(HttpClock clock)
    : clock_(clock), sums_(kReportMilliseconds, "other destinations") {}

void HttpLossReport::Lost(HttpLoss kind, const std::string& destination, uint64_t payloads) {
  if (payloads == 0) return;
  std::vector<Sums::Due> lines;
  sums_.Add(kind, destination, payloads, {}, Now(), lines);
  Report(lines);
}

void HttpLossReport::Flush() {
  std::vector<Sums::Due> lines;
  sums_.Flush(false, Now(), lines);
  Report(lines);
}

uint64_t HttpLossReport::Now() const {
  WYDTIMESTAMP now;
  clock_(&now);
  return uint64_t{now.seconds} * 1000 + now.milliseconds;
}

void HttpLossReport::Report(const std::vector<Sums::Due>& lines) {
  for (const Sums::Due& line : lines) {
    char text[ZEB_LOG_TEXT_MAX + 1];
    snprintf(text, sizeof text, "%llu in-flight payloads for %.132s lost: %s",
             static_cast<unsigned long long>(line.count), line.source.c_str(), Why(line.kind));
    zebLog(1, text, "zebapipe");
  }
}
