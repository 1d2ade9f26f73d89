// In-flight payloads that the sending side loses beyond its bounds, reported
// in the operator log with their destination and count, at most one line
// per kind and destination a minute (foundation/zeb_loss_sums.h): the sums
// whose minute has passed are reported at the next loss of the kind or at
// the next "Http" tick. Not locked: the cache's mutex guards it.
#ifndef ZEB_INFLIGHT_HTTP_LOSSES_H_
#define ZEB_INFLIGHT_HTTP_LOSSES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zeb_loss_sums.h"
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
  explicit HttpLossReport(HttpClock clock);

  // Counts payloads lost of kind for destination.
  void Lost(HttpLoss kind, const std::string& destination, uint64_t payloads);
  // Reports the sums whose minute has passed, and forgets the destinations
  // that lost nothing in their last minute; the tick calls it.
  void Flush();

 private:
  using Sums = ZebLossSums<HttpLoss>;

  // Milliseconds of the clock.
  uint64_t Now() const;
  static void Report(const std::vector<Sums::Due>& lines);

  const HttpClock clock_;
  Sums sums_;
};

#endif  // ZEB_INFLIGHT_HTTP_LOSSES_H_
