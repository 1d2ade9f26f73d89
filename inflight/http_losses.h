// In-flight payloads that the sending side loses beyond its bounds, reported
// in the operator log with their destination and count, at most one line
// per kind and destination a minute (foundation/base/zeb_loss_sums.h): the sums
// whose minute has passed are reported at the next loss of the kind or at
// the next "Http" tick, and every sum at the exchange's stop. Not locked:
// the cache's mutex guards it.
#ifndef ZEB_INFLIGHT_HTTP_LOSSES_H_
#define ZEB_INFLIGHT_HTTP_LOSSES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/zeb_loss_sums.h"
#include "platform/wyd/wyd_types.h"

using HttpClock = void (*)(WYDTIMESTAMP* now);

enum class HttpLoss {
  kQueueFull,  // the oldest payloads of a full queue
  kAged,       // not delivered within 600 seconds
  kGaveWay,    // the queue of a destination that gave its place to a new one
  kNoRoom,     // a payload for a new destination, with no place to be had
  kMalformed,  // a destination that is no address list
  kStopped,    // still queued, or sent, when the exchange stopped
  kRefused,    // answered 4xx: its destination will never take it
};

// destination as the operator log shows it: at most 132 characters, a
// control character as '?' (a destination comes from a record, and a line
// break in it could forge a line of the log).
std::string ShownDestination(const std::string& destination);

class HttpLossReport {
 public:
  explicit HttpLossReport(HttpClock clock);

  // Counts payloads lost of kind for destination; detail (a static text,
  // or null) says more, on the kind's next line.
  void Lost(HttpLoss kind, const std::string& destination, uint64_t payloads,
            const char* detail = nullptr);
  // Reports the sums whose minute has passed, or every sum when final, and
  // forgets the destinations that lost nothing in their last minute; the
  // tick calls it, and the stop with final.
  void Flush(bool final = false);

 private:
  using Sums = ZebLossSums<HttpLoss, const char*>;

  // Milliseconds of the clock.
  uint64_t Now() const;
  static void Report(const std::vector<Sums::Due>& lines);

  const HttpClock clock_;
  Sums sums_;
};

#endif  // ZEB_INFLIGHT_HTTP_LOSSES_H_
