// The open connections of one HTTP server, each of a source, with the
// bytes of its request body read so far and its deadline, counted from its
// accept; a connection takes a place once its request has come whole, or
// once its header block has come when its body cannot be waited for apart
// (it is chunked, longer than a receive buffer, or asked for: an
// unfinished request). The gate holds it until then, and while it waits
// for a place: hxv_waiting_room.h. A source is one peer address, or this
// host as a whole, so that no single source holds more than its share of
// the places, and a peer that trickles its body a byte at a time loses its
// connection at the deadline however busy it keeps it. A whole request
// takes a free place, or else the place of the unfinished request that has
// held its place longest (its own source's, when that holds its share):
// so no number of slow bodies, from any number of addresses, keeps a
// whole request waiting. An unfinished request takes a free place, or,
// when every place is held, the place of an unfinished request of the
// source that holds the most places, when that is more than the
// newcomer's source would hold with it: the one of that source that has
// come least far with its body (the oldest of those). A whole request
// never gives up its place. A connection is in the table from its place
// until the server closes its socket; one that gives up its place, cut,
// holds none until then. Not locked: the server's mutex guards it.
#ifndef ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_
#define ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class HxvConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  // The source that stands for every peer of this host.
  static constexpr uint64_t kThisHost = uint64_t{1} << 32;
  // The source of a peer address (network order).
  static uint64_t SourceOf(uint32_t address) { return address; }

  HxvConnectionTable(uint32_t places, uint32_t perSource, std::chrono::seconds deadline)
      : places_(places), perSource_(perSource), deadline_(deadline) {}

  // What a connection of a source finds at its accept.
  enum class Room {
    kFree,       // a place is free
    kGivenUp,    // a place that another connection gives up
    kShareHeld,  // its source holds its share of places already
    kFull,       // every place is held, by no source that holds more than this one would with it
                 // (or by connections cut and not yet closed)
  };
  // The room for a connection of source whose request has come whole, or
  // unless whole is unfinished; with kGivenUp, *yielding is the socket of
  // the connection that gives up its place: the caller cuts it (Cut)
  // before it opens the new one.
  Room RoomFor(uint64_t source, bool whole, int* yielding) const;
  // True when a place is free (the source of a newcomer may hold its
  // share).
  bool HasFreePlace() const { return open_.size() < Most() && placesHeld_ < places_; }
  // The places that source holds.
  uint32_t PlacesOf(uint64_t source) const;

  // Records the connection of socket fd, of source, accepted at accepted,
  // with its deadline from then, its request whole or unfinished; the
  // caller has found room for it.
  void Open(int fd, uint64_t source, Clock::time_point accepted, bool whole);
  // Forgets the connection of fd; fd is closed after this.
  void Close(int fd);
  // The connection of fd is read through socket to from now on (a relay);
  // a negative to leaves it at fd.
  void Move(int fd, int to);
  // Bytes of fd's request body read so far.
  void Progress(int fd, size_t bytes);
  // The request of fd's connection is read whole: no deadline while it is
  // answered, and its place is not given up.
  void Received(int fd);
  // shutdown() of fd's socket, so that whoever reads it reads the end and
  // closes it; it holds no place from now on.
  void Cut(int fd);
  // True when fd's connection was cut.
  bool IsCut(int fd) const;
  size_t size() const { return open_.size(); }

  // Cuts every connection past its deadline at now. Returns how many were
  // cut and sets *next to the earliest deadline still ahead
  // (time_point::max() when none).
  int CutOverdue(Clock::time_point now, Clock::time_point* next);

 private:
  // The most connections the table holds, those cut and not yet closed
  // among them: half as many again as the places (the daemon closes a cut
  // connection at once).
  size_t Most() const { return places_ + places_ / 2; }

  struct Entry {
    uint64_t source;
    Clock::time_point accepted;
    Clock::time_point deadline;  // max() while its request is answered
    uint64_t placed;             // the order in which it took its place
    size_t progress;             // bytes of its body read
    bool whole;                  // its request came whole before it took its place
    bool cut;

    // True when it may give up its place: unfinished, neither cut nor
    // answered.
    bool MayYield() const { return !whole && !cut && deadline != Clock::time_point::max(); }
    // True when it gives up its place before other: it has come less far,
    // or as far and is older.
    bool YieldsBefore(const Entry& other) const {
      return progress != other.progress ? progress < other.progress : accepted < other.accepted;
    }
  };

  void Forget(Entry& entry);
  // The unfinished connection that has held its place longest, of source
  // only unless anySource; -1 when none.
  int LongestHeld(uint64_t source, bool anySource) const;
  // The place that an unfinished newcomer of source takes when every place
  // is held, as the head of this file says; -1 when none.
  int TakenByUnfinished(uint64_t source) const;

  const uint32_t places_;
  const uint32_t perSource_;
  const std::chrono::seconds deadline_;
  std::unordered_map<int, Entry> open_;
  // The places that each source holds: its connections not cut.
  std::unordered_map<uint64_t, uint32_t> held_;
  size_t placesHeld_ = 0;
  uint64_t nextPlaced_ = 0;
};

#endif  // ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_
