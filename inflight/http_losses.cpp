// The operator log's report of lost in-flight payloads.
#include "inflight/http_losses.h"

#include <cstdio>

#include "elements/element_clock.h"
#include "foundation/zeb_log.h"

namespace {

constexpr uint32_t kReportSeconds = 60;  // at most one line a minute per kind and destination
// Destinations followed at once; losses of further ones are reported under
// one name, so that a flood of distinct destinations cannot grow the report.
constexpr size_t kMostSources = 1024;
constexpr char kOtherDestinations[] = "other destinations";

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

void HttpLossReport::Lost(HttpLoss kind, const std::string& destination, uint64_t payloads) {
  if (payloads == 0) return;
  Key key{kind, destination};
  if (sources_.size() >= kMostSources && sources_.count(key) == 0) key.second = kOtherDestinations;
  auto [it, made] = sources_.try_emplace(key);
  Source& source = it->second;
  source.unreported += payloads;
  WYDTIMESTAMP now;
  clock_(&now);
  if (made || ElapsedSeconds(now, source.reported) >= kReportSeconds) {
    Report(key, source.unreported);
    source.unreported = 0;
    source.reported = now;
  }
}

void HttpLossReport::Flush() {
  WYDTIMESTAMP now;
  clock_(&now);
  for (auto it = sources_.begin(); it != sources_.end();) {
    Source& source = it->second;
    if (ElapsedSeconds(now, source.reported) < kReportSeconds) {
      ++it;
      continue;
    }
    if (source.unreported == 0) {
      it = sources_.erase(it);
      continue;
    }
    Report(it->first, source.unreported);
    source.unreported = 0;
    source.reported = now;
    ++it;
  }
}

void HttpLossReport::Report(const Key& key, uint64_t payloads) {
  char text[ZEB_LOG_TEXT_MAX + 1];
  snprintf(text, sizeof text, "%llu in-flight payloads for %.132s lost: %s",
           static_cast<unsigned long long>(payloads), key.second.c_str(), Why(key.first));
  zebLog(1, text, "zebapipe");
}
