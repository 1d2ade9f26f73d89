// The connection cache: its destinations, their senders and the tick.
#include "inflight/http_connections.h"

#include <algorithm>
#include <cstring>

#include "agent/cache_item.h"
#include "foundation/zeb_error.h"
#include "foundation/zeb_trace.h"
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
  const std::vector<std::string_view> entries = DestinationEntries(destination);
  if (entries.empty()) {
    *why = "its first entry is empty";
    return false;
  }
  for (std::string_view entry : entries) {
    HttpEntry parsed;
    const char* invalid = nullptr;
    if (ParseHttpEntry(entry, &parsed, &invalid)) return true;
  }
  *why = "no entry is host[:port]";
  return false;
}

}  // namespace

HttpClientConnections::HttpClientConnections(ZebMutex& mutex, const HttpClientLimits& limits,
                                             const PeerNetworks& peers, HttpClock clock)
    : mutex_(mutex), limits_(limits), peers_(peers), clock_(clock) {}

HttpClientConnections::~HttpClientConnections() = default;

HttpClientConnection* HttpClientConnections::Find(const char* destination) const {
  for (const auto& connection : connections_)
    if (connection->Destination() == destination) return connection.get();
  return nullptr;
}

bool HttpClientConnections::Room() {
  if (connections_.size() < limits_.destinations) return true;
  // Idle destinations make room at once; their counts go with them.
  auto idle = std::find_if(connections_.rbegin(), connections_.rend(), [](const auto& connection) {
    return !connection->sending && !connection->HasWork();
  });
  if (idle == connections_.rend()) return false;
  connections_.erase(std::next(idle).base());
  return true;
}

void HttpClientConnections::Send(CacheItem* payload, const char* destination) {
  const char* why = nullptr;
  if (!Sendable(destination, &why)) {
    ZEB_FLOW("Payload for %.132s dropped: %s", destination, why);
    return;
  }
  HttpClientConnection* connection = Find(destination);
  if (connection == nullptr) {
    if (stopping_ || !Room()) {
      ++refused_;
      ZEB_FLOW("Payload for %.132s dropped: %u destinations have payloads", destination,
               limits_.destinations);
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
  for (auto it = connections_.begin(); it != connections_.end();) {
    HttpClientConnection* connection = it->get();
    if (connection->IdleSinceLastTick()) {
      ZEB_FLOW("Idle destination %s removed", connection->Destination().c_str());
      it = connections_.erase(it);
      continue;
    }
    connection->EndWait();
    StartSender(connection);
    ++it;
  }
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
  ZEB_FLOW("Destinations = %d, Refused = %llu", int(connections_.size()),
           static_cast<unsigned long long>(refused_));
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
  for (const auto& connection : connections_) SThreadImpl::WaitThread(connection->sender);
}
