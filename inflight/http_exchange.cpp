// The in-flight exchange between agents: its start and stop, and the
// entries of the sending side, each under the "Http Connections" mutex,
// which no network exchange holds.
#include <mutex>
#include <new>
#include <string>

#include "agent/global_info.h"
#include "elements/known_agents.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_setting_warning.h"
#include "foundation/base/zeb_time.h"
#include "foundation/startup/zeb_timers.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/http_peers.h"
#include "inflight/http_server.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_xml.h"
#include "platform/settings/settings.h"

ZEB_TRACE_UNIT("ZEB.inflight.exchange")

namespace {

constexpr unsigned long kTickSeconds = 60;

// A payload handed over while the exchange does not run (the routers flush
// their queues after it has stopped): the agent's own loss book counts it,
// and the agent's end logs what is still summed.
constexpr ZebLossKind kNotRunning = {ZEBRC_FAILED_TERMINATED, "ZEBRC_FAILED_TERMINATED",
                                     "in-flight payloads dropped: the in-flight exchange does not run"};

// Guards the cache pointer and, through it, the whole cache; kept to the
// end of the process.
ZebMutex& ConnectionsMutex() {
  static ZebMutex& mutex = *[] {
    auto* made = new ZebMutex;
    made->Init("Http Connections");
    return made;
  }();
  return mutex;
}

HttpClientConnections* pConnections = nullptr;
QNRA_Timerspec* httpTimer = nullptr;
HttpClock httpClock = nullptr;

// The client's own defaults are the settings' defaults.
static_assert(HttpClientLimits{}.payloads == FindSetting("ZEBAPHTTPQUEUE")->fallback &&
              HttpClientLimits{}.bytes == FindSetting("ZEBAPHTTPBYTES")->fallback &&
              HttpClientLimits{}.destinations == FindSetting("ZEBAPHTTPDESTS")->fallback);

HttpClientLimits ReadLimits() {
  HttpClientLimits limits;
  limits.payloads = static_cast<uint32_t>(SettingNumber("ZEBAPHTTPQUEUE"));
  limits.bytes = static_cast<uint64_t>(SettingNumber("ZEBAPHTTPBYTES"));
  limits.destinations = static_cast<uint32_t>(SettingNumber("ZEBAPHTTPDESTS"));
  return limits;
}

// A list that cannot be read is said as a refused setting, and no peer
// besides this host's and the directory's machines is taken.
PeerNetworks ReadPeers() {
  PeerNetworks peers;
  std::string error;
  const char* text = SettingText("ZEBAPPEERS", "");
  if (!peers.Parse(text, &error)) {
    ZEB_FLOW("ZEBAPPEERS refused: %s", error.c_str());
    ReportRefusedSetting("ZEBAPPEERS", text, "StartInflight", ZEB_HERE);
    peers = PeerNetworks();
  }
  if (peers.AcceptsAnyone())
    zebLog(0, "The in-flight HTTP server takes documents from any peer (ZEBAPPEERS=*)", "zebapipe");
  return peers;
}

}  // namespace

void SetHttpClock(HttpClock clock) { httpClock = clock; }

void StartInflight() {
  ZEB_ENTRY("StartInflight");
  const PeerNetworks peers = ReadPeers();
  ServePeers(peers);
  HttpClientLimits limits = ReadLimits();
  // The client and the server within one budget: the server's connections
  // never take the descriptors of the client's exchanges.
  const HxvDescriptorBudget budget = BudgetDescriptors(limits.destinations);
  limits.destinations = budget.exchanges;
  StartHttpServer(budget);
  {
    std::lock_guard<ZebMutex> hold(ConnectionsMutex());
    if (pConnections == nullptr) {
      pConnections = new (std::nothrow)
          HttpClientConnections(ConnectionsMutex(), limits, peers, httpClock != nullptr ? httpClock : GetTime);
      if (pConnections == nullptr)
        ZEB_ERROR("StartInflight", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
      else
        CreateTimer("Http", httpTimer, kTickSeconds, pConnections);
    }
  }
  SetHttpProxyReceiver(AlterHttpProxies);
  SetKnownAgentsReceiver(ServeMachines);
}

void StopInflight() {
  ZEB_ENTRY("StopInflight");
  HttpClientConnections* cache;
  {
    std::lock_guard<ZebMutex> hold(ConnectionsMutex());
    cache = pConnections;
    pConnections = nullptr;
    if (cache != nullptr) cache->Abandon();
  }
  DeleteTimer(httpTimer);
  if (cache != nullptr) {
    cache->WaitForSenders();
    delete cache;
  }
  StopHttpServer();
}

void HttpSend(CacheItem* payload, const char* destination) {
  std::lock_guard<ZebMutex> hold(ConnectionsMutex());
  if (pConnections == nullptr) {
    ZEB_FLOW("No HTTP client: in-flight data for %.132s dropped", destination);
    zebLost(ZEB_HERE, kNotRunning, ShownDestination(destination), 1);
    return;
  }
  pConnections->Send(payload, destination);
}

void AlterHttpProxies(HttpProxy* table, int count) {
  ZEB_FLOW("Proxy table of %d slots", count);
  std::lock_guard<ZebMutex> hold(ConnectionsMutex());
  if (pConnections != nullptr)
    pConnections->SetProxies(table, count);
  else
    delete[] table;
}

void PrintHttpConnections() {
  ZEB_FLOW("Server connections = %u", HttpServerConnections());
  std::lock_guard<ZebMutex> hold(ConnectionsMutex());
  if (pConnections != nullptr) pConnections->Print();
}

std::vector<HttpDestinationState> HttpConnectionStates() {
  std::lock_guard<ZebMutex> hold(ConnectionsMutex());
  return pConnections != nullptr ? pConnections->States() : std::vector<HttpDestinationState>();
}

void* HttpHandler(void*) {
  ZEB_ENTRY("HttpHandler");
  std::lock_guard<ZebMutex> hold(ConnectionsMutex());
  if (pConnections != nullptr) pConnections->Resend();
  return nullptr;
}
