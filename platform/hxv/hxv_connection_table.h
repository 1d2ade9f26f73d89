// The open connections of one HTTP server, by their socket: how many each
// source holds, and the deadline by which each must have sent its request
// whole. A source is one peer address, or this host as a whole, so that no
// single source holds more than its share of the server's connections, and
// a peer that trickles its request a byte at a time loses its connection at
// the deadline however busy it keeps it. A connection is in the table from
// its accept until the server closes its socket. Not locked: the server's
// mutex guards it.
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

  HxvConnectionTable(uint32_t perSource, std::chrono::seconds deadline)
      : perSource_(perSource), deadline_(deadline) {}

  // True when source holds fewer than its share of connections.
  bool HasRoom(uint64_t source) const;
  // Records the connection of socket fd, of source, accepted at now, with
  // its deadline; the caller has found room for it.
  void Open(int fd, uint64_t source, Clock::time_point now);
  // Forgets the connection of fd; fd is closed after this.
  void Close(int fd);
  // The request of fd's connection is read whole: no deadline while it is
  // answered.
  void Received(int fd);
  // True when fd's connection was cut at its deadline.
  bool IsCut(int fd) const;
  size_t size() const { return open_.size(); }

  // Cuts every connection past its deadline at now: shutdown() of its
  // socket, so that whoever reads it reads the end and closes it. Returns
  // how many were cut and sets *next to the earliest deadline still ahead
  // (time_point::max() when none).
  int CutOverdue(Clock::time_point now, Clock::time_point* next);

 private:
  struct Entry {
    uint64_t source;
    Clock::time_point deadline;  // max() while its request is answered
    bool cut;
  };

  const uint32_t perSource_;
  const std::chrono::seconds deadline_;
  std::unordered_map<int, Entry> open_;
  std::unordered_map<uint64_t, uint32_t> held_;
};

#endif  // ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_
