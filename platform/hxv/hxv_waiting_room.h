// The connections that the gate of an HTTP server holds before the daemon
// serves them: those whose request is still coming (its header block, or a
// body that the gate waits for), and those that wait for a place of the
// daemon's (a source holds its share of those places, or every one is
// held: hxv_connection_table.h), each either whole or unfinished (its
// header block has come, its body cannot be waited for here). Such a
// connection costs a descriptor and no place, so the room holds thousands,
// as many as the descriptor budget leaves (hxv_descriptor_budget.h). Once
// it is full, a newcomer takes the place of the oldest connection of its
// own source whose request is still coming; when its source has none, the
// oldest such connection of the sources that hold the most connections
// (or, when those have none coming, the oldest waiting one of them). So
// peers that hold connections without sending a whole request, from one
// address or from hundreds, never keep another's sound request, which
// comes whole with its connect, from a place of the daemon's, and a young
// connection whose request has come but not yet been read is not the one
// that goes. A free place goes to a whole request first: of the sources
// that hold the fewest places, the one that has waited longest; only then
// to an unfinished one, in the same order. Every connection leaves the
// room at its deadline, counted from its accept. Not locked: the gate's
// own.
#ifndef ZEB_PLATFORM_HXV_HXV_WAITING_ROOM_H_
#define ZEB_PLATFORM_HXV_HXV_WAITING_ROOM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class HxvWaitingRoom {
 public:
  using Clock = std::chrono::steady_clock;

  HxvWaitingRoom(size_t places, std::chrono::seconds deadline) : places_(places), deadline_(deadline) {}

  size_t size() const { return entries_.size(); }
  size_t places() const { return places_; }
  bool Full() const { return entries_.size() >= places_; }
  // The connection that leaves to make room for a newcomer of source; -1
  // when the room is empty.
  int GivingWay(uint64_t source) const;

  // Takes connection fd of source, accepted at now, its request coming.
  void Enter(int fd, uint64_t source, Clock::time_point now);
  // fd waits for a place: its request has come whole, or, unless whole,
  // its header block has come and its body cannot be waited for.
  void RequestCame(int fd, bool whole);
  // fd leaves the room (placed, ended or closed).
  void Leave(int fd);

  // The connection waiting for a place that takes a free place next: of
  // the sources whose placesOf is below share, whole requests first, the
  // source that holds the fewest places, its connection that has waited
  // longest; -1 when none.
  int NextToPlace(const std::function<uint32_t(uint64_t)>& placesOf, uint32_t share) const;

  // The connections past their deadline at now, oldest first; *next is
  // set to the earliest deadline ahead (time_point::max() when none).
  std::vector<int> Overdue(Clock::time_point now, Clock::time_point* next) const;

 private:
  enum class Stage { kComing, kWhole, kUnfinished };
  struct Entry {
    uint64_t source;
    uint64_t order;  // of its accept among the room's connections
    Clock::time_point accepted;
    Stage stage;
  };
  // A source's connections by stage, each by the order of its accept.
  struct Source {
    std::map<uint64_t, int> coming;
    std::map<uint64_t, int> whole;
    std::map<uint64_t, int> unfinished;
    size_t size() const { return coming.size() + whole.size() + unfinished.size(); }
    std::map<uint64_t, int>& Of(Stage stage) {
      return stage == Stage::kComing ? coming : stage == Stage::kWhole ? whole : unfinished;
    }
    // The order of its oldest connection coming, and of its oldest
    // waiting; UINT64_MAX when it has none.
    uint64_t OldestComing() const;
    uint64_t OldestWaiting() const;
  };
  // Where a source stands when a connection gives way, first first: the
  // sources that hold the most connections (SIZE_MAX less their number),
  // then by their oldest connection coming, then by their oldest waiting.
  using Rank = std::tuple<size_t, uint64_t, uint64_t, uint64_t>;
  static Rank RankOf(uint64_t source, const Source& connections);
  // Moves the connection fd of source, of order, from one stage to another
  // (none when it enters or leaves), keeping the sources' ranks and the
  // sets of those with requests waiting.
  void Change(uint64_t source, uint64_t order, int fd, std::optional<Stage> from, std::optional<Stage> to);
  int Oldest(const std::unordered_set<uint64_t>& sources, Stage stage,
             const std::function<uint32_t(uint64_t)>& placesOf, uint32_t share) const;

  const size_t places_;
  const std::chrono::seconds deadline_;
  std::unordered_map<int, Entry> entries_;
  std::map<uint64_t, int> byOrder_;  // every connection, oldest first
  std::unordered_map<uint64_t, Source> sources_;
  std::set<Rank> ranks_;  // of every source in the room
  // Sources with a whole request waiting, and with an unfinished one.
  std::unordered_set<uint64_t> wholeSources_;
  std::unordered_set<uint64_t> unfinishedSources_;
  uint64_t nextOrder_ = 0;
};

#endif  // ZEB_PLATFORM_HXV_HXV_WAITING_ROOM_H_
