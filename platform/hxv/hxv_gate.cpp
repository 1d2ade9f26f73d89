// The gate of an HTTP server: accepts, the peer test, the waiting room, the
// check of each header block before the daemon reads it, the wait for its
// body, the places given up, the deadlines.
#include "platform/hxv/hxv_gate.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/hxv/hxv_header_check.h"
#include "platform/hxv/hxv_relay.h"
#include "platform/hxv/hxv_settings.h"
#include "platform/hxv/hxv_waiting_room.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts in one round at most, and at most half the room's places, so that
// the connections held meanwhile are looked at too before newcomers push
// them out.
constexpr size_t kAcceptsPerRound = 256;
// Held connections looked at in one round at most.
constexpr int kLooksPerRound = 64;
// The receive buffer of a connection, set at its accept (the kernel keeps
// twice as much, 128 KiB, its usual start). Set, it no longer grows to
// hold what comes: segments of a byte each are merged into full ones once
// they fill it, instead of piling up in their thousands for every peek to
// walk through. A request of up to as many bytes, header block and body,
// is waited for whole before it takes a place.
constexpr int kReceiveBuffer = 64 * 1024;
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

// What a header block that the check refuses holds, for the trace.
std::string Flaw(HxvHeaderCheck::Verdict verdict) {
  switch (verdict) {
    case HxvHeaderCheck::kBlankBeforeColon:
      return "a blank before a header's colon";
    case HxvHeaderCheck::kFolded:
      return "a folded header line";
    case HxvHeaderCheck::kControl:
      return "a control byte or a bare carriage return in its header block";
    case HxvHeaderCheck::kBadName:
      return "a header name that is no token";
    case HxvHeaderCheck::kBadLength:
      return "a Content-Length that is no number";
    case HxvHeaderCheck::kHugeLength:
      return "a Content-Length of more than " + std::to_string(HxvHeaderCheck::kLongestLength) + " digits";
    case HxvHeaderCheck::kTooManyHeaders:
      return "more than " + std::to_string(HxvHeaderCheck::kMostHeaders) + " header lines";
    case HxvHeaderCheck::kMore:
    case HxvHeaderCheck::kSound:
      break;
  }
  return "a sound header block";
}

// A connection that the gate holds: its request is still coming, or it
// waits for a place.
struct Held {
  enum Stage {
    kHeader,   // its header block is coming
    kBody,     // its body is coming, up to requestEnd bytes in all
    kWaiting,  // it waits for a place
  };
  int fd;
  sockaddr_in peer;
  uint64_t source;
  Clock::time_point accepted;
  // Its peeks begin after the bytes peeked before (SO_PEEK_OFF), which
  // older kernels do not do for TCP.
  bool peekOffset;
  HxvHeaderCheck check;
  Stage stage = kHeader;
  size_t requestEnd = 0;
  // Waiting: its request came whole (else its body could not be waited
  // for: unfinished).
  bool whole = false;
};

// How a request whose header block has come takes a place.
enum class Framing {
  kWhole,       // at once, whole: it has no body, or the daemon answers it on its block alone
  kAwaitBody,   // once its body has come: the receive buffer holds the whole request
  kUnfinished,  // at once, its body still to come
};

// How the request whose sound header block check has read takes a place;
// *requestEnd is the bytes of the whole request with kAwaitBody. The
// daemon answers on the block alone a length over bodyLimit (413), lengths
// that differ or one beside a Transfer-Encoding (400). A chunked body, one
// that would not fit the receive buffer beside the block, and one that
// its sender sends only once asked (Expect) are not waited for.
Framing FramingOf(const HxvHeaderCheck& check, uint32_t bodyLimit, size_t* requestEnd) {
  if (check.lengths() == 0) return check.transferEncoding() ? Framing::kUnfinished : Framing::kWhole;
  if (check.lengthsDiffer() || check.transferEncoding() || check.length() > bodyLimit || check.length() == 0)
    return Framing::kWhole;
  if (check.expect() || check.length() > uint64_t(kReceiveBuffer) - check.read()) return Framing::kUnfinished;
  *requestEnd = check.read() + size_t(check.length());
  return Framing::kAwaitBody;
}

