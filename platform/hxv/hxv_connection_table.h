// The open connections of one HTTP server: how many each source holds, and
// the deadline by which each must have sent its request whole. A source is
// one peer address, or this host as a whole, so that no single source holds
// more than its share of the server's connections, and a peer that trickles
// its request a byte at a time loses its connection at the deadline however
// busy it keeps it. Not locked: the server's mutex guards it.
#ifndef ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_
#define ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_

#include <chrono>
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

  // Records connection (socket fd) of source, opened at now, with its
  // deadline. False when its source held its share already: the connection
  // is then recorded as cut, and the caller closes it.
  bool Open(const void* connection, int fd, uint64_t source, Clock::time_point now);
  // True when source holds fewer than its share of connections.
  bool HasRoom(uint64_t source) const;
  // Forgets connection; its fd is closed after this.
  void Close(const void* connection);
  // The request of connection is read whole: no deadline while it is
  // answered.
  void Received(const void* connection);
  // The request of connection is answered: the next one on it must be read
  // whole within the deadline from now.
  void Answered(const void* connection, Clock::time_point now);
  // True when connection was cut (over its share, or past its deadline).
  bool IsCut(const void* connection) const;

  // Cuts every connection past its deadline at now: shutdown() of its
  // socket, so that the server's thread of the connection reads the end and
  // closes it. Returns how many were cut and sets *next to the earliest
  // deadline still ahead (time_point::max() when none).
  int CutOverdue(Clock::time_point now, Clock::time_point* next);

 private:
  struct Entry {
    int fd;
    uint64_t source;
    Clock::time_point deadline;  // max() while its request is answered
    bool cut;
  };

  const uint32_t perSource_;
  const std::chrono::seconds deadline_;
  std::unordered_map<const void*, Entry> open_;
  std::unordered_map<uint64_t, uint32_t> held_;
};

#endif  // ZEB_PLATFORM_HXV_HXV_CONNECTION_TABLE_H_
