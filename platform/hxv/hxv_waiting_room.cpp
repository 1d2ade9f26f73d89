// The connections that the gate holds before the daemon serves them.
#include "platform/hxv/hxv_waiting_room.h"

#include <algorithm>

size_t HxvWaitingRoom::PlacesFor(rlim_t softLimit) {
  if (softLimit == RLIM_INFINITY) return kMostPlaces;
  return std::clamp<size_t>(size_t(softLimit / 2), 1, kMostPlaces);
}

int HxvWaitingRoom::GivingWay(uint64_t source) const {
  auto own = sources_.find(source);
  if (own != sources_.end() && !own->second.inHeader.empty()) return own->second.inHeader.begin()->second;
  const Source* most = nullptr;
  for (const auto& [from, connections] : sources_)
    if (most == nullptr || connections.size() > most->size()) most = &connections;
  if (most == nullptr) return -1;
  return !most->inHeader.empty() ? most->inHeader.begin()->second : most->whole.begin()->second;
}

void HxvWaitingRoom::Enter(int fd, uint64_t source, Clock::time_point now) {
  const uint64_t order = nextOrder_++;
  entries_[fd] = Entry{source, order, now, false};
  byOrder_[order] = fd;
  sources_[source].inHeader[order] = fd;
}

void HxvWaitingRoom::HeaderCame(int fd) {
  auto entry = entries_.find(fd);
  if (entry == entries_.end() || entry->second.whole) return;
  entry->second.whole = true;
  Source& source = sources_[entry->second.source];
  source.inHeader.erase(entry->second.order);
  source.whole[entry->second.order] = fd;
  waitingSources_.insert(entry->second.source);
}

void HxvWaitingRoom::Leave(int fd) {
  auto entry = entries_.find(fd);
  if (entry == entries_.end()) return;
  const Entry& left = entry->second;
  byOrder_.erase(left.order);
  auto source = sources_.find(left.source);
  if (left.whole) {
    source->second.whole.erase(left.order);
    if (source->second.whole.empty()) waitingSources_.erase(left.source);
  } else {
    source->second.inHeader.erase(left.order);
  }
  if (source->second.size() == 0) sources_.erase(source);
  entries_.erase(entry);
}

int HxvWaitingRoom::NextToPlace(const std::function<uint32_t(uint64_t)>& placesOf, uint32_t share) const {
  int next = -1;
  uint32_t fewest = 0;
  uint64_t oldest = 0;
  for (uint64_t source : waitingSources_) {
    const uint32_t places = placesOf(source);
    if (places >= share) continue;
    const auto& [order, fd] = *sources_.at(source).whole.begin();
    if (next < 0 || places < fewest || (places == fewest && order < oldest)) {
      next = fd;
      fewest = places;
      oldest = order;
    }
  }
  return next;
}

std::vector<int> HxvWaitingRoom::Overdue(Clock::time_point now, Clock::time_point* next) const {
  std::vector<int> overdue;
  *next = Clock::time_point::max();
  for (const auto& [order, fd] : byOrder_) {
    const Clock::time_point deadline = entries_.at(fd).accepted + deadline_;
    if (deadline > now) {
      *next = deadline;
      break;
    }
    overdue.push_back(fd);
  }
  return overdue;
}
