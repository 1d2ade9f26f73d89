// Stand-ins of the in-flight exchange, until the exchange arrives: no HTTP
// server runs and no connection is cached.
#include "inflight/inflight_exchange.h"

#include <memory>
#include <mutex>

#include "elements/http_proxy.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.inflight.exchange")

void StartInflight() {
  ZEB_FLOW("In-flight exchange not available");
  SetHttpProxyReceiver(AlterHttpProxies);
}

void StopInflight() {}

void PrintHttpConnections() {}

void HttpSend(CacheItem*, const char* destination) {
  ZEB_FLOW("No HTTP client: in-flight data for %.132s dropped", destination);
}

void* HttpHandler(void*) { return nullptr; }

namespace {
std::mutex proxyLock;
std::unique_ptr<HttpProxy[]> proxies;
}  // namespace

void AlterHttpProxies(HttpProxy* table, int count) {
  ZEB_FLOW("Proxy table of %d slots", count);
  std::lock_guard<std::mutex> hold(proxyLock);
  proxies.reset(table);
}
