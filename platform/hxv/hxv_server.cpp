// The HTTP server over libmicrohttpd. HXV1_New binds the port itself, so
// that a taken port is known at once; HXV1_Listen starts a daemon that
// serves every connection on a thread of its own, so that a slow peer or a
// slow callback holds up only its own connection, and keeps the server's
// gate (hxv_gate.h): the connections reach the daemon only through it.
//
// Limits act before the body reaches the callback: the peer test at
// accept; in the gate, which holds thousands of connections until their
// requests have come (hxv_waiting_room.h; as many as the process's
// descriptor budget leaves, hxv_descriptor_budget.h), a header block that
// two readers could take apart differently; each source's share and the
// connection limit as a request takes a place of the daemon's (a whole one
// takes the place of an unfinished one, or waits for one:
// hxv_connection_table.h); in the daemon
// the idle timeout, a request whose body length is ambiguous (two
// Content-Lengths that differ, or one beside a Transfer-Encoding) with 400
// and a Content-Length over the body limit with 413, both before any body
// byte is read, and a chunked body that grows past it by closing the
// connection. A connection carries one request: it is closed once
// answered. The gate cuts every connection whose request has not arrived
// whole within the timeout of its accept, however steadily it trickles in.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/hxv/hxv1.h"
#include "platform/hxv/hxv_descriptor_budget.h"
#include "platform/hxv/hxv_gate.h"
#include "platform/hxv/hxv_server_probe.h"
#include "platform/hxv/hxv_server_state.h"
#include "platform/hxv/hxv_settings.h"
#include "platform/settings/settings.h"

struct HxvRequest {
  HxvServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  uint32_t kind = 0;
  std::string body;
  bool answered = false;
};

namespace {

constexpr HXV1_limits_t kDefaultLimits = {64, 16, 10, 1 << 20, 0};

// Servers not yet deleted: HXV1_Listen finds its server here, so that a
// server deleted before it listens is recognised.
std::mutex registryMutex;
std::set<HxvServer*> registry;

// The gate checks the header block of a connection's first request only:
// every answer closes its connection.
MHD_Result Answer(MHD_Connection* connection, unsigned status, const void* data = nullptr,
                  size_t length = 0) {
  MHD_Response* response =
      MHD_create_response_from_buffer(length, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close") != MHD_YES) {
    MHD_destroy_response(response);
    return MHD_NO;
  }
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

uint32_t KindOf(const char* method) {
  if (strcmp(method, MHD_HTTP_METHOD_POST) == 0) return HXV1_KIND_POST;
  if (strcmp(method, MHD_HTTP_METHOD_PUT) == 0) return HXV1_KIND_PUT;
  return HXV1_KIND_OTHER;
}

// True when the request announces a body longer than limit.
bool AnnouncedTooLong(MHD_Connection* connection, uint32_t limit) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return false;
  if (strspn(length, "0123456789") != strlen(length) || strlen(length) > 12) return true;
  return strtoull(length, nullptr, 10) > limit;
}

// What the framing headers of a request say, header by header.
struct Framing {
  int lengths = 0;         // Content-Length headers
  bool lengthsDiffer = false;
  std::string firstLength;
  bool transferEncoding = false;
};

MHD_Result CountFraming(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
  Framing* framing = static_cast<Framing*>(cls);
  if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) framing->transferEncoding = true;
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) != 0) return MHD_YES;
  const std::string length = value != nullptr ? value : "";
  if (framing->lengths++ == 0)
    framing->firstLength = length;
  else if (length != framing->firstLength)
    framing->lengthsDiffer = true;
  return MHD_YES;
}

// True when the request's body could end at more than one place: Content-
// Length headers that disagree, or a Content-Length beside a Transfer-
// Encoding. A peer in between may have read another body than the one this
// server would read.
bool AmbiguouslyFramed(MHD_Connection* connection) {
  Framing framing;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CountFraming, &framing);
  return framing.lengthsDiffer || (framing.lengths != 0 && framing.transferEncoding);
}

int SocketOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

