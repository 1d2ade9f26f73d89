// The open connections of one HTTP server, by source and deadline.
#include "platform/hxv/hxv_connection_table.h"

#include <sys/socket.h>

bool HxvConnectionTable::HasRoom(uint64_t source) const {
  auto held = held_.find(source);
  return held == held_.end() || held->second < perSource_;
}

void HxvConnectionTable::Open(int fd, uint64_t source, Clock::time_point now) {
  ++held_[source];
  open_[fd] = Entry{source, now + deadline_, false};
}

void HxvConnectionTable::Close(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  auto held = held_.find(it->second.source);
  if (held != held_.end() && --held->second == 0) held_.erase(held);
  open_.erase(it);
}

void HxvConnectionTable::Received(int fd) {
  auto it = open_.find(fd);
  if (it != open_.end()) it->second.deadline = Clock::time_point::max();
}

bool HxvConnectionTable::IsCut(int fd) const {
  auto it = open_.find(fd);
  return it != open_.end() && it->second.cut;
}

int HxvConnectionTable::CutOverdue(Clock::time_point now, Clock::time_point* next) {
  int cut = 0;
  *next = Clock::time_point::max();
  for (auto& [fd, entry] : open_) {
    if (entry.cut) continue;
    if (entry.deadline <= now) {
      shutdown(fd, SHUT_RDWR);
      entry.cut = true;
      ++cut;
    } else if (entry.deadline < *next) {
      *next = entry.deadline;
    }
  }
  return cut;
}
