// The relay of a request whose Content-Length has blanks after its digits.
#include "platform/hxv/hxv_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace {

// Hands a connection's traffic through a socket pair, with the header block rewritten on the way.
// HxvStartRelay takes the block from the socket, queues its rewritten form in the pair and only
// then starts the thread, so that the block precedes any body bytes. Relay then polls both ends
// and lets PassOn move one buffer at a time in whichever direction is ready.
constexpr std::string_view kLengthName = "content-length:";

bool IsBlank(char byte) { return byte == ' ' || byte == '\t'; }

// Sends the bytes that one recv takes from `from` to `to`; false once
// `from` has ended or either fails.
bool PassOn(int from, int to, char* buffer, size_t size) {
  ssize_t got;
  do {
    got = recv(from, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  for (ssize_t sent = 0; got > 0 && sent < got;) {
    // A send may take only part: of 16384 bytes it may take 10000, and the next turn offers the
    // other 6384. MSG_NOSIGNAL turns a closed end into an error instead of a SIGPIPE, which could
    // end the process.
    const ssize_t n = send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += n;
  }
  return got > 0;
}

void Relay(int peer, int daemon) {
  char buffer[16 * 1024];
  pollfd ends[] = {{peer, POLLIN, 0}, {daemon, POLLIN, 0}};
  for (;;) {
    if (poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ends[1].revents != 0 && !PassOn(daemon, peer, buffer, sizeof buffer)) break;
    if (ends[0].revents != 0 && !PassOn(peer, daemon, buffer, sizeof buffer)) {
      // The peer has sent all it sends: the daemon reads the end of it.
      shutdown(daemon, SHUT_WR);
      // poll skips a negative descriptor. Left in the set, an ended peer would stay readable and
      // the loop would spin while the daemon prepares its answer.
      ends[0].fd = -1;
    }
  }
  close(peer);
  close(daemon);
}

}  // namespace

std::string HxvWithoutBlanksAfterLengths(std::string_view block) {
  std::string rewritten;
  rewritten.reserve(block.size());
  for (size_t begin = 0; begin < block.size();) {
    const size_t feed = block.find('\n', begin);
    const size_t end = feed == std::string_view::npos ? block.size() : feed + 1;
    std::string_view text = block.substr(begin, end - begin);
    begin = end;
    size_t ending = text.size();
    if (ending > 0 && text[ending - 1] == '\n') --ending;
    if (ending > 0 && text[ending - 1] == '\r') --ending;
    const std::string_view lineEnd = text.substr(ending);
    text = text.substr(0, ending);
    if (text.size() >= kLengthName.size() && strncasecmp(text.data(), kLengthName.data(), kLengthName.size()) == 0)
      while (IsBlank(text.back())) text.remove_suffix(1);
    rewritten.append(text).append(lineEnd);
  }
  return rewritten;
}

int HxvStartRelay(int fd, size_t blockLength, std::chrono::seconds timeout) {
  std::string block(blockLength, '\0');
  if (recv(fd, block.data(), blockLength, MSG_DONTWAIT) != ssize_t(blockLength)) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  // The pair's buffer takes a whole header block.
  const std::string rewritten = HxvWithoutBlanksAfterLengths(block);
  const timeval sendLimit{static_cast<time_t>(timeout.count()), 0};
  const int flags = fcntl(fd, F_GETFL);
  // Nobody reads the other end yet, so this send must not wait; a partial one counts as failure.
  // The peer's socket is made blocking because PassOn takes EAGAIN for a failure.
  if (send(pair[1], rewritten.data(), rewritten.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(rewritten.size()) &&
      flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) == 0 &&
      setsockopt(pair[1], SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) == 0) {
    try {
      std::thread(Relay, fd, pair[1]).detach();
      return pair[0];
    } catch (const std::system_error&) {
    }
  }
  close(pair[0]);
  close(pair[1]);
  return -1;
}