sockaddr_in PeerOf(MHD_Connection* connection) {
  sockaddr_in peer{};
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info != nullptr && info->client_addr != nullptr && info->client_addr->sa_family == AF_INET)
    memcpy(&peer, info->client_addr, sizeof peer);
  return peer;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* upload, size_t* uploadSize, void** state) {
  HxvServer* server = static_cast<HxvServer*>(cls);
  HxvRequest* request = static_cast<HxvRequest*>(*state);
  if (request == nullptr) {
    if (strcmp(url, server->path.c_str()) != 0) return Answer(connection, MHD_HTTP_NOT_FOUND);
    if (AmbiguouslyFramed(connection)) {
      HXV_TRACE("Request whose body length is ambiguous refused");
      return Answer(connection, MHD_HTTP_BAD_REQUEST);
    }
    if (AnnouncedTooLong(connection, server->limits.bodyLimit)) {
      HXV_TRACE("Body announced over %u bytes refused",
                  server->limits.bodyLimit);
      return Answer(connection, MHD_HTTP_CONTENT_TOO_LARGE);
    }
    request = new (std::nothrow) HxvRequest;
    if (request == nullptr) return MHD_NO;
    request->server = server;
    request->connection = connection;
    request->kind = KindOf(method);
    *state = request;
    ++server->requestsHeld;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    if (*uploadSize > server->limits.bodyLimit - request->body.size()) {
      HXV_TRACE("Body over %u bytes cut off", server->limits.bodyLimit);
      return MHD_NO;
    }
    request->body.append(upload, *uploadSize);
    *uploadSize = 0;
    // How far it has come, for the choice of a place given up.
    const int fd = SocketOf(connection);
    std::lock_guard<std::mutex> hold(server->mutex);
    server->connections->Progress(fd, request->body.size());
    return MHD_YES;
  }
  {
    // Cut while its last bytes came in: no answer. Otherwise the deadline
    // stops while the callback runs.
    const int fd = SocketOf(connection);
    std::lock_guard<std::mutex> hold(server->mutex);
    if (server->connections->IsCut(fd)) return MHD_NO;
    server->connections->Received(fd);
  }
  HXV1_request_t info{request, request->kind,
                      request->body.empty() ? HXV1_DATA_NONE : HXV1_DATA_BODY, PeerOf(connection)};
  server->callback(&info);
  if (!request->answered) return Answer(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  return MHD_YES;
}

void Completed(void* cls, MHD_Connection* /*connection*/, void** state,
               MHD_RequestTerminationCode /*code*/) {
  HxvServer* server = static_cast<HxvServer*>(cls);
  if (*state != nullptr) --server->requestsHeld;
  delete static_cast<HxvRequest*>(*state);
  *state = nullptr;
}

// A connection the daemon stops serving leaves the table, its socket still
// open, and makes room for another.
void Notified(void* cls, MHD_Connection* connection, void** /*socketContext*/,
              MHD_ConnectionNotificationCode code) {
  if (code != MHD_CONNECTION_NOTIFY_CLOSED) return;
  HxvServer* server = static_cast<HxvServer*>(cls);
  {
    std::lock_guard<std::mutex> hold(server->mutex);
    server->connections->Close(SocketOf(connection));
  }
  HxvWake(server);
}

void Logger(void* /*cls*/, const char* format, va_list arguments) {
  if (!hxvTrace.On(TRC1_LEVEL_FLOW)) return;
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  HXV_TRACE("%s", text);
}

uint32_t OrDefault(uint32_t value, uint32_t defaultValue) {
  return value != 0 ? value : defaultValue;
}

uint32_t ServerPort() { return static_cast<uint32_t>(SettingNumber("HXV_PORT")); }

// The address that the server listens on (HXV_ADDRESS; unset, INADDR_ANY:
// every interface); false for a refused value, which never widens to every
// interface.
bool ServerAddress(in_addr* address) {
  if (SettingRefused("HXV_ADDRESS")) return false;
  return inet_pton(AF_INET, SettingText("HXV_ADDRESS", "0.0.0.0"), address) == 1;
}

}  // namespace

