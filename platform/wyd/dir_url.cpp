// Parsing of FILE:/// and ldap:// URLs and of access entry names.
#include "platform/wyd/dir_url.h"

#include <ldap.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>

#include "platform/wyd/dir_record.h"

namespace {

// Takes directory URLs and access entry names apart into a file path or a host and port, and tells
// whether a host is this machine. LDAP URLs go through libldap's parser, whose descriptor is freed
// once the parts are read; file URLs are decoded here. The functions that return false leave their
// outputs untouched in that case.
constexpr int kDefaultLdapPort = 389;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool dirFileUrlPath(std::string_view url, std::string* path) {
  constexpr std::string_view kScheme = "file://";
  constexpr std::string_view kLocalhost = "localhost";
  if (url.size() < kScheme.size() || !dirEqualNoCase(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.size() > kLocalhost.size() &&
      dirEqualNoCase(rest.substr(0, kLocalhost.size()), kLocalhost)) {
    rest.remove_prefix(kLocalhost.size());
  }
  if (rest.empty() || rest[0] != '/') return false;
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return false;
    int high = hexValue(rest[i + 1]);
    int low = hexValue(rest[i + 2]);
    // "%00" is refused because a zero byte would end the path early wherever it is used as a C
    // string. "/a%20b" decodes to "/a b".
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *path = decoded;
  return true;
}

bool dirLdapUrlServer(const char* url, std::string* host, int* port) {
  LDAPURLDesc* desc = nullptr;
  if (url == nullptr || ldap_url_parse(url, &desc) != LDAP_URL_SUCCESS) return false;
  // Only "ldap" with a host passes; "ldaps", which dirIsLdapUrl accepts, is refused here.
  bool plain = desc->lud_scheme != nullptr && dirEqualNoCase(desc->lud_scheme, "ldap") &&
               desc->lud_host != nullptr && *desc->lud_host != '\0';
  if (plain) {
    *host = desc->lud_host;
    *port = desc->lud_port != 0 ? desc->lud_port : kDefaultLdapPort;
  }
  ldap_free_urldesc(desc);
  return plain;
}

void dirAccessServer(std::string_view name, std::string* host, int* port) {
  // Without a colon the whole name is the host and the port is 389; "h:1389" gives "h" and 1389.
  size_t colon = name.find(':');
  *host = std::string(name.substr(0, colon));
  *port = colon == std::string_view::npos ? kDefaultLdapPort
                                          : std::atoi(std::string(name.substr(colon + 1)).c_str());
}

bool dirIsLdapUrl(const char* url) {
  LDAPURLDesc* desc = nullptr;
  if (url == nullptr || ldap_url_parse(url, &desc) != LDAP_URL_SUCCESS) return false;
  const bool ldap = desc->lud_scheme != nullptr && (dirEqualNoCase(desc->lud_scheme, "ldap") ||
                                                    dirEqualNoCase(desc->lud_scheme, "ldaps"));
  ldap_free_urldesc(desc);
  return ldap;
}

bool dirHostIsLoopback(const std::string& host) {
  if (host.empty()) return true;
  addrinfo hints{};
  // One socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = found != nullptr;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      // In host byte order the first octet is the top byte: 0x7f000001 >> 24 is 127. One address
      // outside the loopback range makes the whole answer false.
      loopback = loopback && (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    } else {
      loopback = false;
    }
  }
  freeaddrinfo(found);
  return loopback;
}