// The connections that the gate holds are in an epoll set, edge-triggered:
// each is reported once more of it has come (or it has ended), and never
// again for the bytes already read. So a peer that sends its block a byte
// a segment costs one look a segment, whose peek starts where the last one
// ended (no low-water mark, which would grow the receive buffer).
class Gate {
 public:
  explicit Gate(HxvServer& server)
      : server_(server),
        buffer_(kHxvLongestHeaderBlock),
        heldSet_(epoll_create1(EPOLL_CLOEXEC)),
        room_(server.limits.waitingRoom, std::chrono::seconds(server.limits.timeoutSeconds)),
        acceptsPerRound_(std::clamp<size_t>(room_.places() / 2, 1, kAcceptsPerRound)) {}
  ~Gate() {
    for (const auto& [fd, held] : held_) close(fd);
    server_.waiting -= uint32_t(held_.size());
    if (heldSet_ >= 0) close(heldSet_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // False when the gate cannot hold connections.
  bool Ready() const { return heldSet_ >= 0; }
  void Keep();

 private:
  // Takes the connections waiting in the listen queue.
  void AcceptSome();
  // Finds room for connection fd of peer, and sets *source to the peer's
  // source: when the room is full, the connection that gives way is
  // closed. False when the peer is refused, and fd is closed.
  bool Admit(int fd, const sockaddr_in& peer, uint64_t* source);
  // Looks at the held connections of which more has come.
  void LookAtHeld();
  // Reads what has come of held's request; false once held is done with:
  // handed to the daemon, refused or closed.
  bool Look(Held& held, uint32_t events);
  // Held's header block has come: it waits for its body, or for a place.
  bool HeaderCame(Held& held, uint32_t events);
  // Whether held's body has come whole; false once held is done with.
  bool LookAtBody(Held& held, uint32_t events);
  // Held's request waits for a place, whole or not; false once placed.
  bool Waits(Held& held, bool whole);
  // Hands held to the daemon when it finds a place: a free one, or, when
  // mayTake, one that an unfinished request gives up (hxv_connection_table.h).
  bool Place(const Held& held, bool mayTake);
  // Hands the waiting connections to the daemon while they find places:
  // free ones, or, for whole requests, those of unfinished ones.
  void PlaceWaiting();
  // Closes the held connections past their deadline at now; returns the
  // next deadline.
  Clock::time_point CloseOverdue(Clock::time_point now);
  void HandOver(const Held& held);
  void Refuse(const Held& held, std::string_view answer);
  // Closes held's connection; it leaves the room. The caller forgets held.
  void Drop(const Held& held);
  int Classify(const sockaddr_in& peer) const;

  HxvServer& server_;
  std::vector<char> buffer_;
  const int heldSet_;  // the epoll set of the held connections
  std::unordered_map<int, Held> held_;
  HxvWaitingRoom room_;
  const size_t acceptsPerRound_;
  // An accept failed for want of descriptors or memory: none is tried
  // until then.
  Clock::time_point acceptsPausedUntil_{};
};

void Gate::Keep() {
  std::unique_lock<std::mutex> lock(server_.mutex);
  while (!server_.deleted) {
    Clock::time_point next;
    const Clock::time_point now = Clock::now();
    const int cut = server_.connections->CutOverdue(now, &next);
    if (cut != 0) HXV_TRACE("%d requests not whole after %u seconds cut off", cut, server_.limits.timeoutSeconds);
    lock.unlock();
    next = std::min(next, CloseOverdue(now));
    PlaceWaiting();
    const bool paused = now < acceptsPausedUntil_;
    if (paused) next = std::min(next, acceptsPausedUntil_);

    pollfd looks[] = {{server_.wakeFd, POLLIN, 0}, {server_.listenFd, short(paused ? 0 : POLLIN), 0},
                      {heldSet_, POLLIN, 0}};
    const int wait = next == Clock::time_point::max()
                         ? -1
                         : int(std::clamp<long long>(
                               std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, INT_MAX));
    if (poll(looks, std::size(looks), wait) > 0) {
      uint64_t wakes;
      while (looks[0].revents != 0 && read(server_.wakeFd, &wakes, sizeof wakes) < 0 && errno == EINTR) {
      }
      if (looks[2].revents != 0) LookAtHeld();
      if (looks[1].revents != 0) AcceptSome();
    }
    lock.lock();
  }
  // Another gate of the server sees the deletion too.
  HxvWake(&server_);
}

Clock::time_point Gate::CloseOverdue(Clock::time_point now) {
  Clock::time_point next;
  const std::vector<int> overdue = room_.Overdue(now, &next);
  for (int fd : overdue) {
    auto held = held_.find(fd);
    Drop(held->second);
    held_.erase(held);
  }
  if (!overdue.empty())
    HXV_TRACE("%zu connections without a place %u seconds after their accept closed", overdue.size(),
              server_.limits.timeoutSeconds);
  return next;
}

void Gate::PlaceWaiting() {
  for (;;) {
    int next;
    {
      std::lock_guard<std::mutex> hold(server_.mutex);
      const HxvConnectionTable& table = *server_.connections;
      next = room_.NextToPlace([&table](uint64_t source) { return table.PlacesOf(source); },
                               server_.limits.maxPerPeer);
    }
    if (next < 0) return;
    auto held = held_.find(next);
    if (!Place(held->second, held->second.whole)) return;
    held_.erase(held);
  }
}

void Gate::LookAtHeld() {
  epoll_event events[kLooksPerRound];
  const int count = epoll_wait(heldSet_, events, kLooksPerRound, 0);
  for (int i = 0; i < count; ++i) {
    auto held = held_.find(events[i].data.fd);
    if (held == held_.end()) continue;
    if (held->second.stage == Held::kWaiting) {
      // Waiting for a place: only its end matters.
      if ((events[i].events & (EPOLLHUP | EPOLLERR)) == 0) continue;
      Drop(held->second);
      held_.erase(held);
    } else if (!Look(held->second, events[i].events)) {
      held_.erase(held);
    }
  }
}

int Gate::Classify(const sockaddr_in& peer) const {
  return server_.peerTest != nullptr ? server_.peerTest(&peer, server_.peerArgument) : HXV1_PEER_SERVED;
}

void Gate::AcceptSome() {
  for (size_t round = 0; round < acceptsPerRound_; ++round) {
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
    uint64_t source;
    if (!Admit(fd, peer, &source)) continue;
    ++server_.waiting;
    const Clock::time_point now = Clock::now();
    room_.Enter(fd, source, now);
    // A request that came with its connect goes on at once.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    const int start = 0;
    Held held{fd, peer, source, now, setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &start, sizeof start) == 0, {},
              Held::kHeader, 0, false};
    if (Look(held, 0)) {
      epoll_event more{EPOLLIN | EPOLLRDHUP | EPOLLET, {}};
      more.data.fd = fd;
      if (epoll_ctl(heldSet_, EPOLL_CTL_ADD, fd, &more) == 0) {
        held_.emplace(fd, held);
      } else {
        HXV_TRACE("Connection of %s cannot be held: %s", Dotted(peer).c_str(), strerror(errno));
        Drop(held);
      }
    }
  }
}
bool Gate::Admit(int fd, const sockaddr_in& peer, uint64_t* source) {
  const int kind = peer.sin_family == AF_INET ? Classify(peer) : HXV1_PEER_REFUSED;
  if (kind == HXV1_PEER_REFUSED) {
    HXV_TRACE("Peer %s refused", Dotted(peer).c_str());
    close(fd);
    return false;
  }
  *source = kind == HXV1_PEER_THIS_HOST ? HxvConnectionTable::kThisHost
                                        : HxvConnectionTable::SourceOf(peer.sin_addr.s_addr);
  if (!room_.Full()) return true;
  auto givingWay = held_.find(room_.GivingWay(*source));
  if (givingWay != held_.end()) {
    const Held& gone = givingWay->second;
    HXV_TRACE("Connection of %s with %zu bytes of its header block%s closed for a connection of %s: %zu are held",
              Dotted(gone.peer).c_str(), gone.check.read(),
              gone.stage == Held::kWaiting ? ", waiting for a place,"
              : gone.stage == Held::kBody  ? ", its body coming,"
                                           : "",
              Dotted(peer).c_str(), room_.size());
    Drop(gone);
    held_.erase(givingWay);
  }
  return true;
}

bool Gate::Look(Held& held, uint32_t events) {
  if (held.stage == Held::kBody) return LookAtBody(held, events);
  // Each byte is checked once: the socket hands over the bytes after those
  // read, from its peek offset, or, on a kernel without one, every byte
  // from its first, and those read are passed over.
  const size_t read = held.check.read();
  const size_t skipped = held.peekOffset ? 0 : read;
  const ssize_t got = recv(held.fd, buffer_.data(), buffer_.size() - read + skipped, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (got <= 0) {
    Drop(held);
    return false;
  }
  const size_t more = size_t(got) > skipped ? size_t(got) - skipped : 0;
  const HxvHeaderCheck::Verdict verdict = held.check.Read(std::string_view(buffer_.data() + skipped, more));
  server_.headerBytesPeeked += size_t(got);
  server_.headerBytesChecked += held.check.read() - read;
  if (verdict == HxvHeaderCheck::kSound) return HeaderCame(held, events);
  if (verdict != HxvHeaderCheck::kMore) {
    HXV_TRACE("Request from %s with %s refused", Dotted(held.peer).c_str(), Flaw(verdict).c_str());
    Refuse(held, verdict == HxvHeaderCheck::kTooManyHeaders ? kHeaderTooLong : kBadRequest);
    return false;
  }
  if (held.check.read() == buffer_.size()) {
    HXV_TRACE("Request from %s with a header block over %zu bytes refused", Dotted(held.peer).c_str(),
              buffer_.size());
    Refuse(held, kHeaderTooLong);
    return false;
  }
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    Drop(held);  // it ended before its header block did
    return false;
  }
  return true;
}

bool Gate::HeaderCame(Held& held, uint32_t events) {
  switch (FramingOf(held.check, server_.limits.bodyLimit, &held.requestEnd)) {
    case Framing::kWhole:
      return Waits(held, true);
    case Framing::kUnfinished:
      return Waits(held, false);
    case Framing::kAwaitBody:
      held.stage = Held::kBody;
      return LookAtBody(held, events);
  }
  return true;
}

bool Gate::LookAtBody(Held& held, uint32_t events) {
  int queued = 0;
  if (ioctl(held.fd, SIOCINQ, &queued) == 0 && size_t(queued) >= held.requestEnd) return Waits(held, true);
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    Drop(held);  // it ended before its body did
    return false;
  }
  return true;
}

