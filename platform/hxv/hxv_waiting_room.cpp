// The connections that the gate holds before the daemon serves them.
#include "platform/hxv/hxv_waiting_room.h"

#include <algorithm>
#include <cstdint>

namespace {

// Indexes the held connections by descriptor, by accept order and by source and stage, and ranks
// the sources. Enter, RequestCame and Leave pass through Change, which keeps the indexes by source
// in step. GivingWay, NextToPlace and Overdue only read and name descriptors; a connection goes
// only with Leave.
constexpr uint64_t kNone = UINT64_MAX;

uint64_t FirstOrder(const std::map<uint64_t, int>& connections) {
  return connections.empty() ? kNone : connections.begin()->first;
}

}  // namespace

uint64_t HxvWaitingRoom::Source::OldestComing() const { return FirstOrder(coming); }

uint64_t HxvWaitingRoom::Source::OldestWaiting() const {
  return std::min(FirstOrder(whole), FirstOrder(unfinished));
}

// A source with 5 connections sorts before one with 3. kNone puts a source with none coming last
// among equals, and the source at the end keeps ranks distinct.
HxvWaitingRoom::Rank HxvWaitingRoom::RankOf(uint64_t source, const Source& connections) {
  return {SIZE_MAX - connections.size(), connections.OldestComing(), connections.OldestWaiting(), source};
}

int HxvWaitingRoom::GivingWay(uint64_t source) const {
  auto own = sources_.find(source);
  if (own != sources_.end() && !own->second.coming.empty()) return own->second.coming.begin()->second;
  if (ranks_.empty()) return -1;
  const Rank& first = *ranks_.begin();
  const uint64_t coming = std::get<1>(first);
  return byOrder_.at(coming != kNone ? coming : std::get<2>(first));
}

void HxvWaitingRoom::Change(uint64_t source, uint64_t order, int fd, std::optional<Stage> from,
                            std::optional<Stage> to) {
  Source& connections = sources_[source];
  // The rank is computed from the maps, so it must go before they change; afterwards the old key
  // could no longer be found. Size 0 means that the entry was just made and has no rank yet.
  if (connections.size() != 0) ranks_.erase(RankOf(source, connections));
  if (from) connections.Of(*from).erase(order);
  if (to) connections.Of(*to)[order] = fd;
  if (connections.whole.empty())
    wholeSources_.erase(source);
  else
    wholeSources_.insert(source);
  if (connections.unfinished.empty())
    unfinishedSources_.erase(source);
  else
    unfinishedSources_.insert(source);
  if (connections.size() == 0)
    sources_.erase(source);
  else
    ranks_.insert(RankOf(source, connections));
}

void HxvWaitingRoom::Enter(int fd, uint64_t source, Clock::time_point now) {
  const uint64_t order = nextOrder_++;
  entries_[fd] = Entry{source, order, now, Stage::kComing};
  byOrder_[order] = fd;
  Change(source, order, fd, std::nullopt, Stage::kComing);
}

void HxvWaitingRoom::RequestCame(int fd, bool whole) {
  auto entry = entries_.find(fd);
  // Only a coming connection can move on, so an unknown fd or a second report changes nothing.
  if (entry == entries_.end() || entry->second.stage != Stage::kComing) return;
  Entry& came = entry->second;
  came.stage = whole ? Stage::kWhole : Stage::kUnfinished;
  Change(came.source, came.order, fd, Stage::kComing, came.stage);
}

void HxvWaitingRoom::Leave(int fd) {
  auto entry = entries_.find(fd);
  if (entry == entries_.end()) return;
  // A copy, since the erase below destroys the entry whose source, order and stage Change still
  // needs.
  const Entry left = entry->second;
  entries_.erase(entry);
  byOrder_.erase(left.order);
  Change(left.source, left.order, fd, left.stage, std::nullopt);
}

int HxvWaitingRoom::Oldest(const std::unordered_set<uint64_t>& sources, Stage stage,
                           const std::function<uint32_t(uint64_t)>& placesOf, uint32_t share) const {
  int next = -1;
  uint32_t fewest = 0;
  uint64_t oldest = 0;
  for (uint64_t source : sources) {
    const uint32_t places = placesOf(source);
    if (places >= share) continue;
    const Source& connections = sources_.at(source);
    // begin() is valid because Change keeps in each set only sources with a connection at that
    // stage.
    const auto& [order, fd] = *(stage == Stage::kWhole ? connections.whole : connections.unfinished).begin();
    // A source with 1 place and order 9 beats one with 2 places and order 5; order decides only
    // between equal places.
    if (next < 0 || places < fewest || (places == fewest && order < oldest)) {
      next = fd;
      fewest = places;
      oldest = order;
    }
  }
  return next;
}

int HxvWaitingRoom::NextToPlace(const std::function<uint32_t(uint64_t)>& placesOf, uint32_t share) const {
  const int whole = Oldest(wholeSources_, Stage::kWhole, placesOf, share);
  return whole >= 0 ? whole : Oldest(unfinishedSources_, Stage::kUnfinished, placesOf, share);
}

std::vector<int> HxvWaitingRoom::Overdue(Clock::time_point now, Clock::time_point* next) const {
  std::vector<int> overdue;
  *next = Clock::time_point::max();
  for (const auto& [order, fd] : byOrder_) {
    const Clock::time_point deadline = entries_.at(fd).accepted + deadline_;
    // One deadline length serves all, so with accept times that never run backwards the first
    // connection still in time ends the walk.
    if (deadline > now) {
      *next = deadline;
      break;
    }
    overdue.push_back(fd);
  }
  return overdue;
}
