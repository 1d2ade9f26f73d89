// The sending side of the in-flight exchange: one connection object per
// destination (an agent's address list), each with a queue of XML payloads
// that a sender thread of its own posts, oldest first, one request per
// payload, to an entry of the list that takes it: a try goes through the
// entries in order from the one that last took a payload (the first, for a
// new destination) round to the one before it, and passes over an entry
// that fails the exchange as one that does not connect.
//
// The record flow never waits for the network: Send queues the payload and
// starts the destination's sender when none runs, and every lock of the
// cache is let go before a sender connects. The connects of one payload's
// try end within a share of time (HttpClientLimits): a connect that times
// out is tried again at once, twice at most, while the share lasts, and
// the entries that the share leaves untried are where the next try begins,
// so that every entry of a long list is reached within a few ticks. A try
// lasts at most its share and the request time-out of the last entry that
// connected. A destination whose try failed waits for the next "Http" tick
// (Resend), and payloads sent to it meanwhile queue behind the failed one
// without a try, so a dead peer costs one bounded try per tick and delays
// only its own queue. Queues are bounded in payloads and bytes (the oldest
// dropped), and a queue that has waited more than 600 seconds is dropped at
// its next failed resend. The number of destinations is bounded: a
// destination that answers keeps its place against those that do not. A
// new one takes the place of a destination that does not answer: an idle
// one first, then one that waits for the tick, then one whose sender is
// still connecting or whose exchange has gone 5 seconds without an answer
// (when it did not answer its last one), then one that has connected but
// never answered or failed its last exchange (an exchange under way is
// cancelled); within each, the one that has failed longest first; its
// queue is lost. Only when none is left, one that answered its last
// exchange and waits more than 5 seconds for the answer to this one gives
// its place, and then the idle answering destination used least recently;
// one that answered its last exchange and is in one younger than 5 seconds
// keeps it. Every loss is counted in the operator log
// (inflight/http_losses.h), those of the stop included.
//
// Every member but the constructor expects the caller to hold the cache's
// mutex ("Http Connections"), except WaitForSenders and the destructor,
// which run once the cache is abandoned and unreachable.
#ifndef ZEB_INFLIGHT_HTTP_CONNECTIONS_H_
#define ZEB_INFLIGHT_HTTP_CONNECTIONS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "elements/http_proxy.h"
#include "foundation/base/zeb_mutex.h"
#include "foundation/base/zeb_thread_pool.h"
#include "inflight/http_entries.h"
#include "inflight/http_losses.h"
#include "platform/hxv/hxv1.h"
#include "platform/wyd/wyd_types.h"

class CacheItem;

// Bounds of the cache.
struct HttpClientLimits {
  uint32_t payloads = 1000;           // queued per destination
  uint64_t bytes = uint64_t{16} << 20;  // queued per destination
  uint32_t destinations = 64;
  // The connects of one payload's try, every entry and the tries again of
  // those that timed out, end within this for each entry of the
  // destination (its connect timeout when longer), and within the second
  // bound in all: half of the 60-second tick.
  uint32_t connectMsPerEntry = 5000;
  uint32_t connectMsPerTry = 30000;
};

// What a snapshot shows of one destination.
struct HttpDestinationState {
  std::string destination;
  int result = 0;          // the last result of the HTTP library there
  uint32_t queued = 0;     // payloads waiting, the one being sent not counted
  uint64_t bytes = 0;
  bool sending = false;    // its sender runs
  bool connected = false;  // its sender has connected in its exchange
  bool waiting = false;    // an exchange failed: it waits for the next tick
  WYDTIMESTAMP oldest{0, 0};  // when its queue of failed payloads last began
  uint64_t attempts = 0;   // exchanges tried
  uint64_t delivered = 0;
  uint64_t dropped = 0;    // over the queue's bounds
  uint64_t aged = 0;       // dropped after 600 seconds
  uint64_t refused = 0;    // answered 4xx
};

// The installed proxy table, owned.
struct HttpProxyTable {
  std::unique_ptr<HttpProxy[]> slots;
  int count = 0;
};

class HttpClientConnection;

class HttpClientConnections {
 public:
  // mutex guards the cache and outlives it; peers lists the special
  // addresses that destinations may use; clock gives the queues' times.
  HttpClientConnections(ZebMutex& mutex, const HttpClientLimits& limits, const PeerNetworks& peers,
                        HttpClock clock);
  ~HttpClientConnections();
  HttpClientConnections(const HttpClientConnections&) = delete;
  HttpClientConnections& operator=(const HttpClientConnections&) = delete;

  // Queues payload (DataXML) for destination, adding a user of its own,
  // and starts the destination's sender when it may send. A payload for a
  // destination without "http://", without a first entry or without any
  // well-formed entry, and one for a new destination when no place can be
  // made, is dropped and reported.
  void Send(CacheItem* payload, const char* destination);

  // The tick: starts the sender of every destination with queued payloads
  // that has none running, and reports the losses summed since the last
  // report.
  void Resend();

  // Installs table (owned, count slots; null and 0: none).
  void SetProxies(HttpProxy* table, int count);

  void Print() const;
  std::vector<HttpDestinationState> States() const;

  // Marks the cache as stopping and cancels every exchange under way; the
  // senders end soon after, without another attempt.
  void Abandon();
  // Waits until no sender runs, then reports what is still queued as lost
  // and every sum of the report; called without the mutex, once the cache
  // is abandoned and unreachable.
  void WaitForSenders();

 private:
  friend class HttpClientConnection;

  HttpClientConnection* Find(const char* destination) const;
  // Makes room for one more destination, as the head of this file says.
  // False when every destination keeps its place.
  bool Room();
  // Deletes the destinations that gave their place while their sender ran,
  // once it has ended.
  void Reap();
  void StartSender(HttpClientConnection* connection);
  static void* SendQueue(void* connection);

  ZebMutex& mutex_;
  const HttpClientLimits limits_;
  const PeerNetworks peers_;
  const HttpClock clock_;
  std::shared_ptr<const HttpProxyTable> proxies_;
  std::vector<std::unique_ptr<HttpClientConnection>> connections_;  // newest first
  // Destinations that gave their place while their sender ran, until it
  // ends.
  std::vector<std::unique_ptr<HttpClientConnection>> leaving_;
  HttpLossReport losses_;
  bool stopping_ = false;
  // Payloads for new destinations dropped because no place could be made,
  // and payloads of destinations that gave their place to new ones.
  uint64_t refused_ = 0;
  uint64_t gaveWay_ = 0;
};

#endif  // ZEB_INFLIGHT_HTTP_CONNECTIONS_H_
