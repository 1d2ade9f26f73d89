// The open connections of one HTTP server, by source and deadline.
#include "platform/hxv/hxv_connection_table.h"

#include <sys/socket.h>

bool HxvConnectionTable::Open(const void* connection, int fd, uint64_t source, Clock::time_point now) {
  const bool withinShare = ++held_[source] <= perSource_;
  open_[connection] = Entry{fd, source, now + deadline_, !withinShare};
  if (!withinShare) shutdown(fd, SHUT_RDWR);
  return withinShare;
}

bool HxvConnectionTable::HasRoom(uint64_t source) const {
  auto held = held_.find(source);
  return held == held_.end() || held->second < perSource_;
}

void HxvConnectionTable::Close(const void* connection) {
  auto it = open_.find(connection);
  if (it == open_.end()) return;
  auto held = held_.find(it->second.source);
  if (held != held_.end() && --held->second == 0) held_.erase(held);
  open_.erase(it);
}

void HxvConnectionTable::Received(const void* connection) {
  auto it = open_.find(connection);
  if (it != open_.end()) it->second.deadline = Clock::time_point::max();
}

void HxvConnectionTable::Answered(const void* connection, Clock::time_point now) {
  auto it = open_.find(connection);
  if (it != open_.end()) it->second.deadline = now + deadline_;
}

bool HxvConnectionTable::IsCut(const void* connection) const {
  auto it = open_.find(connection);
  return it != open_.end() && it->second.cut;
}

int HxvConnectionTable::CutOverdue(Clock::time_point now, Clock::time_point* next) {
  int cut = 0;
  *next = Clock::time_point::max();
  for (auto& [connection, entry] : open_) {
    if (entry.cut) continue;
    if (entry.deadline <= now) {
      shutdown(entry.fd, SHUT_RDWR);
      entry.cut = true;
      ++cut;
    } else if (entry.deadline < *next) {
      *next = entry.deadline;
    }
  }
  return cut;
}
