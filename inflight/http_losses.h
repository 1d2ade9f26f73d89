// In-flight payloads that the sending side loses beyond its bounds, reported
// in the operator log with their destination and count. The first loss of a
// kind for a destination is reported at once; those that follow within a
// minute of that line are summed and reported together once the minute has
// passed (at the next loss of the kind, or at the next "Http" tick), so a
// flood makes at most one line per kind and destination a minute. Not
// locked: the cache's mutex guards it.
#ifndef ZEB_INFLIGHT_HTTP_LOSSES_H_
#define ZEB_INFLIGHT_HTTP_LOSSES_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/wyd/wyd_types.h"

using HttpClock = void (*)(WYDTIMESTAMP* now);

enum class HttpLoss {
  kQueueFull,  // the oldest payloads of a full queue
  kAged,       // not delivered within 600 seconds
  kGaveWay,    // the queue of a failing destination that gave its place to a new one
  kNoRoom,     // a payload for a new destination, with no place to be had
};

class HttpLossReport {
 public:
  explicit HttpLossReport(HttpClock clock) : clock_(clock) {}

  // Counts payloads lost of kind for destination.
  void Lost(HttpLoss kind, const std::string& destination, uint64_t payloads);
  // Reports the sums whose minute has passed, and forgets the destinations
  // that lost nothing in their last minute; the tick calls it.
  void Flush();

 private:
  struct Source {
    WYDTIMESTAMP reported{0, 0};  // when its last line was written
    uint64_t unreported = 0;
  };
  using Key = std::pair<HttpLoss, std::string>;

  void Report(const Key& key, uint64_t payloads);

  const HttpClock clock_;
  std::map<Key, Source> sources_;
};

#endif  // ZEB_INFLIGHT_HTTP_LOSSES_H_
