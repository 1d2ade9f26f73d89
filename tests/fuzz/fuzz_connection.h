// What the fuzz targets of the HTTP servers share: a free loopback port,
// and an exchange of bytes over a loopback connection. libFuzzer's timer
// interrupts system calls once a second: an interrupted call is made
// again, and a wait keeps its deadline.
#ifndef ZEB_TESTS_FUZZ_FUZZ_CONNECTION_H_
#define ZEB_TESTS_FUZZ_FUZZ_CONNECTION_H_

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

inline sockaddr_in FuzzLoopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port of 127.0.0.1 that no socket holds at the moment.
inline uint16_t FuzzFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = FuzzLoopback(0);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// connect(), waiting for the end of one that a signal interrupted.
inline bool FuzzConnect(int fd, uint16_t port) {
  const sockaddr_in address = FuzzLoopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  pollfd wait{fd, POLLOUT, 0};
  while (poll(&wait, 1, -1) < 0)
    if (errno != EINTR) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// True once a server listens on port.
inline bool FuzzListening(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool listening = FuzzConnect(fd, port);
  close(fd);
  return listening;
}

// Sends pieces on a new connection, each in a segment of its own, ends its
// sending side and returns what comes back until the server closes, or
// what came within the wait. target names the fuzz target in a fault.
inline std::string FuzzExchange(const char* target, uint16_t port, const std::vector<std::string_view>& pieces,
                                std::chrono::seconds wait) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !FuzzConnect(fd, port)) FuzzFault(target, "cannot connect");
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool sending = true;
  for (std::string_view piece : pieces) {
    for (size_t sent = 0; sending && sent < piece.size();) {
      ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      sending = n > 0;  // the server may cut a request off
      if (sending) sent += size_t(n);
    }
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    const int events = left.count() > 0 ? poll(&ready, 1, int(left.count())) : 0;
    if (events < 0 && errno == EINTR) continue;
    if (events <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, size_t(n));
  }
  close(fd);
  return answer;
}

#endif  // ZEB_TESTS_FUZZ_FUZZ_CONNECTION_H_
