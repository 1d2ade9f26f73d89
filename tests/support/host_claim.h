// Names that at most one process of the host holds at a time, for what the
// tests of two runs at once must not share (key-file prefixes, project ids
// of keys). A claim is a socket bound to a name of the abstract namespace:
// the kernel lets only one socket have the name, whatever pid namespace its
// process is in, and frees it when the socket closes, also when its
// process is killed, so that no file is left behind.
#ifndef ZEB_TESTS_SUPPORT_HOST_CLAIM_H_
#define ZEB_TESTS_SUPPORT_HOST_CLAIM_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

// Claims name; the socket that holds it while open, or -1 with errno
// EADDRINUSE when another process holds it (another errno: no socket).
inline int ClaimHostName(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // An abstract name: a nul byte, then the name without a terminator.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string full = "zeb-tests-" + name;
  full.copy(address.sun_path + 1, sizeof address.sun_path - 1);
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                  std::min(full.size(), sizeof address.sun_path - 1));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

#endif  // ZEB_TESTS_SUPPORT_HOST_CLAIM_H_