int HXV1_New(HXV1_server_t* server, const char* resource, HXV1_callback_t callback,
             const HXV1_limits_t* limits, HXV1_peer_test_t peerTest, void* peerArgument) {
  if (server == nullptr || resource == nullptr || callback == nullptr) return HXV1_E_PARAMETER;
  const uint32_t port = ServerPort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (!ServerAddress(&address.sin_addr)) return HXV1_E_SETTING;
  const HXV1_limits_t& given = limits != nullptr ? *limits : kDefaultLimits;
  HXV1_limits_t served = {OrDefault(given.maxConnections, kDefaultLimits.maxConnections),
                          OrDefault(given.maxPerPeer, kDefaultLimits.maxPerPeer),
                          OrDefault(given.timeoutSeconds, kDefaultLimits.timeoutSeconds),
                          OrDefault(given.bodyLimit, kDefaultLimits.bodyLimit), given.waitingRoom};
  if (served.waitingRoom == 0) {
    // Made before the server's own descriptors, which it counts apart.
    const HxvDescriptorBudget budget = HxvBudgetThisProcess(kHxvKeptByDefault, 0, served.maxConnections);
    HXV_TRACE("Soft limit of %llu descriptors, %u open: %u places, a waiting room of %u",
              static_cast<unsigned long long>(budget.limit), budget.open, budget.places, budget.waiting);
    served.maxConnections = budget.places;
    served.waitingRoom = budget.waiting;
  }
  served.maxPerPeer = std::min(served.maxPerPeer, served.maxConnections);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return HXV1_E_SERVER;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    HXV_TRACE("Port %u cannot be bound: %s", port, strerror(error));
    close(fd);
    errno = error;
    return HXV1_E_BIND;
  }
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  HxvServer* made = wakeFd >= 0 ? new (std::nothrow) HxvServer : nullptr;
  if (made == nullptr) {
    if (wakeFd >= 0) close(wakeFd);
    close(fd);
    return HXV1_E_MEMORY;
  }
  made->path = std::string("/") + resource;
  made->callback = callback;
  made->limits = served;
  made->peerTest = peerTest;
  made->peerArgument = peerArgument;
  made->listenFd = fd;
  made->wakeFd = wakeFd;
  made->connections = std::make_unique<HxvConnectionTable>(
      made->limits.maxConnections, made->limits.maxPerPeer, std::chrono::seconds(made->limits.timeoutSeconds));
  std::lock_guard<std::mutex> hold(registryMutex);
  registry.insert(made);
  *server = made;
  return HXV1_OK;
}

int HXV1_Listen(HXV1_server_t server, int backlog) {
  {
    std::lock_guard<std::mutex> hold(registryMutex);
    if (registry.count(server) == 0) return HXV1_E_PARAMETER;
    std::lock_guard<std::mutex> holdServer(server->mutex);
    ++server->listeners;
  }
  std::unique_lock<std::mutex> lock(server->mutex);
  int rc = HXV1_OK;
  if (!server->deleted && server->daemon == nullptr) {
    if (backlog > 0) listen(server->listenFd, backlog);
    // The gate keeps to the connection limit, and to half as many again
    // with the connections it has cut and the daemon has not yet closed;
    // the daemon's own limit leaves room for those it has closed and not
    // yet freed besides. It must never be reached: a connection added
    // beyond it leaves a lock of the daemon held, and its stop waits for
    // ever.
    const HXV1_limits_t& limits = server->limits;
    server->daemon = MHD_start_daemon(
        MHD_USE_ERROR_LOG | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET |
            MHD_USE_ITC,
        0, nullptr, nullptr, Access, server, MHD_OPTION_EXTERNAL_LOGGER, Logger, nullptr,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(4 * limits.maxConnections),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.timeoutSeconds), MHD_OPTION_NOTIFY_COMPLETED,
        Completed, server, MHD_OPTION_NOTIFY_CONNECTION, Notified, server, MHD_OPTION_END);
    if (server->daemon == nullptr) rc = HXV1_E_SERVER;
  }
  const bool serving = rc == HXV1_OK && !server->deleted;
  lock.unlock();
  if (serving && !HxvKeepGate(*server)) rc = HXV1_E_SERVER;
  lock.lock();
  --server->listeners;
  server->changed.notify_all();
  return rc;
}

