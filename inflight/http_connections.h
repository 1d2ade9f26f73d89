// The sending side of the in-flight exchange: one connection object per
// destination (an agent's address list), each with a queue of XML payloads
// that a sender thread of its own posts, oldest first, one request per
// payload, to the first entry of the list that takes it.
//
// The record flow never waits for the network: Send queues the payload and
// starts the destination's sender when none runs, and every lock of the
// cache is let go before a sender connects. A destination whose exchange
// failed waits for the next "Http" tick (Resend); payloads sent to it
// meanwhile queue behind the failed one without a try, so a dead peer costs
// one attempt per tick and delays only its own queue. Queues are bounded in
// payloads and bytes (the oldest dropped), and a queue that has waited more
// than 600 seconds is dropped at its next failed resend. The number of
// destinations is bounded: a destination keeps its place while it answers;
// a new one takes the place of an idle destination or, when every one has
// work, of the destination that has failed longest, whose queue is lost.
// Every loss is counted in the operator log (inflight/http_losses.h).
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
#include "foundation/zeb_mutex.h"
#include "foundation/zeb_thread_pool.h"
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
};

// What a snapshot shows of one destination.
struct HttpDestinationState {
  std::string destination;
  int result = 0;          // the last result of the HTTP library there
  uint32_t queued = 0;     // payloads waiting, the one being sent not counted
  uint64_t bytes = 0;
  bool sending = false;    // its sender runs
  bool waiting = false;    // an exchange failed: it waits for the next tick
  WYDTIMESTAMP oldest{0, 0};  // when its queue of failed payloads last began
  uint64_t attempts = 0;   // exchanges tried
  uint64_t delivered = 0;
  uint64_t dropped = 0;    // over the queue's bounds
  uint64_t aged = 0;       // dropped after 600 seconds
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
  // and starts the destination's sender when it may send. A destination
  // without "http://", without a first entry or without any well-formed
  // entry is dropped with a trace; a payload for a new destination when no
  // place can be made is dropped and reported.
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
  // Waits until no sender runs; called without the mutex, once the cache is
  // abandoned.
  void WaitForSenders();

 private:
  friend class HttpClientConnection;

  HttpClientConnection* Find(const char* destination) const;
  // Makes room for one more destination: an idle destination gives way,
  // one that failed before one that answered, the least recently used
  // first; else the one that has failed longest, its queue lost. False
  // when every destination answers or sends.
  bool Room();
  void StartSender(HttpClientConnection* connection);
  static void* SendQueue(void* connection);

  ZebMutex& mutex_;
  const HttpClientLimits limits_;
  const PeerNetworks peers_;
  const HttpClock clock_;
  std::shared_ptr<const HttpProxyTable> proxies_;
  std::vector<std::unique_ptr<HttpClientConnection>> connections_;  // newest first
  HttpLossReport losses_;
  bool stopping_ = false;
  // Payloads for new destinations dropped because no place could be made,
  // and payloads of destinations that gave their place to new ones.
  uint64_t refused_ = 0;
  uint64_t gaveWay_ = 0;
};

#endif  // ZEB_INFLIGHT_HTTP_CONNECTIONS_H_
