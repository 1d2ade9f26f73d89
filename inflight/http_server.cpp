// The receiving side of the exchange: the server thread and the callback of
// the resource "inflight", which hands each document to the routing.
#include "inflight/http_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/http_peers.h"
#include "inflight/inflight_routing.h"
#include "inflight/inflight_xml.h"

ZEB_TRACE_UNIT("ZEB.inflight.server")

namespace {

constexpr uint32_t kFirstRead = 2048;
// The listen queue keeps the kernel's longest, so that a burst of
// connections from this host does not crowd out another host's connect.
constexpr int kKernelBacklog = 0;
// Requests served at once (fewer when the descriptor budget cannot give
// them), and of one peer (this host counts as one: http_peers.h), so that
// no peer holds more than a quarter of them (the connections whose
// requests are still coming wait apart, thousands of them:
// platform/hxv/hxv_waiting_room.h); the seconds a connection may stay
// idle, and in which a request must arrive whole from its accept.
constexpr uint32_t kMaxConnections = 64;
constexpr uint32_t kMaxPerPeer = 16;
constexpr uint32_t kTimeoutSeconds = 10;
// Descriptors kept for what the agent opens besides the exchange once it
// runs: its logs and traces, its IPC, its control connections.
constexpr uint32_t kKeptForLogsAndIpc = 32;

// The server made by the thread, until the exchange stops; whether it
// could be made (settled once the thread has tried, or could not start).
struct ServerState {
  std::mutex mutex;
  std::condition_variable changed;
  HXV1_server_t server = nullptr;
  bool stopping = false;
  bool settled = false;
  bool serves = false;
  HxvDescriptorBudget budget;  // of the server made next
  zebThreadHandle thread;
};

void Settle(ServerState& state, bool serves) {
  std::lock_guard<std::mutex> hold(state.mutex);
  state.settled = true;
  state.serves = serves;
  state.changed.notify_all();
}

// A server that takes nothing is told in the operator log and on standard
// error, with the address, the port, why and the settings that choose them:
// peers cannot reach this agent, and it advertises no address. error is the
// errno that came with the result.
void ReportNotServing(const char* call, int rc, int error) {
  if (rc == HXV1_E_SETTING) return;  // the refused HXV_ADDRESS is said at the start, with its fix
  HXV1_implementation_t block{};
  const bool known = HXV1_QueryImplementation(sizeof block, &block) == HXV1_OK;
  char address[INET_ADDRSTRLEN] = "?";
  if (known) inet_ntop(AF_INET, &block.address, address, sizeof address);
  const char* why = rc == HXV1_E_BIND ? strerror(error) : "the server cannot run";
  char text[600];
  snprintf(text, sizeof text,
           "The in-flight HTTP server cannot listen on port %s of address %s (%s returned %#x: "
           "%s): this agent takes no in-flight events from other agents and advertises no "
           "address; set HXV_ADDRESS to an address of this host (unset: every interface) and "
           "HXV_PORT to a free port",
           known ? std::to_string(block.port).c_str() : "?", address, call,
           static_cast<unsigned>(rc), why);
  zebLogAndTell(1, text, "");
}

ServerState& State() {
  static ServerState& state = *new ServerState;  // outlives the pool's threads
  return state;
}

// Reads the body into a new buffer, growing it when the library asks for
// more; null when it cannot be read or is over the document limit.
char* ReadBody(HXV1_request_handle_t request, uint32_t* size) {
  *size = kFirstRead;
  for (;;) {
    char* buffer = new (std::nothrow) char[*size];
    if (buffer == nullptr) {
      ZEB_ERROR("HttpInFlightReceive", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
      return nullptr;
    }
    const uint32_t room = *size;
    const int rc = HXV1_Get(request, buffer, size);
    if (rc == HXV1_OK) return buffer;
    delete[] buffer;
    if (rc != HXV1_E_BUFFER || *size <= room || *size > InflightDocumentLimit()) {
      ZEB_FLOW("HXV1_Get returned %d", rc);
      return nullptr;
    }
  }
}

}  // namespace

int HttpInFlightReceive(HXV1_request_t* request) {
  ZEB_ENTRY("HttpInFlightReceive");
  const bool kindOk = request->kind == HXV1_KIND_POST || request->kind == HXV1_KIND_PUT;
  const bool dataOk = request->dataKind == HXV1_DATA_NONE || request->dataKind == HXV1_DATA_BODY;
  if (!kindOk || !dataOk) {
    ZEB_FLOW("Received unexpected data type");
  } else {
    uint32_t length = 0;
    uint32_t reserved = 0;
    const int rc = HXV1_OpenEntity(request->request, &length, &reserved);
    uint32_t size = 0;
    char* body = rc == HXV1_OK ? ReadBody(request->request, &size) : nullptr;
    if (rc != HXV1_OK) ZEB_FLOW("HXV1_OpenEntity returned %d", rc);
    if (body != nullptr) XMLInflightReceive(body, size);
    delete[] body;
  }
  const int rc = HXV1_Response(request->request, nullptr, 0, 0);
  if (rc != HXV1_OK) ZEB_FLOW("HXV1_Response returned %d", rc);
  return rc;
}

HxvDescriptorBudget BudgetDescriptors(uint32_t destinations) {
  const HxvDescriptorBudget budget = HxvBudgetThisProcess(kKeptForLogsAndIpc, destinations, kMaxConnections);
  char text[600];
  int length = snprintf(text, sizeof text,
                        "The in-flight exchange holds up to %u connections whose requests are still coming, "
                        "serves %u requests at once and sends to %u destinations at once (ZEBAPHTTPDESTS %u), "
                        "within a soft limit of %llu descriptors, %u of them open at its start and %u kept for "
                        "logs and IPC",
                        budget.waiting, budget.places, budget.exchanges, destinations,
                        static_cast<unsigned long long>(budget.limit), budget.open, budget.kept);
  if (length > 0 && size_t(length) < sizeof text &&
      (budget.waiting < kHxvMostWaiting || budget.places < kMaxConnections || budget.exchanges < destinations))
    snprintf(text + length, sizeof text - size_t(length), "; a soft limit (ulimit -n) of %llu gives it %u, %u and %u",
             static_cast<unsigned long long>(budget.wholeLimit(destinations, kMaxConnections)), kHxvMostWaiting,
             kMaxConnections, destinations);
  zebLog(0, text, "zebapipe");
  return budget;
}

void* HttpServer(void*) {
  ZEB_ENTRY("HttpServer");
  ServerState& state = State();
  HXV1_limits_t limits;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    limits = {state.budget.places, std::min(kMaxPerPeer, state.budget.places), kTimeoutSeconds,
              uint32_t(InflightDocumentLimit()), state.budget.waiting};
  }
  HXV1_server_t server = nullptr;
  int rc = HXV1_New(&server, "inflight", HttpInFlightReceive, &limits, ServesPeer, nullptr);
  const int error = errno;
  if (rc != HXV1_OK) {
    ZEB_FLOW("HXV1_New returned %d", rc);
    ReportNotServing("HXV1_New", rc, error);
    Settle(state, false);
    return nullptr;
  }
  bool stopping;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    stopping = state.stopping;
    if (!stopping) state.server = server;
  }
  // The port is bound and takes connections from here on.
  Settle(state, !stopping);
  if (stopping) {
    HXV1_Delete(server);
    return nullptr;
  }
  // A server that the stop deletes before it listens makes HXV1_Listen
  // return at once.
  rc = HXV1_Listen(server, kKernelBacklog);
  if (rc != HXV1_OK) {
    ZEB_FLOW("HXV1_Listen returned %d", rc);
    ReportNotServing("HXV1_Listen", rc, errno);
  }
  return nullptr;
}

