// Sockets on loopback for tests of network code: a free port, a raw client
// connection that sends bytes as a test writes them, and a scripted HTTP
// peer that answers every request with one fixed reply (or never answers)
// and keeps what it received.
#ifndef ZEB_TESTS_SUPPORT_LOOPBACK_H_
#define ZEB_TESTS_SUPPORT_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// 127.0.0.1, or another loopback address (host order), and port.
inline sockaddr_in LoopbackAddress(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return address;
}

// A listening socket on 127.0.0.1 (or host) and a free port, or the port
// wanted (*port 0 with fd -1 on failure). A port wanted may be one that
// FreeLoopbackPort holds: the socket shares it as servers do.
inline int ListenOnLoopback(uint16_t* port, uint32_t host = INADDR_LOOPBACK, uint16_t wanted = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(wanted, host);
  socklen_t length = sizeof address;
  const int on = 1;
  if (fd >= 0 && wanted != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    *port = 0;
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A port of 127.0.0.1 that a program of the test listens on later, or
// that a connect of the test is refused on. A socket of this process keeps
// it bound, not listening, for the rest of the process's life, so that
// nothing else takes it between this call and its use: no other process
// binds it (a server, which shares its port with SO_REUSEADDR, still can),
// the kernel gives it to no connect and no bind of port 0, and a connect
// to it is refused until a program listens on it.
inline uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  return ntohs(address.sin_port);  // fd stays open
}

// A client connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // False when the peer no longer takes bytes.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Everything the peer sends until it closes, or what came within
  // limitMs when it does not close.
  std::string ReceiveAll(int limitMs = 20000) {
    std::string received;
    pollfd wait{fd_, POLLIN, 0};
    char buffer[4096];
    while (poll(&wait, 1, limitMs) > 0) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }

 private:
  int fd_ = -1;
};

// A listening socket on a free port of 127.0.0.1 (or host) that never
// accepts. With a full queue, it has taken as many connections as its
// backlog allows, so that the kernel lets a further connect wait
// unanswered.
class SilentListener {
 public:
  explicit SilentListener(bool full, uint32_t host = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0, host);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, full ? 0 : 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    for (int i = 0; full && i < 2; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(client);
    }
  }
  ~SilentListener() {
    for (int client : fillers_) close(client);
    if (fd_ >= 0) close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t port() const { return port_; }

  // True once a connection waits in its queue (always, when full).
  bool Connected() const {
    pollfd wait{fd_, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// The status code of an HTTP reply, or 0.
inline int StatusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.c_str() + 9);
}

// A peer on a free loopback port (or port, of 127.0.0.1 or host) that reads each
// request (headers and a Content-Length body) and sends reply; with an
// empty reply it keeps the connection open without answering until the
// peer ends, with kHangUp it closes it unanswered.
class ScriptedHttpPeer {
 public:
  static inline const std::string kHangUp = "(hang up)";

  explicit ScriptedHttpPeer(std::string reply, uint32_t host = INADDR_LOOPBACK, uint16_t port = 0)
      : reply_(std::move(reply)) {
    fd_ = ListenOnLoopback(&port_, host, port);
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedHttpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  uint16_t port() const { return port_; }

  // The requests received so far, each headers and body.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  // The bodies received so far.
  std::vector<std::string> Bodies() {
    std::vector<std::string> bodies;
    for (const std::string& request : Requests()) {
      size_t end = request.find("\r\n\r\n");
      bodies.push_back(end == std::string::npos ? "" : request.substr(end + 4));
    }
    return bodies;
  }

  // The reply to the requests from now on.
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request = ReadRequest(client);
      std::string reply;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(request);
        reply = reply_;
      }
      if (reply == kHangUp) {
      } else if (!reply.empty()) {
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      } else {
        pollfd idle{client, POLLIN, 0};
        while (!stop_ && poll(&idle, 1, 50) == 0) {
        }
      }
      close(client);
    }
  }

  std::string ReadRequest(int client) {
    std::string data;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
      pollfd wait{client, POLLIN, 0};
      if (poll(&wait, 1, 5000) <= 0) break;
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      size_t end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
        wanted = end + 4 + length;
      }
    }
    return data;
  }

  std::string reply_;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

#endif  // ZEB_TESTS_SUPPORT_LOOPBACK_H_
