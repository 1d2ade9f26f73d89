// The connection cache: its destinations, their senders and the tick.
#include "inflight/http_connections.h"

#include <algorithm>
#include <cstring>

#include "agent/cache_item.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/http_connection.h"

ZEB_TRACE_UNIT("ZEB.inflight.connections")

namespace {

// True when destination has the form of an address list with at least one
// well-formed entry; why tells what it lacks.
bool Sendable(const char* destination, const char** why) {
  if (strncmp(destination, "http://", 7) != 0) {
    *why = "it does not begin with http://";
    return false;
  }
  if (DestinationEntries(destination).empty()) {
    *why = "its first entry is empty";
    return false;
  }
  if (WellFormedEntries(destination) != 0) return true;
  *why = "no entry is host[:port]";
  return false;
}

// How readily a destination gives its place to a new one, from never to
// first: one that answered its last exchange and is in one younger than
// kAnswerGrace seconds; an idle one that answered; one that answered its
// last exchange and waits longer for the answer to this one, however long
// (the request time-out ends it); one that has only connected (its last
// exchange, if any, failed) and waits for an answer; one whose exchange has
// gone on kAnswerGrace seconds without an answer or a connect, or that is
// still connecting and did not answer last; one that waits for the tick; an
// idle one that failed.
enum GivingWayRank {
  kKept,
  kIdleAnswering,
  kSlowAnswering,
  kAwaitingAnswer,
  kNotAnswering,
  kWaitingForTick,
  kIdleFailing,
};

GivingWayRank GivingWay(const HttpClientConnection& connection, const WYDTIMESTAMP& now) {
  if (!connection.sending) {
    if (connection.Answering()) return connection.HasWork() ? kKept : kIdleAnswering;
    return connection.HasWork() ? kWaitingForTick : kIdleFailing;
  }
  const bool overdue = connection.Overdue(now);
  if (connection.Answering()) {
    if (!overdue) return kKept;
    return connection.Connecting() ? kNotAnswering : kSlowAnswering;
  }
  if (overdue || connection.Connecting()) return kNotAnswering;
  return kAwaitingAnswer;
}

// Within a rank: the destination failing longest first; an answering one,
// and one on its first try, by its last payload.
const WYDTIMESTAMP& Since(const HttpClientConnection& connection) {
  return connection.Failing() ? connection.FailingSince() : connection.LastQueued();
}

}  // namespace

HttpClientConnections::HttpClientConnections(ZebMutex& mutex, const HttpClientLimits& limits,
                                             const PeerNetworks& peers, HttpClock clock)
    : mutex_(mutex), limits_(limits), peers_(peers), clock_(clock), losses_(clock) {}

HttpClientConnections::~HttpClientConnections() = default;

HttpClientConnection* HttpClientConnections::Find(const char* destination) const {
  for (const auto& connection : connections_)
    if (connection->Destination() == destination) return connection.get();
  return nullptr;
}

bool HttpClientConnections::Room() {
  Reap();
  if (connections_.size() < limits_.destinations) return true;
  WYDTIMESTAMP now;
  clock_(&now);
  auto givesWayFirst = [&now](const std::unique_ptr<HttpClientConnection>& a,
                              const std::unique_ptr<HttpClientConnection>& b) {
    const int rankA = GivingWay(*a, now);
    const int rankB = GivingWay(*b, now);
    if (rankA != rankB) return rankA > rankB;
    return TimeCompare(&Since(*a), &Since(*b)) < 0;
  };
  auto best = std::min_element(connections_.begin(), connections_.end(), givesWayFirst);
  if (GivingWay(**best, now) == kKept) return false;
  HttpClientConnection& leaving = **best;
  if (leaving.sending) {
    // Its sender counts what it leaves once its exchange is cancelled.
    ZEB_FLOW("Destination %s gives its place while it sends", leaving.Destination().c_str());
    leaving.GiveUp();
    leaving_.push_back(std::move(*best));
  } else {
    ZEB_FLOW("Destination %s gives its place, %u payloads dropped", leaving.Destination().c_str(),
             leaving.Queued());
    gaveWay_ += leaving.Queued();
    losses_.Lost(HttpLoss::kGaveWay, leaving.Destination(), leaving.Queued());
  }
  connections_.erase(best);
  return true;
}

