// The operator log's report of lost in-flight payloads.
#include "inflight/http_losses.h"

#include <cstdio>

#include "foundation/base/zeb_log.h"

namespace {

// Turns counts of lost payloads into operator log lines. Lost and Flush read the clock in
// milliseconds, leave the adding up and the choice of due lines to sums_, and pass those lines to
// Report, which formats and logs them.
constexpr uint64_t kReportMilliseconds = 60000;  // at most one line a minute per kind and destination
constexpr size_t kLongestDestination = 132;      // of an address list

const char* Why(HttpLoss kind) {
  switch (kind) {
    case HttpLoss::kQueueFull: return "its queue was full";
    case HttpLoss::kAged: return "not delivered within 600 seconds";
    case HttpLoss::kGaveWay: return "its place went to a new destination";
    case HttpLoss::kNoRoom: return "no place for a new destination";
    case HttpLoss::kMalformed: return "the destination is no address list";
    case HttpLoss::kStopped: return "the in-flight exchange stopped";
    case HttpLoss::kRefused: return "its destination refused it (HTTP 4xx)";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks enum switches can point out a kind that lacks a text.
  return "";
}

}  // namespace

std::string ShownDestination(const std::string& destination) {
  std::string shown = destination.substr(0, kLongestDestination);
  // Without the cast, bytes from 0x80 up would be negative where char is signed, compare below
  // 0x20 and turn into '?'.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

HttpLossReport::HttpLossReport(HttpClock clock)
    : clock_(clock), sums_(kReportMilliseconds, "other destinations") {}

void HttpLossReport::Lost(HttpLoss kind, const std::string& destination, uint64_t payloads,
                          const char* detail) {
  if (payloads == 0) return;
  std::vector<Sums::Due> lines;
  sums_.Add(kind, destination, payloads, detail, Now(), lines);
  Report(lines);
}

void HttpLossReport::Flush(bool final) {
  std::vector<Sums::Due> lines;
  sums_.Flush(final, Now(), lines);
  Report(lines);
}

uint64_t HttpLossReport::Now() const {
  WYDTIMESTAMP now;
  clock_(&now);
  // Widened to 64 bits before the multiplication, so that the product cannot wrap in a narrower
  // type; 5 seconds and 250 milliseconds give 5250.
  return uint64_t{now.seconds} * 1000 + now.milliseconds;
}

void HttpLossReport::Report(const std::vector<Sums::Due>& lines) {
  for (const Sums::Due& line : lines) {
    char text[ZEB_LOG_TEXT_MAX + 1];
    snprintf(text, sizeof text, "%llu in-flight payloads for %s lost: %s%s%s",
             static_cast<unsigned long long>(line.count), ShownDestination(line.source).c_str(), Why(line.kind),
             line.note != nullptr ? ": " : "", line.note != nullptr ? line.note : "");
    zebLog(1, text, "zebapipe");
  }
}
