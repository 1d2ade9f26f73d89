// The pending requests of an element and the pairing of responses.
#include "elements/pending_requests.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

// Stores requests until responses are paired with them, oldest request of a theme first. Each
// request is one entry in a pool, reached in two ways: a hash index leads to the chain of its
// theme's requests in order of arrival, and a binary heap puts the request with the earliest first
// time on top for ageing and overflow. Both hold entry numbers rather than pointers, so the pool
// can grow. Insert and Remove have to change chain, index and heap together.
ZEB_TRACE_UNIT("ZEB.elements.pending")

namespace {

// HashOf copies whole words, so with another size its last copy would read past the id.
static_assert(WYD_THEME_ID_SIZE % 8 == 0, "theme ids hash in 8-byte words");

// Unsigned byte order; it settles ties in the heap and sorts ListOrder.
int CompareIds(const ThemeId& a, const ThemeId& b) { return memcmp(a.data(), b.data(), a.size()); }

ThemeId IdOf(const unsigned char* themeId) {
  ThemeId id;
  memcpy(id.data(), themeId, id.size());
  return id;
}

// A full 64-bit finaliser (splitmix64's): every input bit reaches every
// output bit, so ids that differ in any byte, in either byte order, spread
// over the index's low bits.
uint64_t Mix(uint64_t h) {
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
  return h ^ (h >> 31);
}

// Keeps the low 32 bits only, so different ids may share a hash; FindSlot therefore compares the
// ids as well.
uint32_t HashOf(const ThemeId& id) {
  uint64_t h = 0x9E3779B97F4A7C15u;
  for (size_t at = 0; at < id.size(); at += 8) {
    uint64_t word;
    memcpy(&word, id.data() + at, 8);
    h = Mix(h ^ word);
  }
  return static_cast<uint32_t>(h);
}

// A time as one number that orders as TimeCompare does.
uint64_t KeyOf(const WYDTIMESTAMP& t) { return uint64_t{t.seconds} << 32 | t.milliseconds; }

// Undoes KeyOf: seconds from the high half, milliseconds from the low half.
WYDTIMESTAMP TimeOf(uint64_t key) {
  return {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)};
}

}  // namespace

// Orders by first time, then theme id, then arrival. It takes loose values so that Add can compare
// a request that has no entry yet.
bool PendingRequests::Before(uint64_t first, const ThemeId& themeId, uint64_t arrival,
                             const AgeKey& b) const {
  if (first != b.first) return first < b.first;
  const Entry& other = entries_[b.entry];
  const int order = CompareIds(themeId, other.themeId);
  return order != 0 ? order < 0 : arrival < other.arrival;
}

bool PendingRequests::Before(const AgeKey& a, const AgeKey& b) const {
  if (a.first != b.first) return a.first < b.first;
  const Entry& entry = entries_[a.entry];
  return Before(a.first, entry.themeId, entry.arrival, b);
}

// Every move within the heap goes through here, so that heapAt stays right; Remove relies on it to
// find an entry's place without a search.
void PendingRequests::Place(size_t at, const AgeKey& key) {
  byAge_[at] = key;
  entries_[key.entry].heapAt = static_cast<uint32_t>(at);
}

void PendingRequests::SiftUp(size_t at) {
  const AgeKey key = byAge_[at];
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (!Before(key, byAge_[parent])) break;
    Place(at, byAge_[parent]);
    at = parent;
  }
  Place(at, key);
}

void PendingRequests::SiftDown(size_t at) {
  const AgeKey key = byAge_[at];
  const size_t size = byAge_.size();
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && Before(byAge_[child + 1], byAge_[child])) ++child;
    if (!Before(byAge_[child], key)) break;
    Place(at, byAge_[child]);
    at = child;
  }
  Place(at, key);
}

// Returns the theme's slot, or the empty slot where it would go. The mask needs a power-of-two
// size, and the search ends only because Insert keeps at least half of the slots empty. The index
// must not be empty.
size_t PendingRequests::FindSlot(const ThemeId& themeId, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.head == kNone) return at;
    if (slot.hash == hash && CompareIds(entries_[slot.head].themeId, themeId) == 0) return at;
  }
}

