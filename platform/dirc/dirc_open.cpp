// Our open over libldap, the time-out setting, the tests of a connection
// (protected, still open), the client cache that keeps nothing and the DNS
// server list.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dirc/dirc.h"
#include "platform/settings/settings.h"

int dirc_timeout() { return static_cast<int>(SettingNumber("DIRC_TIMEOUT")); }

namespace {

// libldap writes to its sockets without MSG_NOSIGNAL: a server that closes
// the connection in the middle of a request would end the whole process.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
}

// The host and port of an LDAP URL: a host text that names no port gets
// port; a bare IPv6 address is put in brackets, since its colons name none.
std::string HostAndPort(const char* host, int port) {
  const std::string given = host && *host ? host : "localhost";
  const std::string portText = std::to_string(port > 0 ? port : LDAP_PORT);
  in6_addr six;
  if (inet_pton(AF_INET6, given.c_str(), &six) == 1) return '[' + given + "]:" + portText;
  if (given.front() == '[') return given.find("]:") == std::string::npos ? given + ':' + portText : given;
  return given.find(':') == std::string::npos ? given + ':' + portText : given;
}

}  // namespace

LDAP* dirc_open(const char* host, int port) {
  static const bool ignored = (IgnoreBrokenPipes(), true);
  (void)ignored;
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, ("ldap://" + HostAndPort(host, port)).c_str()) != LDAP_SUCCESS) return nullptr;
  int version = LDAP_VERSION3;
  timeval limit{dirc_timeout(), 0};
  if (ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit) != LDAP_OPT_SUCCESS || ldap_connect(ld) != LDAP_SUCCESS) {
    ldap_unbind_ext(ld, nullptr, nullptr);
    return nullptr;
  }
  return ld;
}

namespace {

// An IP address reduced to what identifies it: IPv4 (also when mapped into
// IPv6) or IPv6 bytes; family 0 for anything else.
struct Address {
  int family = 0;
  unsigned char bytes[16] = {};
  size_t length = 0;

  explicit Address(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
      Set(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
    } else if (a->sa_family == AF_INET6) {
      const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&six)) {
        Set(AF_INET, six.s6_addr + 12, 4);
      } else {
        Set(AF_INET6, six.s6_addr, 16);
      }
    }
  }

  void Set(int f, const void* b, size_t n) {
    family = f;
    length = n;
    std::memcpy(bytes, b, n);
  }

  bool IsLoopback() const {
    static const unsigned char kSixLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (family == AF_INET) return bytes[0] == 127;
    return family == AF_INET6 && std::memcmp(bytes, kSixLoopback, 16) == 0;
  }

  bool operator==(const Address& other) const {
    return family != 0 && family == other.family && std::memcmp(bytes, other.bytes, length) == 0;
  }
};

// Whether address belongs to one of this host's interfaces.
bool IsOwnAddress(const Address& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (const ifaddrs* i = list; i && !own; i = i->ifa_next) {
    own = i->ifa_addr && Address(i->ifa_addr) == address;
  }
  freeifaddrs(list);
  return own;
}

}  // namespace

int dirc_socket(LDAP* ld) {
  int fd = -1;
  return ld && ldap_get_option(ld, LDAP_OPT_DESC, &fd) == LDAP_OPT_SUCCESS ? fd : -1;
}

bool dirc_is_protected(LDAP* ld) {
  if (!ld) return false;
  if (ldap_tls_inplace(ld)) return true;
  int fd = dirc_socket(ld);
  if (fd < 0) return false;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.ss_family == AF_UNIX) return true;
  Address address(reinterpret_cast<const sockaddr*>(&peer));
  return address.IsLoopback() || IsOwnAddress(address);
}

bool dirc_is_open(LDAP* ld) {
  int fd = dirc_socket(ld);
  if (fd < 0) return false;
  pollfd watch{fd, POLLRDHUP, 0};
  int ready;
  while ((ready = poll(&watch, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready == 0 || (ready > 0 && !(watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

int ldap_enable_cache(LDAP* ld, long /*timeout*/, long /*maxmem*/) { return ld ? LDAP_SUCCESS : -1; }

void ldap_disable_cache(LDAP* /*ld*/) {}

int getDNSServerListEntry(char* buffer, int size) {
  const char* list = SettingText("DIRC_DNS_SERVERS");
  if (!list || !buffer || size < 0) return -1;
  int needed = static_cast<int>(std::strlen(list)) + 1;
  if (needed > size) return needed;
  std::memcpy(buffer, list, static_cast<size_t>(needed));
  return 0;
}
