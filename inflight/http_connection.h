// One destination of the connection cache (inflight/http_connections.h):
// its two queues, its sender's loop, and the exchange of one payload with
// the entry of its address list that takes it.
//
// Payloads wait in two queues, oldest first: "retry" holds those that
// failed and those that came while the destination waited for a tick (a
// resend is their next try); "fresh" holds those not yet tried. Every
// payload in retry is older than every payload in fresh.
#ifndef ZEB_INFLIGHT_HTTP_CONNECTION_H_
#define ZEB_INFLIGHT_HTTP_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/zeb_thread_pool.h"
#include "inflight/http_connections.h"
#include "platform/hxv/hxv1.h"

class CacheItem;

class HttpClientConnection {
 public:
  HttpClientConnection(HttpClientConnections& cache, const char* destination);
  // Drops the user of every queued payload; the sender has ended.
  ~HttpClientConnection();
  HttpClientConnection(const HttpClientConnection&) = delete;
  HttpClientConnection& operator=(const HttpClientConnection&) = delete;

  // The members below run under the cache's mutex, but Drain.

  const std::string& Destination() const { return destination_; }
  // Adds a user to payload and queues it: fresh, or behind the failed ones
  // while the destination waits for a tick. Payloads over the bounds are
  // dropped, oldest first, and reported.
  void Queue(CacheItem* payload);
  bool HasWork() const { return !retry_.empty() || !fresh_.empty(); }
  uint32_t Queued() const { return uint32_t(retry_.size() + fresh_.size()); }
  // A tick: the destination may be tried again.
  void EndWait() { waiting_ = false; }
  bool Waiting() const { return waiting_; }
  // Its last exchange failed; since when its exchanges fail.
  bool Failing() const { return result_ != 0; }
  // Its last exchange reached the peer.
  bool Answering() const { return attempts_ != 0 && result_ == 0; }
  // Its sender has not connected in its exchange (or is between two).
  bool Connecting() const { return sending && connected_ == 0; }
  // Its sender's exchange has gone on for kAnswerGrace seconds or more at
  // now without an answer.
  bool Overdue(const WYDTIMESTAMP& now) const;
  const WYDTIMESTAMP& FailingSince() const { return failingSince_; }
  // When a payload was last queued for it.
  const WYDTIMESTAMP& LastQueued() const { return lastQueued_; }
  // Cancels the exchange under way.
  void Cancel() const;
  // The destination gives its place while its sender runs: the exchange
  // under way is cancelled, and the sender ends without another one,
  // reporting what is left as lost.
  void GiveUp();
  HttpDestinationState State() const;
  void Print() const;

  bool sending = false;    // its sender runs
  zebThreadHandle sender;  // the sender's run

  // The sender's loop: takes payloads, oldest first, and posts each until
  // the queues are empty, an exchange fails or the cache stops. A connect
  // that times out is tried again at once, kConnectRetries times at most,
  // while the try's share of connect time (ConnectShare) lasts. Takes the
  // cache's mutex itself.
  void Drain();

  // Seconds an exchange may go on without an answer before its destination
  // counts as one that does not answer, or, when it answered its last
  // exchange, as one that answers slowly.
  static constexpr uint32_t kAnswerGrace = 5;

 private:
  // True when a delivered payload counts as not delivered ("http send
  // fails" for its first try, "http resend fails" for every try).
  static bool FailsBySetting(bool firstTry);
  // Drops the queue of failed payloads when it has waited more than 600
  // seconds, and reports it.
  void Age();
  void PushRetry(CacheItem* payload, bool atHead);

  using Clock = std::chrono::steady_clock;

  // The time in which the connects of one payload's try end: the bound per
  // entry (the connect timeout when longer) for each well-formed entry, at
  // most the bound per try.
  std::chrono::milliseconds ConnectShare() const;
  // One exchange, without the mutex: the entries in order, from the one
  // the try begins with (firstEntry_) round to the one before it, until one
  // takes the payload, each connect ending by connectsEndBy; an entry that
  // connects and then fails its exchange is passed as one that does not
  // connect. The result of the HTTP library: the failure of the last entry
  // that connected, else HXV1_E_CONNECT_TIMEOUT when one of them did not
  // answer in time or connectsEndBy came first. Sets where the next try
  // begins: the entry that took the payload, the one after the last that
  // failed its exchange, or the first that connectsEndBy left untried; and
  // *status to the HTTP status of the answer that took it.
  int Put(CacheItem* payload, const HttpProxyTable* proxies, Clock::time_point connectsEndBy, uint32_t* status);
  // Connects to uri (through proxyUri, "" for none) by connectsEndBy and
  // posts payload; connected tells whether the activity was made, *status
  // the answer's HTTP status (0 without one).
  int Exchange(const std::string& proxyUri, const std::string& uri, CacheItem* payload,
               Clock::time_point connectsEndBy, bool* connected, uint32_t* status);
  // Makes client (and activity) visible to Cancel and Print; false when
  // the cache stops or the destination gave its place.
  bool Publish(HXV1_client_t client);
  void PublishActivity(HXV1_activity_t activity);
  void Unpublish();

  HttpClientConnections& cache_;
  const std::string destination_;
  int result_ = 0;
  HXV1_client_t client_ = nullptr;
  HXV1_activity_t activity_ = nullptr;
  int connected_ = 0;
  WYDTIMESTAMP oldest_{0, 0};
  WYDTIMESTAMP failingSince_{0, 0};
  WYDTIMESTAMP lastQueued_{0, 0};
  WYDTIMESTAMP exchangeSince_{0, 0};  // when the sender's exchange under way began
  std::deque<CacheItem*> retry_;
  std::deque<CacheItem*> fresh_;
  CacheItem* current_ = nullptr;  // the payload being sent
  uint64_t bytes_ = 0;            // of both queues
  bool waiting_ = false;
  bool givenUp_ = false;
  // The entry of the list that a try begins with: the first, then the one
  // that last took a payload, the one after the last that failed its
  // exchange, or the first one that the bound of the last try left untried.
  // The sender's own: read and written without the mutex.
  size_t firstEntry_ = 0;
  uint64_t attempts_ = 0;
  uint64_t delivered_ = 0;
  uint64_t dropped_ = 0;
  uint64_t aged_ = 0;
  uint64_t refused_ = 0;
};

#endif  // ZEB_INFLIGHT_HTTP_CONNECTION_H_