void HttpClientConnections::Reap() {
  std::erase_if(leaving_, [](const std::unique_ptr<HttpClientConnection>& connection) {
    return !connection->sending;
  });
}

void HttpClientConnections::Send(CacheItem* payload, const char* destination) {
  const char* why = nullptr;
  if (!Sendable(destination, &why)) {
    ZEB_FLOW("Payload for %.132s dropped: %s", destination, why);
    losses_.Lost(HttpLoss::kMalformed, destination, 1, why);
    return;
  }
  HttpClientConnection* connection = Find(destination);
  if (connection == nullptr) {
    if (stopping_) {
      ZEB_FLOW("Payload for %.132s dropped: the exchange stops", destination);
      losses_.Lost(HttpLoss::kStopped, destination, 1);
      return;
    }
    if (!Room()) {
      ++refused_;
      ZEB_FLOW("Payload for %.132s dropped: %u destinations answer or send", destination,
               limits_.destinations);
      losses_.Lost(HttpLoss::kNoRoom, destination, 1);
      return;
    }
    auto made = std::unique_ptr<HttpClientConnection>(new (std::nothrow) HttpClientConnection(*this, destination));
    if (made == nullptr) {
      ZEB_ERROR("HttpClientConnections::Send", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
      return;
    }
    connection = made.get();
    connections_.insert(connections_.begin(), std::move(made));
  }
  connection->Queue(payload);
  StartSender(connection);
}

void HttpClientConnections::StartSender(HttpClientConnection* connection) {
  if (stopping_ || connection->sending || !connection->HasWork() || connection->Waiting()) return;
  connection->sending = true;
  const int rc = ZEB_START_THREAD(connection->sender, SendQueue, connection);
  if (rc != ZEB_THREAD_OK) {
    connection->sending = false;
    ZEB_ERROR("HttpClientConnections::StartSender", ZEBRC_FAILED_THREAD, static_cast<unsigned long>(rc),
              ZEB_SEVERITY_ERROR);
  }
}

void* HttpClientConnections::SendQueue(void* connection) {
  static_cast<HttpClientConnection*>(connection)->Drain();
  return nullptr;
}

void HttpClientConnections::Resend() {
  ZEB_ENTRY("HttpClientConnections::Resend");
  if (stopping_) return;
  Reap();
  for (const auto& connection : connections_) {
    connection->EndWait();
    StartSender(connection.get());
  }
  losses_.Flush();
}

void HttpClientConnections::SetProxies(HttpProxy* table, int count) {
  if (table == nullptr || count <= 0) {
    delete[] table;
    proxies_.reset();
    return;
  }
  auto installed = std::make_shared<HttpProxyTable>();
  installed->slots.reset(table);
  installed->count = count;
  proxies_ = std::move(installed);
}

void HttpClientConnections::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("Destinations = %d, Refused = %llu, Gave way = %llu", int(connections_.size()),
           static_cast<unsigned long long>(refused_), static_cast<unsigned long long>(gaveWay_));
  for (const auto& connection : connections_) connection->Print();
}

std::vector<HttpDestinationState> HttpClientConnections::States() const {
  std::vector<HttpDestinationState> states;
  for (const auto& connection : connections_) states.push_back(connection->State());
  return states;
}

void HttpClientConnections::Abandon() {
  stopping_ = true;
  for (const auto& connection : connections_) connection->Cancel();
}

void HttpClientConnections::WaitForSenders() {
  for (auto* list : {&connections_, &leaving_})
    for (const auto& connection : *list) SThreadImpl::WaitThread(connection->sender);
  for (const auto& connection : connections_)
    losses_.Lost(HttpLoss::kStopped, connection->Destination(), connection->Queued());
  losses_.Flush(true);
}
