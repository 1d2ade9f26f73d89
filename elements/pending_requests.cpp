// The pending requests of an element and the pairing of responses.
#include "elements/pending_requests.h"

#include <cstring>
#include <iterator>

#include "foundation/zeb_theme.h"
#include "foundation/zeb_time.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.elements.pending")

namespace {

int CompareIds(const ThemeId& a, const ThemeId& b) { return memcmp(a.data(), b.data(), a.size()); }

ThemeId IdOf(const unsigned char* themeId) {
  ThemeId id;
  memcpy(id.data(), themeId, id.size());
  return id;
}

}  // namespace

bool PendingRequests::ByTheme::operator()(const Entry& a, const Entry& b) const {
  const int order = CompareIds(a.themeId, b.themeId);
  return order != 0 ? order < 0 : a.arrival < b.arrival;
}

// Earliest first event first; of equal ones, the one nearer the head.
bool PendingRequests::ByAge::operator()(const Entry* a, const Entry* b) const {
  const int order = TimeCompare(&a->first, &b->first);
  return order != 0 ? order < 0 : ByTheme()(*a, *b);
}

void PendingRequests::Erase(ThemeOrder::iterator at) {
  byAge_.erase(&*at);
  byTheme_.erase(at);
}

void PendingRequests::Age(const WYDTIMESTAMP& now, uint64_t limitSeconds) {
  ZEB_FLOW("Removing old data on list");
  while (!byAge_.empty()) {
    const Entry* oldest = *byAge_.begin();
    if (TimeCompare(&oldest->first, &now) > 0) break;
    if (TimeDiffSec(&now, &oldest->first) <= limitSeconds) break;
    Erase(byTheme_.find(*oldest));
  }
}

void PendingRequests::Add(const unsigned char* themeId, const WYDTIMESTAMP& first,
                          const WYDTIMESTAMP& last) {
  const Entry entry = {IdOf(themeId), arrivals_++, first, last};
  if (byTheme_.size() >= kMostPending) {
    // The list is full: the earliest of the list and the new request goes.
    // The new one takes the nodes of a request that goes, so that a full
    // list allocates nothing.
    ZEB_FLOW("Removing oldest on list");
    const Entry* oldest = *byAge_.begin();
    if (ByAge()(&entry, oldest)) return;
    auto ageNode = byAge_.extract(byAge_.begin());
    auto themeNode = byTheme_.extract(byTheme_.find(*oldest));
    themeNode.value() = entry;
    const auto at = byTheme_.insert(std::move(themeNode)).position;
    ageNode.value() = &*at;
    byAge_.insert(std::move(ageNode));
    return;
  }
  const auto at = byTheme_.insert(entry).first;
  ZEB_FLOW("%s", std::next(at) == byTheme_.end() ? "Appending request on list"
                                                 : "Inserting request in list");
  byAge_.insert(&*at);
}

Pairing PendingRequests::Pair(const unsigned char* themeId, const WYDTIMESTAMP& responseTime,
                              WYDTIMESTAMP* serviceTime) {
  ZEB_FLOW("Correlating response with request");
  TimeZero(serviceTime);
  const ThemeId id = IdOf(themeId);
  auto at = byTheme_.lower_bound({id, 0, {0, 0}, {0, 0}});
  if (at == byTheme_.end() || CompareIds(at->themeId, id) != 0) {
    ZEB_FLOW("Matching request not found");
    return Pairing::kNotFound;
  }
  Pairing pairing = Pairing::kBadTime;
  if (TimeCompare(&at->last, &responseTime) <= 0) {
    ZEB_FLOW("Matching request found");
    *serviceTime = TimeDiff(&responseTime, &at->last);
    pairing = Pairing::kMatched;
  } else {
    ZEB_FLOW("Matching request has bad date/time");
  }
  const auto next = std::next(at);
  if (next != byTheme_.end() && CompareIds(next->themeId, id) == 0) {
    ZEB_FLOW("Removing request from list");
    Erase(at);
  }
  return pairing;
}

std::vector<ThemeId> PendingRequests::ThemeIds() const {
  std::vector<ThemeId> ids;
  ids.reserve(byTheme_.size());
  for (const Entry& entry : byTheme_) ids.push_back(entry.themeId);
  return ids;
}

void PendingRequests::Clear() {
  byAge_.clear();
  byTheme_.clear();
}

void PendingRequests::Print() const {
  ZEB_FLOW("Performance list: %zu pending requests", byTheme_.size());
  for (const Entry& entry : byTheme_) {
    PrintThemeId(entry.themeId.data());
    TimePrint("First event: %s", &entry.first);
  }
}
