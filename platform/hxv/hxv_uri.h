// Parsing and resolving the URIs that the client is given.
#ifndef ZEB_PLATFORM_HXV_HXV_URI_H_
#define ZEB_PLATFORM_HXV_HXV_URI_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

// An "http://host[:port][/path]" URI. The host is a name or a dotted IPv4
// address of letters, digits, '-' and '.'; the port 1 to 65535 (default 80);
// the path, when given, holds no blank or control character.
struct HxvUri {
  std::string host;
  uint16_t port = 80;
  std::string path = "/";

  // host, or host:port when the port is not 80.
  std::string Authority() const;
};

// Parses length bytes of text; false when it is not such a URI.
bool ParseHttpUri(const char* text, uint32_t length, HxvUri* uri);

// The IPv4 addresses of host (with port), in the resolver's order.
std::vector<sockaddr_in> ResolveHost(const std::string& host, uint16_t port);

#endif  // ZEB_PLATFORM_HXV_HXV_URI_H_
