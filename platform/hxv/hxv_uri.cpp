// URI parsing and host resolution for the HTTP client.
#include "platform/hxv/hxv_uri.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

// Splits an http URI into host, port and path, and turns a host name into IPv4 socket addresses.
// The parser fills the caller's HxvUri as it goes, so its fields count only after a true return.
// The resolver reports failure as an empty list.
std::string HxvUri::Authority() const {
  return port == 80 ? host : host + ":" + std::to_string(port);
}

bool ParseHttpUri(const char* text, uint32_t length, HxvUri* uri) {
  static constexpr char kScheme[] = "http://";
  constexpr size_t schemeLength = sizeof kScheme - 1;
  if (text == nullptr || length <= schemeLength || memchr(text, '\0', length) != nullptr ||
      strncasecmp(text, kScheme, schemeLength) != 0)
    return false;
  std::string rest(text + schemeLength, length - schemeLength);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  uri->path = slash == std::string::npos ? "/" : rest.substr(slash);
  for (unsigned char c : uri->path)
    if (c <= ' ' || c == 0x7F) return false;
  size_t colon = authority.find(':');
  uri->host = authority.substr(0, colon);
  if (uri->host.empty() || uri->host.size() > 253) return false;
  for (unsigned char c : uri->host)
    if (!isalnum(c) && c != '-' && c != '.') return false;
  uri->port = 80;
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // With at most five digits std::stoul can neither throw nor overflow; 99999 gets this far and
    // fails the range test.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) return false;
    uri->port = static_cast<uint16_t>(number);
  }
  return true;
}

std::vector<sockaddr_in> ResolveHost(const std::string& host, uint16_t port) {
  std::vector<sockaddr_in> addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo would list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Copied, because freeaddrinfo releases the entry; the port is set here since no service was
    // asked for.
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    address.sin_port = htons(port);
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}
