// Our open over libldap, the time-out setting, the protection test, the
// client cache that keeps nothing and the DNS server list.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dirc/dirc.h"

namespace {

constexpr int kDefaultTimeout = 10;

}  // namespace

int dirc_timeout() {
  const char* text = std::getenv("DIRC_TIMEOUT");
  int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : kDefaultTimeout;
}

namespace {

// libldap writes to its sockets without MSG_NOSIGNAL: a server that closes
// the connection in the middle of a request would end the whole process.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
}

}  // namespace

LDAP* dirc_open(const char* host, int port) {
  static const bool ignored = (IgnoreBrokenPipes(), true);
  (void)ignored;
  std::string where = host && *host ? host : "localhost";
  if (where.find(':') == std::string::npos) where += ':' + std::to_string(port > 0 ? port : LDAP_PORT);
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, ("ldap://" + where).c_str()) != LDAP_SUCCESS) return nullptr;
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

bool dirc_is_protected(LDAP* ld) {
  if (!ld) return false;
  if (ldap_tls_inplace(ld)) return true;
  int fd = -1;
  if (ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0) return false;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return peer.ss_family == AF_UNIX;
}

int ldap_enable_cache(LDAP* ld, long /*timeout*/, long /*maxmem*/) { return ld ? LDAP_SUCCESS : -1; }

void ldap_disable_cache(LDAP* /*ld*/) {}

int getDNSServerListEntry(char* buffer, int size) {
  const char* list = std::getenv("DIRC_DNS_SERVERS");
  if (!list || !buffer || size < 0) return -1;
  int needed = static_cast<int>(std::strlen(list)) + 1;
  if (needed > size) return needed;
  std::memcpy(buffer, list, static_cast<size_t>(needed));
  return 0;
}
