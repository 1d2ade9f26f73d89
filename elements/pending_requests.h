// The requests of an element waiting for their responses: each request
// record's theme id with the times of its first and last events, in
// ascending order of theme id (bytes compared), requests of one theme id in
// arrival order. A response pairs with the first request of its theme id
// and takes the service time from that request's last event; the request
// leaves only when another of the same theme id follows it, so that further
// responses pair with it too. Requests whose first event grows too old
// leave at the next request, and the list keeps at most 1000: past that the
// earliest first event goes (of equal ones, the one nearest the head).
//
// A second ordering by first-event time makes ageing and the cap cost a
// look at the oldest entries instead of a walk over the list. Guarded by
// the element's item lock.
#ifndef ZEB_ELEMENTS_PENDING_REQUESTS_H_
#define ZEB_ELEMENTS_PENDING_REQUESTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_types.h"

using ThemeId = std::array<unsigned char, WYD_THEME_ID_SIZE>;

// What pairing a response found.
enum class Pairing { kNotFound, kMatched, kBadTime };

class PendingRequests {
 public:
  static constexpr size_t kMostPending = 1000;

  PendingRequests() = default;
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;

  // Drops the requests whose first event lies more than limit whole seconds
  // before now; a first event later than now counts as new.
  void Age(const WYDTIMESTAMP& now, uint64_t limitSeconds);
  // Adds a request behind those of equal theme id, then drops the earliest
  // when more than kMostPending wait.
  void Add(const unsigned char* themeId, const WYDTIMESTAMP& first, const WYDTIMESTAMP& last);
  // Pairs a response of theme id stamped at responseTime: kMatched with
  // the service time (response time - request's last event time), or
  // kBadTime when the request is later than the response, or kNotFound.
  Pairing Pair(const unsigned char* themeId, const WYDTIMESTAMP& responseTime,
               WYDTIMESTAMP* serviceTime);

  size_t Size() const { return byTheme_.size(); }
  // The theme ids in list order.
  std::vector<ThemeId> ThemeIds() const;
  // Drops every request.
  void Clear();
  void Print() const;

 private:
  struct Entry {
    ThemeId themeId;
    uint64_t arrival;  // orders the requests of one theme id
    WYDTIMESTAMP first;
    WYDTIMESTAMP last;
  };
  struct ByTheme {
    bool operator()(const Entry& a, const Entry& b) const;
  };
  struct ByAge {
    bool operator()(const Entry* a, const Entry* b) const;
  };
  using ThemeOrder = std::set<Entry, ByTheme>;

  void Erase(ThemeOrder::iterator at);

  ThemeOrder byTheme_;
  std::set<const Entry*, ByAge> byAge_;
  uint64_t arrivals_ = 0;
};

#endif  // ZEB_ELEMENTS_PENDING_REQUESTS_H_