bool Gate::Waits(Held& held, bool whole) {
  held.stage = Held::kWaiting;
  held.whole = whole;
  room_.RequestCame(held.fd, whole);
  return !Place(held, true);
}

bool Gate::Place(const Held& held, bool mayTake) {
  {
    std::lock_guard<std::mutex> hold(server_.mutex);
    int yielding = -1;
    const HxvConnectionTable::Room room = server_.connections->RoomFor(held.source, held.whole, &yielding);
    if (room == HxvConnectionTable::Room::kGivenUp && mayTake) {
      // Cut as at its deadline: the daemon reads its end and closes it.
      HXV_TRACE("A request whose body is still coming cut for %s request of %s", held.whole ? "a whole" : "a",
                Dotted(held.peer).c_str());
      server_.connections->Cut(yielding);
    } else if (room != HxvConnectionTable::Room::kFree) {
      return false;
    }
    server_.connections->Open(held.fd, held.source, held.accepted, held.whole);
  }
  room_.Leave(held.fd);
  HandOver(held);
  return true;
}

void Gate::HandOver(const Held& held) {
  --server_.waiting;
  // The socket stays open: it leaves the set by hand.
  epoll_ctl(heldSet_, EPOLL_CTL_DEL, held.fd, nullptr);
  const int noPeekOffset = -1;
  if (held.peekOffset) setsockopt(held.fd, SOL_SOCKET, SO_PEEK_OFF, &noPeekOffset, sizeof noPeekOffset);
  int daemonEnd = held.fd;
  if (held.check.blanksAfterLength()) {
    // The relay owns the socket once it runs: the table names the pair's
    // end before the socket can be closed.
    std::lock_guard<std::mutex> hold(server_.mutex);
    daemonEnd = HxvStartRelay(held.fd, held.check.read(), std::chrono::seconds(server_.limits.timeoutSeconds));
    server_.connections->Move(held.fd, daemonEnd);
  }
  if (daemonEnd < 0) {
    HXV_TRACE("Request from %s, with blanks after its Content-Length, cannot be relayed: %s",
              Dotted(held.peer).c_str(), strerror(errno));
    std::lock_guard<std::mutex> hold(server_.mutex);
    server_.connections->Close(held.fd);
    close(held.fd);
    return;
  }
  // The daemon closes the socket when it cannot take it.
  if (MHD_add_connection(server_.daemon, daemonEnd, reinterpret_cast<const sockaddr*>(&held.peer),
                         sizeof held.peer) != MHD_YES) {
    HXV_TRACE("Connection of %s not taken by the daemon: %s", Dotted(held.peer).c_str(), strerror(errno));
    std::lock_guard<std::mutex> hold(server_.mutex);
    server_.connections->Close(daemonEnd);
  }
}

void Gate::Refuse(const Held& held, std::string_view answer) {
  // No byte of its body is read; the answer fits the empty send buffer.
  send(held.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(held.fd, SHUT_WR);
  Drop(held);
}

void Gate::Drop(const Held& held) {
  room_.Leave(held.fd);
  close(held.fd);
  --server_.waiting;
}

}  // namespace

bool HxvKeepGate(HxvServer& server) {
  Gate gate(server);
  if (!gate.Ready()) {
    HXV_TRACE("The gate cannot start: %s", strerror(errno));
    return false;
  }
  gate.Keep();
  return true;
}
