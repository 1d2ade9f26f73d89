// Fuzz target of the agent's in-flight receiver: the exchange's HTTP server
// runs in this process on a free loopback port, over an element list with
// one client process. The first byte of an input chooses what the rest is:
// even, the body of a POST to /inflight, which must be answered 200; odd,
// raw bytes on a connection, which may be answered anything. The server
// must survive every input without a fault. Each input ends once the
// server has closed its connection and freed what it took for it, and the
// client's lists have let go of the events the input delivered: so each
// input stands alone, and its allocations and frees are all made when
// libFuzzer compares them and looks for leaks.
#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/global_info.h"
#include "inflight/http_server.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_routing.h"
#include "testkit/receiving_client.h"

// The program hook of the agent's foundation.
void Print() {}

namespace {

constexpr auto kAnswerWait = std::chrono::seconds(20);
constexpr auto kServerWait = std::chrono::seconds(20);

// Waits until the server has closed the input's connection and freed what
// it took for it: libFuzzer counts an input's allocations against its
// frees, and turns its leak check off after a thousand inputs that leave
// some behind without a leak.
void WaitForTheServer() {
  const auto deadline = std::chrono::steady_clock::now() + kServerWait;
  while (HttpServerConnections() != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "in-flight receiver: a connection was not closed\n");
      abort();
    }
    usleep(100);
  }
}

// connect(), waiting for the end of one that a signal interrupted.
bool Connect(int fd, const sockaddr_in& address) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  pollfd wait{fd, POLLOUT, 0};
  while (poll(&wait, 1, -1) < 0)
    if (errno != EINTR) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Sends bytes on a new connection, ends its sending side and returns what
// comes back until the server closes. libFuzzer's timer interrupts system
// calls once a second: an interrupted call is made again, and the wait for
// the answer keeps its deadline.
std::string Exchange(uint16_t port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || !Connect(fd, address)) {
    fprintf(stderr, "in-flight receiver: cannot connect\n");
    abort();
  }
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may cut a request off
    sent += size_t(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&wait, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, size_t(n));
  }
  close(fd);
  return answer;
}

bool Listening(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listening = Connect(fd, address);
  close(fd);
  return listening;
}

// The client that takes the documents' events.
AnchorRef* client = nullptr;

// Drops every message and parked event of the client.
void ForgetDelivered() {
  ElementHold hold(client->GetSubnode());
  static_cast<InflightMessageList*>(client->ownInflight)->RemoveList();
}

// The running receiver, made at the first input and kept to the end.
uint16_t Receiver() {
  static const uint16_t port = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    const uint16_t free = ntohs(address.sin_port);
    setenv("HXV_PORT", std::to_string(free).c_str(), 1);
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    InstallInflightTracking();
    client = AddReceivingClient();
    StartInflight();
    for (int i = 0; i < 2000 && !Listening(free); ++i) usleep(5000);
    return free;
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = Receiver();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 1) {
    Exchange(port, rest);
    WaitForTheServer();
    ForgetDelivered();
    return 0;
  }
  const std::string answer = Exchange(port, "POST /inflight HTTP/1.1\r\nHost: agent\r\nContent-Length: " +
                                                std::to_string(rest.size()) + "\r\nConnection: close\r\n\r\n" + rest);
  WaitForTheServer();
  ForgetDelivered();
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0) {
    fprintf(stderr, "in-flight receiver: a body was answered \"%.40s\"\n", answer.c_str());
    abort();
  }
  return 0;
}
