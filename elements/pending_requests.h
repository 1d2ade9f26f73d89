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
// The list order is kept implicitly. A hash index by theme id leads to the
// requests of one theme id, chained in arrival order, so pairing costs one
// lookup; a heap ordered by first event (ties in list order) makes ageing
// and the cap a look at the oldest entry. Entries live in a pool that
// grows to the cap and is then reused, so a record allocates nothing once
// the list has been full. Guarded by the element's item lock.
#ifndef ZEB_ELEMENTS_PENDING_REQUESTS_H_
#define ZEB_ELEMENTS_PENDING_REQUESTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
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

  size_t Size() const { return byAge_.size(); }
  // The most slots a lookup in the theme-id index walks: 1 when no theme id
  // lies away from its home slot, 0 when the index is empty.
  size_t LongestProbe() const;
  // The theme ids in list order.
  std::vector<ThemeId> ThemeIds() const;
  // Drops every request.
  void Clear();
  void Print() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Entry {
    ThemeId themeId;
    uint32_t hash;        // of the theme id
    uint32_t heapAt;      // position in byAge_
    uint32_t older;       // neighbours of the same theme id, kNone at the ends
    uint32_t newer;
    uint64_t arrival;     // orders the requests of one theme id
    WYDTIMESTAMP first;
    WYDTIMESTAMP last;
  };
  // One theme id in the index: its first and last requests.
  struct Slot {
    uint32_t head = kNone;  // kNone: a free slot
    uint32_t tail = kNone;
    uint32_t hash = 0;
  };
  // A heap place: the entry's first-event time as one ordered number.
  struct AgeKey {
    uint64_t first;
    uint32_t entry;
  };

  // Whether a request (first-event key, theme id, arrival) comes before an
  // entry: earlier first event, or of an equal one nearer the head.
  bool Before(uint64_t first, const ThemeId& themeId, uint64_t arrival, const AgeKey& b) const;
  bool Before(const AgeKey& a, const AgeKey& b) const;
  void SiftUp(size_t at);
  void SiftDown(size_t at);
  void Place(size_t at, const AgeKey& key);

  // The slot of theme id, or the free slot where it would go.
  size_t FindSlot(const ThemeId& themeId, uint32_t hash) const;
  void GrowIndex();
  void EraseSlot(size_t at);

  void Insert(const ThemeId& themeId, uint32_t hash, const WYDTIMESTAMP& first,
              const WYDTIMESTAMP& last, uint64_t arrival);
  void Remove(uint32_t entry);
  // The live entries in list order.
  std::vector<uint32_t> ListOrder() const;
  // Whether an entry's theme id is greater than themeId (the trace of an
  // insertion tells whether it appends).
  bool HasGreater(const ThemeId& themeId) const;

  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;  // entries not in use
  std::vector<Slot> slots_;     // open addressing, linear probing
  size_t themes_ = 0;           // slots in use
  std::vector<AgeKey> byAge_;   // binary heap, earliest on top
  uint64_t arrivals_ = 0;
};

#endif  // ZEB_ELEMENTS_PENDING_REQUESTS_H_