// Sizes run 16, 32, 64 and so on. Slots are placed again by their stored hash; entries and chains
// do not change.
void PendingRequests::GrowIndex() {
  std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.head == kNone) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].head != kNone) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

// Linear probing's deletion: later slots of the same run move back into the
// hole when their home lies at or before it.
void PendingRequests::EraseSlot(size_t at) {
  const size_t mask = slots_.size() - 1;
  for (size_t next = (at + 1) & mask; slots_[next].head != kNone; next = (next + 1) & mask) {
    const size_t home = slots_[next].hash & mask;
    // Distances are taken modulo the size, so runs that wrap work too. With 16 slots, a hole at 15
    // and a slot at 0 whose home is 15, both distances are 1 and the slot moves. Left behind, it
    // would be cut off from its home by the hole.
    if (((next - home) & mask) >= ((next - at) & mask)) {
      slots_[at] = slots_[next];
      at = next;
    }
  }
  slots_[at] = Slot();
  --themes_;
}

void PendingRequests::Insert(const ThemeId& themeId, uint32_t hash, const WYDTIMESTAMP& first,
                             const WYDTIMESTAMP& last, uint64_t arrival) {
  uint32_t entry;
  if (!free_.empty()) {
    entry = free_.back();
    free_.pop_back();
  } else {
    entry = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  // Grows before the slot is looked up, since growing moves the slots. With 16 slots, 8 themes
  // still fit; the next insert gives 18 > 16 and doubles the index.
  if ((themes_ + 1) * 2 > slots_.size()) GrowIndex();
  Slot& slot = slots_[FindSlot(themeId, hash)];
  Entry& e = entries_[entry];
  // For a new theme slot.tail is kNone, so the entry starts a chain with no older neighbour.
  e = {themeId, hash, 0, slot.tail, kNone, arrival, first, last};
  if (slot.head == kNone) {
    slot = {entry, entry, hash};
    ++themes_;
  } else {
    entries_[slot.tail].newer = entry;
    slot.tail = entry;
  }
  byAge_.push_back({KeyOf(first), entry});
  SiftUp(byAge_.size() - 1);
}

void PendingRequests::Remove(uint32_t entry) {
  // The entry's fields stay readable to the end, as its number is released only in the last step.
  const Entry& e = entries_[entry];
  const size_t at = FindSlot(e.themeId, e.hash);
  Slot& slot = slots_[at];
  if (e.older != kNone) entries_[e.older].newer = e.newer;
  else slot.head = e.newer;
  if (e.newer != kNone) entries_[e.newer].older = e.older;
  else slot.tail = e.older;
  if (slot.head == kNone) EraseSlot(at);

  const size_t place = e.heapAt;
  const AgeKey moved = byAge_.back();
  byAge_.pop_back();
  // The heap's last key fills the gap. It may come from another branch, so it can need to go up or
  // down; SiftDown starts from wherever SiftUp left it. If the removed key was itself the last,
  // nothing is left to do.
  if (place < byAge_.size()) {
    Place(place, moved);
    SiftUp(place);
    SiftDown(entries_[moved.entry].heapAt);
  }
  free_.push_back(entry);
}

void PendingRequests::Age(const WYDTIMESTAMP& now, uint64_t limitSeconds) {
  ZEB_FLOW("Removing old data on list");
  while (!byAge_.empty()) {
    const WYDTIMESTAMP first = TimeOf(byAge_.front().first);
    // The top is the earliest request, so if it is later than now or still within the limit, so
    // are the others. With a limit of 300, a request 300 seconds old stays and one of 301 goes.
    if (TimeCompare(&first, &now) > 0) break;
    if (TimeDiffSec(&now, &first) <= limitSeconds) break;
    Remove(byAge_.front().entry);
  }
}

void PendingRequests::Add(const unsigned char* themeId, const WYDTIMESTAMP& first,
                          const WYDTIMESTAMP& last) {
  const ThemeId id = IdOf(themeId);
  const uint64_t arrival = arrivals_++;
  ZEB_FLOW("%s", HasGreater(id) ? "Inserting request in list" : "Appending request on list");
  if (byAge_.size() >= kMostPending) {
    // The list is full: the earliest of the list and the new request goes.
    ZEB_FLOW("Removing oldest on list");
    // A new request that is earlier than everything kept is itself the one dropped. At equal time
    // and id the lower arrival counts as earlier, so the kept one goes.
    if (Before(KeyOf(first), id, arrival, byAge_.front())) return;
    Remove(byAge_.front().entry);
  }
  Insert(id, HashOf(id), first, last, arrival);
}

Pairing PendingRequests::Pair(const unsigned char* themeId, const WYDTIMESTAMP& responseTime,
                              WYDTIMESTAMP* serviceTime) {
  ZEB_FLOW("Correlating response with request");
  TimeZero(serviceTime);
  const ThemeId id = IdOf(themeId);
  // FindSlot cannot run on an index without slots, which is the state before the first insert.
  const Slot* slot = slots_.empty() ? nullptr : &slots_[FindSlot(id, HashOf(id))];
  if (slot == nullptr || slot->head == kNone) {
    ZEB_FLOW("Matching request not found");
    return Pairing::kNotFound;
  }
  const uint32_t entry = slot->head;
  const Entry& request = entries_[entry];
  Pairing pairing = Pairing::kBadTime;
  // Service time runs from the request's last time, not from the first time that ageing uses. It
  // stays zero when the response is earlier or nothing matches.
  if (TimeCompare(&request.last, &responseTime) <= 0) {
    ZEB_FLOW("Matching request found");
    *serviceTime = TimeDiff(&responseTime, &request.last);
    pairing = Pairing::kMatched;
  } else {
    ZEB_FLOW("Matching request has bad date/time");
  }
  // A theme's only request stays and can match again. With requests A and B, the first response
  // takes A and removes it; the second and third both take B. A request with a bad time is removed
  // by the same rule.
  if (request.newer != kNone) {
    ZEB_FLOW("Removing request from list");
    Remove(entry);
  }
  return pairing;
}

// Sorted afresh on each call, because the heap orders by time and not by theme id.
std::vector<uint32_t> PendingRequests::ListOrder() const {
  std::vector<uint32_t> order;
  order.reserve(byAge_.size());
  for (const AgeKey& key : byAge_) order.push_back(key.entry);
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    const int byId = CompareIds(entries_[a].themeId, entries_[b].themeId);
    return byId != 0 ? byId < 0 : entries_[a].arrival < entries_[b].arrival;
  });
  return order;
}

