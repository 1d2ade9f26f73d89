// The open connections of one HTTP server, by source, progress and deadline.
#include "platform/hxv/hxv_connection_table.h"

#include <sys/socket.h>

// Only names a connection that could make way and cuts nothing itself. The kFree result and the
// early kFull leave *yielding unwritten, so it means something only with kGivenUp.
HxvConnectionTable::Room HxvConnectionTable::RoomFor(uint64_t source, bool whole, int* yielding) const {
  const uint32_t own = PlacesOf(source);
  const bool full = open_.size() >= Most();
  if (own >= perSource_) {
    *yielding = whole && !full ? LongestHeld(source, false) : -1;
    return *yielding >= 0 ? Room::kGivenUp : Room::kShareHeld;
  }
  if (full) return Room::kFull;
  if (placesHeld_ < places_) return Room::kFree;
  *yielding = whole ? LongestHeld(source, true) : TakenByUnfinished(source);
  return *yielding >= 0 ? Room::kGivenUp : Room::kFull;
}

int HxvConnectionTable::LongestHeld(uint64_t source, bool anySource) const {
  const std::pair<const int, Entry>* chosen = nullptr;
  for (const auto& connection : open_) {
    const Entry& entry = connection.second;
    if (!entry.MayYield() || (!anySource && entry.source != source)) continue;
    // placed grows with each Open, so the smallest value marks the connection that has held its
    // place longest.
    if (chosen == nullptr || entry.placed < chosen->second.placed) chosen = &connection;
  }
  return chosen != nullptr ? chosen->first : -1;
}

int HxvConnectionTable::TakenByUnfinished(uint64_t source) const {
  // Of each other source, the connection that would give up its place.
  std::unordered_map<uint64_t, const std::pair<const int, Entry>*> first;
  for (const auto& connection : open_) {
    if (!connection.second.MayYield() || connection.second.source == source) continue;
    const auto*& candidate = first[connection.second.source];
    if (candidate == nullptr || connection.second.YieldsBefore(candidate->second)) candidate = &connection;
  }
  // Of the source that holds the most places, when that is more than the
  // newcomer's would hold: sources that hold as many as each other never
  // take each other's places.
  const std::pair<const int, Entry>* chosen = nullptr;
  uint32_t most = PlacesOf(source) + 1;
  for (const auto& [from, candidate] : first) {
    // If the newcomer's source holds 2 places, most starts at 3 and another source must hold at
    // least 4 to lose one; that leaves both with 3.
    if (PlacesOf(from) <= most) continue;
    chosen = candidate;
    most = PlacesOf(from);
  }
  return chosen != nullptr ? chosen->first : -1;
}

uint32_t HxvConnectionTable::PlacesOf(uint64_t source) const {
  auto places = held_.find(source);
  return places != held_.end() ? places->second : 0;
}

// Takes a place without checking for room, so RoomFor has to be asked first. The deadline runs
// from the accept, so time spent before this call counts against it.
void HxvConnectionTable::Open(int fd, uint64_t source, Clock::time_point accepted, bool whole) {
  ++held_[source];
  ++placesHeld_;
  open_[fd] = Entry{source, accepted, accepted + deadline_, nextPlaced_++, 0, whole, false};
}

// Gives back the place exactly once per entry: callers test cut first, since a second call would
// lower the counts again. A source with no places left is dropped from held_.
void HxvConnectionTable::Forget(Entry& entry) {
  entry.cut = true;
  auto held = held_.find(entry.source);
  if (held != held_.end() && --held->second == 0) held_.erase(held);
  --placesHeld_;
}

void HxvConnectionTable::Close(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  if (!it->second.cut) Forget(it->second);
  open_.erase(it);
}

void HxvConnectionTable::Move(int fd, int to) {
  auto it = open_.find(fd);
  if (fd == to || to < 0 || it == open_.end()) return;
  open_[to] = it->second;
  open_.erase(it);
}

void HxvConnectionTable::Progress(int fd, size_t bytes) {
  auto it = open_.find(fd);
  if (it != open_.end()) it->second.progress = bytes;
}

void HxvConnectionTable::Received(int fd) {
  auto it = open_.find(fd);
  // A deadline at the maximum is one that CutOverdue never reaches.
  if (it != open_.end()) it->second.deadline = Clock::time_point::max();
}

void HxvConnectionTable::Cut(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end() || it->second.cut) return;
  // Shutdown ends the traffic but keeps the descriptor open, so its number cannot be reused while
  // the entry is still keyed by it.
  shutdown(fd, SHUT_RDWR);
  Forget(it->second);
}

bool HxvConnectionTable::IsCut(int fd) const {
  auto it = open_.find(fd);
  return it != open_.end() && it->second.cut;
}

// *next becomes the earliest deadline still ahead, or the maximum when none is left; a deadline
// equal to now is already overdue.
int HxvConnectionTable::CutOverdue(Clock::time_point now, Clock::time_point* next) {
  int cut = 0;
  *next = Clock::time_point::max();
  for (auto& [fd, entry] : open_) {
    if (entry.cut) continue;
    if (entry.deadline <= now) {
      shutdown(fd, SHUT_RDWR);
      Forget(entry);
      ++cut;
    } else if (entry.deadline < *next) {
      *next = entry.deadline;
    }
  }
  return cut;
}
