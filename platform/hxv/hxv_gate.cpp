// The gate of an HTTP server: accepts, the peer test and the shares, the
// check of each header block before the daemon reads it, the deadlines.
#include "platform/hxv/hxv_gate.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hxv/hxv_header_check.h"
#include "platform/hxv/hxv_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest header block a request may have; a longer one gets 431.
constexpr size_t kLongestHeaderBlock = 16 * 1024;
// Accepts in one round at most, so that the connections held meanwhile are
// looked at too.
constexpr int kAcceptsPerRound = 256;
// How long accepts rest after one failed for want of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptPause(100);

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHeaderTooLong =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

std::string Dotted(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

// A connection accepted whose header block has not come whole.
struct Held {
  int fd;
  sockaddr_in peer;
  HxvHeaderCheck check;
};

class Gate {
 public:
  explicit Gate(HxvServer& server) : server_(server), buffer_(kLongestHeaderBlock) {}
  ~Gate() {
    for (const Held& held : held_) Drop(held);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Keep();

 private:
  // Takes the connections waiting in the listen queue while there is room.
  void AcceptSome();
  // Reads what has come of held's header block; false once held is done
  // with: handed to the daemon, refused or closed.
  bool Look(Held& held, short events);
  void HandOver(const Held& held);
  void Refuse(const Held& held, std::string_view answer);
  // Forgets held's connection and closes it.
  void Drop(const Held& held);
  int Classify(const sockaddr_in& peer) const;

  HxvServer& server_;
  std::vector<char> buffer_;
  std::vector<Held> held_;
  // An accept failed for want of descriptors or memory: none is tried
  // until then.
  Clock::time_point acceptsPausedUntil_{};
};

void Gate::Keep() {
  std::vector<pollfd> looks;
  std::unique_lock<std::mutex> lock(server_.mutex);
  while (!server_.deleted) {
    Clock::time_point next;
    const Clock::time_point now = Clock::now();
    const int cut = server_.connections->CutOverdue(now, &next);
    if (cut != 0) HXV_TRACE("%d requests not whole after %u seconds cut off", cut, server_.limits.timeoutSeconds);
    const bool paused = now < acceptsPausedUntil_;
    if (paused) next = std::min(next, acceptsPausedUntil_);
    const bool room = !paused && server_.connections->size() < server_.limits.maxConnections;
    lock.unlock();

    looks.assign({{server_.wakeFd, POLLIN, 0}, {server_.listenFd, short(room ? POLLIN : 0), 0}});
    for (const Held& held : held_) looks.push_back({held.fd, POLLIN | POLLRDHUP, 0});
    const int wait = next == Clock::time_point::max()
                         ? -1
                         : int(std::clamp<long long>(
                               std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, INT_MAX));
    if (poll(looks.data(), looks.size(), wait) > 0) {
      uint64_t wakes;
      while (looks[0].revents != 0 && read(server_.wakeFd, &wakes, sizeof wakes) < 0 && errno == EINTR) {
      }
      std::vector<Held> still;
      for (size_t i = 0; i < held_.size(); ++i)
        if (looks[2 + i].revents == 0 || Look(held_[i], looks[2 + i].revents)) still.push_back(held_[i]);
      held_.swap(still);
      if (looks[1].revents != 0) AcceptSome();
    }
    lock.lock();
  }
  // Another gate of the server sees the deletion too.
  HxvWake(&server_);
}

int Gate::Classify(const sockaddr_in& peer) const {
  return server_.peerTest != nullptr ? server_.peerTest(&peer, server_.peerArgument) : HXV1_PEER_SERVED;
}

void Gate::AcceptSome() {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(server_.listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        HXV_TRACE("Accept failed: %s", strerror(errno));
        acceptsPausedUntil_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    const int kind = peer.sin_family == AF_INET ? Classify(peer) : HXV1_PEER_REFUSED;
    if (kind == HXV1_PEER_REFUSED) {
      HXV_TRACE("Peer %s refused", Dotted(peer).c_str());
      close(fd);
      continue;
    }
    const uint64_t source = kind == HXV1_PEER_THIS_HOST ? HxvConnectionTable::kThisHost
                                                        : HxvConnectionTable::SourceOf(peer.sin_addr.s_addr);
    bool room = false;
    bool full = false;
    {
      std::lock_guard<std::mutex> hold(server_.mutex);
      room = server_.connections->HasRoom(source);
      if (room) {
        server_.connections->Open(fd, source, Clock::now());
        full = server_.connections->size() >= server_.limits.maxConnections;
      }
    }
    if (!room) {
      HXV_TRACE("Peer %s over %u connections of its source: closed at accept", Dotted(peer).c_str(),
                server_.limits.maxPerPeer);
      close(fd);
      continue;
    }
    ++server_.waiting;
    // A request that came with its connect goes on at once.
    Held held{fd, peer, {}};
    if (Look(held, 0)) held_.push_back(held);
    if (full) return;
  }
}

bool Gate::Look(Held& held, short events) {
  bool cut;
  {
    std::lock_guard<std::mutex> hold(server_.mutex);
    cut = server_.connections->IsCut(held.fd);
  }
  if (cut) {
    Drop(held);
    return false;
  }
  const ssize_t got = recv(held.fd, buffer_.data(), buffer_.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (got <= 0) {
    Drop(held);
    return false;
  }
  switch (held.check.Read(std::string_view(buffer_.data(), size_t(got)))) {
    case HxvHeaderCheck::kSound:
      HandOver(held);
      return false;
    case HxvHeaderCheck::kBlankBeforeColon:
      HXV_TRACE("Request from %s with a blank before a header's colon refused", Dotted(held.peer).c_str());
      Refuse(held, kBadRequest);
      return false;
    case HxvHeaderCheck::kFolded:
      HXV_TRACE("Request from %s with a folded header line refused", Dotted(held.peer).c_str());
      Refuse(held, kBadRequest);
      return false;
    case HxvHeaderCheck::kMore:
      break;
  }
  if (size_t(got) == buffer_.size()) {
    HXV_TRACE("Request from %s with a header block over %zu bytes refused", Dotted(held.peer).c_str(),
              buffer_.size());
    Refuse(held, kHeaderTooLong);
    return false;
  }
  if ((events & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    Drop(held);  // it ended before its header block did
    return false;
  }
  // The socket reads as ready again only once more has come.
  const int more = int(got) + 1;
  setsockopt(held.fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
  return true;
}

void Gate::HandOver(const Held& held) {
  const int one = 1;
  setsockopt(held.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  // The daemon closes the socket when it cannot take it.
  if (MHD_add_connection(server_.daemon, held.fd, reinterpret_cast<const sockaddr*>(&held.peer),
                         sizeof held.peer) != MHD_YES) {
    HXV_TRACE("Connection of %s not taken by the daemon: %s", Dotted(held.peer).c_str(), strerror(errno));
    std::lock_guard<std::mutex> hold(server_.mutex);
    server_.connections->Close(held.fd);
  }
  --server_.waiting;
}

void Gate::Refuse(const Held& held, std::string_view answer) {
  // No byte of its body is read; the answer fits the empty send buffer.
  send(held.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(held.fd, SHUT_WR);
  Drop(held);
}

void Gate::Drop(const Held& held) {
  {
    std::lock_guard<std::mutex> hold(server_.mutex);
    server_.connections->Close(held.fd);
  }
  close(held.fd);
  --server_.waiting;
}

}  // namespace

void HxvKeepGate(HxvServer& server) {
  Gate gate(server);
  gate.Keep();
}
