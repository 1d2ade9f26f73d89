// The connections that the gate of an HTTP server holds before the daemon
// serves them: those whose header block has not come whole, and those whose
// block has come and that wait for a place of the daemon's (a source holds
// its share of those places, or every one is held: hxv_connection_table.h).
// Such a connection costs a descriptor and no place, so the room holds
// thousands: half the process's soft limit of descriptors, at most
// kMostPlaces. Once it is full, a newcomer takes the place of the oldest
// connection of its own source still in its header block; when its source
// has none, that of the source that holds the most (its oldest in its
// header block, or else its oldest waiting). So peers that hold connections
// without sending a whole header block, from one address or from hundreds,
// never keep another's sound request, which comes whole with its connect,
// from a place of the daemon's. A connection whose header block came whole
// takes a free place before others when its source holds the fewest places,
// and the longest waiting among those. Every connection leaves the room at
// its deadline, counted from its accept. Not locked: the gate's own.
#ifndef ZEB_PLATFORM_HXV_HXV_WAITING_ROOM_H_
#define ZEB_PLATFORM_HXV_HXV_WAITING_ROOM_H_

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class HxvWaitingRoom {
 public:
  using Clock = std::chrono::steady_clock;
  // The most connections a room holds, whatever the descriptor limit.
  static constexpr size_t kMostPlaces = 4096;
  // The places of a room in a process whose soft limit of descriptors is
  // softLimit: half of them, at most kMostPlaces, at least one.
  static size_t PlacesFor(rlim_t softLimit);

  HxvWaitingRoom(size_t places, std::chrono::seconds deadline) : places_(places), deadline_(deadline) {}

  size_t size() const { return entries_.size(); }
  bool Full() const { return entries_.size() >= places_; }
  // The connection that leaves to make room for a newcomer of source; -1
  // when the room is empty.
  int GivingWay(uint64_t source) const;

  // Takes connection fd of source, accepted at now, in its header block.
  void Enter(int fd, uint64_t source, Clock::time_point now);
  // fd's header block has come whole: it waits for a place.
  void HeaderCame(int fd);
  // fd leaves the room (placed, ended or closed).
  void Leave(int fd);

  // The connection whose header block has come that takes a free place
  // next: of the sources whose placesOf is below share, the one that holds
  // the fewest places, its connection that has waited longest; -1 when
  // none.
  int NextToPlace(const std::function<uint32_t(uint64_t)>& placesOf, uint32_t share) const;

  // The connections past their deadline at now, oldest first; *next is
  // set to the earliest deadline ahead (time_point::max() when none).
  std::vector<int> Overdue(Clock::time_point now, Clock::time_point* next) const;

 private:
  struct Entry {
    uint64_t source;
    uint64_t order;  // of its accept among the room's connections
    Clock::time_point accepted;
    bool whole;  // its header block has come
  };
  // A source's connections by the order of their accept.
  struct Source {
    std::map<uint64_t, int> inHeader;
    std::map<uint64_t, int> whole;
    size_t size() const { return inHeader.size() + whole.size(); }
  };

  const size_t places_;
  const std::chrono::seconds deadline_;
  std::unordered_map<int, Entry> entries_;
  std::map<uint64_t, int> byOrder_;  // every connection, oldest first
  std::unordered_map<uint64_t, Source> sources_;
  std::unordered_set<uint64_t> waitingSources_;  // sources with a connection whose block has come
  uint64_t nextOrder_ = 0;
};

#endif  // ZEB_PLATFORM_HXV_HXV_WAITING_ROOM_H_