void StartHttpServer(const HxvDescriptorBudget& budget) {
  ServerState& state = State();
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    state.budget = budget;
    state.stopping = false;
    state.server = nullptr;
    state.settled = false;
    state.serves = false;
  }
  const int rc = ZEB_START_THREAD(state.thread, HttpServer, nullptr);
  if (rc != ZEB_THREAD_OK) {
    ZEB_ERROR("StartInflight", ZEBRC_FAILED_THREAD, static_cast<unsigned long>(rc), ZEB_SEVERITY_ERROR);
    Settle(state, false);
  }
}

bool HttpServerServes() {
  ServerState& state = State();
  std::unique_lock<std::mutex> hold(state.mutex);
  state.changed.wait(hold, [&] { return state.settled || state.stopping; });
  return state.serves && !state.stopping;
}

uint32_t HttpServerConnections() {
  ServerState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);  // the server is not deleted meanwhile
  uint32_t open = 0;
  if (state.server != nullptr) HXV1_QueryConnections(state.server, &open);
  return open;
}

void StopHttpServer() {
  ServerState& state = State();
  HXV1_server_t server;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    state.stopping = true;
    server = state.server;
    state.server = nullptr;
    state.changed.notify_all();
  }
  if (server != nullptr) {
    const int rc = HXV1_Delete(server);
    if (rc != HXV1_OK) ZEB_FLOW("HXV1_Delete returned %d", rc);
  }
  SThreadImpl::WaitThread(state.thread);
}