bool PendingRequests::HasGreater(const ThemeId& themeId) const {
  return std::any_of(byAge_.begin(), byAge_.end(), [&](const AgeKey& key) {
    return CompareIds(entries_[key.entry].themeId, themeId) > 0;
  });
}

std::vector<ThemeId> PendingRequests::ThemeIds() const {
  std::vector<ThemeId> ids;
  ids.reserve(byAge_.size());
  for (uint32_t entry : ListOrder()) ids.push_back(entries_[entry].themeId);
  return ids;
}

void PendingRequests::Clear() {
  // entries_ and free_ must be emptied together, as free_ holds numbers of entries. The index
  // keeps its size, and arrivals_ runs on.
  entries_.clear();
  free_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot());
  themes_ = 0;
  byAge_.clear();
}

size_t PendingRequests::LongestProbe() const {
  const size_t mask = slots_.size() - 1;
  size_t longest = 0;
  for (size_t at = 0; at < slots_.size(); ++at) {
    if (slots_[at].head == kNone) continue;
    // Steps from the home slot, plus one. With 16 slots, home 15 and place 2 give 3 + 1 = 4.
    longest = std::max(longest, ((at - slots_[at].hash) & mask) + 1);
  }
  return longest;
}

void PendingRequests::Print() const {
  ZEB_FLOW("Performance list: %zu pending requests, longest probe %zu", byAge_.size(),
           LongestProbe());
  for (uint32_t entry : ListOrder()) {
    PrintThemeId(entries_[entry].themeId.data());
    TimePrint("First event: %s", &entries_[entry].first);
  }
}
