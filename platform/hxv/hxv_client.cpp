// The HTTP client over libcurl. HXV1_NewActivity connects a socket itself,
// within the connect timeout, and libcurl sends the request over exactly
// that socket: the peer that was reached is the peer that gets the body.
// The proxy is always set (empty for none), so that no proxy comes from
// the environment; only http, no redirects, no signals, no "Expect".
// Every wait also watches the client's cancel event, so that a cancelled
// client ends its connects and requests at once; a client's connects also
// end by the bound its owner set (HXV1_LimitConnects).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "platform/hxv/hxv1.h"
#include "platform/hxv/hxv_settings.h"
#include "platform/hxv/hxv_uri.h"
#include "platform/settings/settings.h"

using Clock = std::chrono::steady_clock;

struct HxvClient {
  bool viaProxy = false;
  HxvUri proxy;
  int cancelFd = -1;  // readable once the client is cancelled
  std::atomic<bool> cancelled{false};
  Clock::time_point connectsEndBy = Clock::time_point::max();  // HXV1_LimitConnects
};

struct HxvActivity {
  HxvClient* client = nullptr;  // null: a direct activity without a client
  bool viaProxy = false;
  HxvUri target;       // the URI asked for
  sockaddr_in peer{};  // the address connected: the target's or the proxy's
  int fd = -1;         // the connected socket until libcurl takes it
  bool entity = false;
  bool requested = false;
  std::string body;
};

namespace {

constexpr size_t kLongestReply = 64 * 1024;

std::string Dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

bool Cancelled(const HxvClient* client) { return client != nullptr && client->cancelled; }

uint32_t ConnectTimeout() { return static_cast<uint32_t>(SettingNumber("HXV_CONNECT_TIMEOUT_MS")); }

// A socket connected to address within timeoutMs, or -1; errno ECANCELED
// when cancelFd (-1: none) became readable first.
int ConnectWithin(const sockaddr_in& address, uint32_t timeoutMs, int cancelFd) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd wait[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
      // Rounded up: the wait never ends before its deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      int ready = poll(wait, cancelFd >= 0 ? 2 : 1,
                       static_cast<int>(left.count() > 0 ? left.count() : 0));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        errno = ready == 0 ? ETIMEDOUT : errno;
        break;
      }
      if (cancelFd >= 0 && wait[1].revents != 0) {
        errno = ECANCELED;
        break;
      }
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      errno = error;
      rc = error == 0 ? 0 : -1;
      break;
    }
  }
  if (rc != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// libcurl's global set-up is not thread-safe, and the TLS library's state
// that it makes for the thread running it is freed at the end only for the
// thread that ends the program: it runs as the program loads, on the main
// thread, before any other thread is started.
[[maybe_unused]] const CURLcode curlReady = curl_global_init(CURL_GLOBAL_NOTHING);

// libcurl's socket: the activity's connected one, handed over once.
curl_socket_t OpenSocket(void* cls, curlsocktype /*purpose*/, curl_sockaddr* /*address*/) {
  HxvActivity* activity = static_cast<HxvActivity*>(cls);
  int fd = activity->fd;
  activity->fd = -1;
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int AlreadyConnected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// The reply's body is not used; a long one ends the exchange.
size_t DiscardReply(char* /*data*/, size_t size, size_t count, void* cls) {
  size_t* total = static_cast<size_t*>(cls);
  *total += size * count;
  return *total > kLongestReply ? 0 : size * count;
}

// Runs the transfer of curl to its end, or until client (null: none) is
// cancelled; CURLE_ABORTED_BY_CALLBACK then.
CURLcode Perform(CURL* curl, const HxvClient* client) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  curl_waitfd cancel{client != nullptr ? client->cancelFd : -1, CURL_WAIT_POLLIN, 0};
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi, &left);
      result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                   : CURLE_RECV_ERROR;
      break;
    }
    if (Cancelled(client)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, client != nullptr ? &cancel : nullptr, client != nullptr ? 1 : 0, 1000,
                    nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

int HXV1_NewClient(HXV1_client_t* client, uint32_t /*kind*/, const char* proxyUri,
                   uint32_t length) {
  if (client == nullptr) return HXV1_E_PARAMETER;
  HxvUri proxy;
  if (length != 0 && !ParseHttpUri(proxyUri, length, &proxy)) return HXV1_E_PARAMETER;
  HxvClient* made = new (std::nothrow) HxvClient;
  if (made == nullptr) return HXV1_E_MEMORY;
  made->viaProxy = length != 0;
  made->proxy = proxy;
  made->cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made->cancelFd < 0) {
    delete made;
    return HXV1_E_MEMORY;
  }
  *client = made;
  return HXV1_OK;
}

int HXV1_DeleteClient(HXV1_client_t client) {
  if (client == nullptr) return HXV1_E_PARAMETER;
  close(client->cancelFd);
  delete client;
  return HXV1_OK;
}