int HXV1_Delete(HXV1_server_t server) {
  {
    std::lock_guard<std::mutex> hold(registryMutex);
    if (registry.erase(server) == 0) return HXV1_E_PARAMETER;
  }
  MHD_Daemon* daemon;
  {
    std::unique_lock<std::mutex> lock(server->mutex);
    server->deleted = true;
    HxvWake(server);
    server->changed.wait(lock, [&] { return server->listeners == 0; });
    daemon = server->daemon;
    server->daemon = nullptr;
  }
  // Stopping the daemon waits for its connection threads, and so for every
  // callback that runs, and closes their connections.
  if (daemon != nullptr) MHD_stop_daemon(daemon);
  close(server->listenFd);
  close(server->wakeFd);
  delete server;
  return HXV1_OK;
}

int HXV1_QueryConnections(HXV1_server_t server, uint32_t* open) {
  if (server == nullptr || open == nullptr) return HXV1_E_PARAMETER;
  // The daemon runs its own polling thread: asking for its count runs no
  // clean-up, and so no callback, in this thread.
  std::lock_guard<std::mutex> hold(server->mutex);
  const MHD_DaemonInfo* info =
      server->daemon != nullptr ? MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS) : nullptr;
  *open = (info != nullptr ? info->num_connections : 0) + server->waiting;
  return HXV1_OK;
}

void HxvWake(HxvServer* server) {
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = write(server->wakeFd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

int HxvQueryRequestsHeld(HXV1_server_t server, uint32_t* held) {
  if (server == nullptr || held == nullptr) return HXV1_E_PARAMETER;
  *held = server->requestsHeld;
  return HXV1_OK;
}

int HxvQueryHeaderBytes(HXV1_server_t server, uint64_t* peeked, uint64_t* checked) {
  if (server == nullptr || peeked == nullptr || checked == nullptr) return HXV1_E_PARAMETER;
  *peeked = server->headerBytesPeeked;
  *checked = server->headerBytesChecked;
  return HXV1_OK;
}

int HXV1_OpenEntity(HXV1_request_handle_t request, uint32_t* length, uint32_t* /*reserved*/) {
  if (request == nullptr) return HXV1_E_PARAMETER;
  if (request->body.empty()) return HXV1_E_NO_ENTITY;
  if (length != nullptr) *length = static_cast<uint32_t>(request->body.size());
  return HXV1_OK;
}

int HXV1_Get(HXV1_request_handle_t request, void* buffer, uint32_t* size) {
  if (request == nullptr || size == nullptr) return HXV1_E_PARAMETER;
  uint32_t length = static_cast<uint32_t>(request->body.size());
  if (buffer == nullptr || *size < length) {
    *size = length;
    return HXV1_E_BUFFER;
  }
  memcpy(buffer, request->body.data(), length);
  *size = length;
  return HXV1_OK;
}

int HXV1_Response(HXV1_request_handle_t request, const void* data, uint32_t length,
                  uint32_t status) {
  if (request == nullptr || (data == nullptr && length != 0)) return HXV1_E_PARAMETER;
  if (request->answered) return HXV1_E_STATE;
  if (Answer(request->connection, status != 0 ? status : MHD_HTTP_OK, data, length) != MHD_YES)
    return HXV1_E_STATE;
  request->answered = true;
  return HXV1_OK;
}

int HXV1_QueryImplementation(uint32_t size, void* info) {
  if (info == nullptr || size < sizeof(HXV1_implementation_t)) return HXV1_E_PARAMETER;
  in_addr address;
  if (!ServerAddress(&address)) return HXV1_E_SETTING;
  HXV1_implementation_t block{};
  snprintf(block.name, sizeof block.name, "hxv");
  snprintf(block.version, sizeof block.version, "1.0");
  block.address = address.s_addr;
  block.port = ServerPort();
  memcpy(info, &block, sizeof block);
  return HXV1_OK;
}