int HXV1_CancelClient(HXV1_client_t client) {
  if (client == nullptr) return HXV1_E_PARAMETER;
  client->cancelled = true;
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = write(client->cancelFd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  return HXV1_OK;
}

int HXV1_LimitConnects(HXV1_client_t client, uint32_t milliseconds) {
  if (client == nullptr) return HXV1_E_PARAMETER;
  client->connectsEndBy = Clock::now() + std::chrono::milliseconds(milliseconds);
  return HXV1_OK;
}

int HXV1_QueryConnectTimeout(uint32_t* milliseconds) {
  if (milliseconds == nullptr) return HXV1_E_PARAMETER;
  *milliseconds = ConnectTimeout();
  return HXV1_OK;
}

int HXV1_NewActivity(HXV1_client_t client, HXV1_activity_t* activity, const char* uri,
                     uint32_t length, uint32_t /*method*/, uint32_t /*reserved1*/,
                     uint32_t /*reserved2*/) {
  if (activity == nullptr) return HXV1_E_PARAMETER;
  HxvUri target;
  if (!ParseHttpUri(uri, length, &target)) return HXV1_E_PARAMETER;
  const uint32_t connectMs = ConnectTimeout();
  const bool viaProxy = client != nullptr && client->viaProxy;
  const HxvUri& reached = viaProxy ? client->proxy : target;
  const int cancelFd = client != nullptr ? client->cancelFd : -1;
  if (Cancelled(client)) return HXV1_E_CANCELLED;
  bool timedOut = false;
  const Clock::time_point endBy = client != nullptr ? client->connectsEndBy : Clock::time_point::max();
  for (const sockaddr_in& address : ResolveHost(reached.host, reached.port)) {
    const Clock::time_point now = Clock::now();
    if (now >= endBy) {
      HXV_TRACE("Connect to %s:%u not tried: the client's connect bound has passed",
                Dotted(address).c_str(), reached.port);
      timedOut = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(endBy - now).count();
    int fd = ConnectWithin(address, uint32_t(std::min<long long>(connectMs, std::max<long long>(left, 1))),
                           cancelFd);
    if (fd < 0) {
      if (errno == ECANCELED) return HXV1_E_CANCELLED;
      timedOut = timedOut || errno == ETIMEDOUT;
      HXV_TRACE("Connect to %s:%u failed: %s", Dotted(address).c_str(),
                  reached.port, strerror(errno));
      continue;
    }
    HxvActivity* made = new (std::nothrow) HxvActivity;
    if (made == nullptr) {
      close(fd);
      return HXV1_E_MEMORY;
    }
    made->client = client;
    made->viaProxy = viaProxy;
    made->target = target;
    made->peer = address;
    made->fd = fd;
    *activity = made;
    return HXV1_OK;
  }
  return timedOut ? HXV1_E_CONNECT_TIMEOUT : HXV1_E_CONNECT;
}

int HXV1_DeleteActivity(HXV1_activity_t activity) {
  if (activity == nullptr) return HXV1_E_PARAMETER;
  if (activity->fd >= 0) close(activity->fd);
  delete activity;
  return HXV1_OK;
}

int HXV1_CreateEntity(HXV1_activity_t activity, uint32_t /*kind*/, uint32_t /*reserved*/) {
  if (activity == nullptr) return HXV1_E_PARAMETER;
  activity->entity = true;
  activity->body.clear();
  return HXV1_OK;
}

int HXV1_Put(HXV1_activity_t activity, const void* data, uint32_t length) {
  if (activity == nullptr || (data == nullptr && length != 0)) return HXV1_E_PARAMETER;
  if (!activity->entity) return HXV1_E_STATE;
  activity->body.append(static_cast<const char*>(data), length);
  return HXV1_OK;
}

int HXV1_RequestActivity(HXV1_activity_t activity, uint32_t* status) {
  if (activity == nullptr) return HXV1_E_PARAMETER;
  if (status != nullptr) *status = 0;
  if (activity->requested || activity->fd < 0) return HXV1_E_STATE;
  if (Cancelled(activity->client)) return HXV1_E_CANCELLED;
  activity->requested = true;
  const auto requestMs = static_cast<uint32_t>(SettingNumber("HXV_REQUEST_TIMEOUT_MS"));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return HXV1_E_MEMORY;

  // Direct: the URL names the address connected, the Host header the name
  // asked for. Through a proxy: the URL is the target, the proxy the
  // address connected.
  const std::string peer = "http://" + Dotted(activity->peer) + ":" +
                           std::to_string(ntohs(activity->peer.sin_port));
  const std::string target = "http://" + activity->target.Authority() + activity->target.path;
  const std::string url = activity->viaProxy ? target : peer + activity->target.path;
  const std::string host = "Host: " + activity->target.Authority();
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (headers != nullptr) headers = curl_slist_append(headers, "Content-Type: text/xml");
  if (headers != nullptr && !activity->viaProxy)
    headers = curl_slist_append(headers, host.c_str());
  size_t replied = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, activity->viaProxy ? peer.c_str() : "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(requestMs));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, activity->body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(activity->body.size()));
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, activity);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, AlreadyConnected);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &replied);

  CURLcode done = headers != nullptr ? Perform(curl, activity->client) : CURLE_OUT_OF_MEMORY;
  long code = 0;
  if (done == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (status != nullptr) *status = static_cast<uint32_t>(code);

  if (done == CURLE_ABORTED_BY_CALLBACK) {
    HXV_TRACE("Request to %s cancelled", target.c_str());
    return HXV1_E_CANCELLED;
  }
  if (done != CURLE_OK) {
    HXV_TRACE("Request to %s failed: %s", target.c_str(),
                curl_easy_strerror(done));
    return HXV1_E_TRANSPORT;
  }
  if (code >= 200 && code < 300) return HXV1_OK;
  if (code >= 400 && code < 500) {
    HXV_TRACE("Request to %s refused with %ld: body dropped",
                target.c_str(), code);
    return HXV1_OK;
  }
  HXV_TRACE("Request to %s answered %ld", target.c_str(), code);
  return HXV1_E_STATUS;
}
