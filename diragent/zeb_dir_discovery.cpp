// The URL list of server discovery and its tokens.
#include "diragent/zeb_dir_discovery.h"

#include "diragent/zeb_directory.h"

// Cuts a URL list into views of the caller's text, which must outlive them, and reads one token at
// a time into host and port. An empty list or a trailing separator yields an empty token, which
// then reads as kOther.
std::vector<std::string_view> DirectoryUrlTokens(std::string_view list) {
  std::vector<std::string_view> tokens;
  for (;;) {
    size_t end = list.find(';');
    // A comma counts only once no ';' remains: "a,b;c,d" gives "a,b", "c" and "d".
    if (end == std::string_view::npos) end = list.find(',');
    if (end == std::string_view::npos) {
      tokens.push_back(list);
      return tokens;
    }
    tokens.push_back(list.substr(0, end));
    list.remove_prefix(end + 1);
  }
}

UrlReading ReadDirectoryUrl(std::string_view token, DirectoryUrl* url) {
  constexpr std::string_view kScheme = "ldap://";
  if (token.substr(0, kScheme.size()) != kScheme) return UrlReading::kOther;
  std::string_view rest = token.substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));
  const size_t colon = rest.find(':');
  url->host = std::string(rest.substr(0, colon));
  if (colon == std::string_view::npos) {
    url->port = ZEB_DIR_DEFAULT_PORT;
    return UrlReading::kLdap;
  }
  const std::string_view digits = rest.substr(colon + 1);
  // Five digits at most keep port within 99999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 5) return UrlReading::kBadPort;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return UrlReading::kBadPort;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return UrlReading::kBadPort;
  url->port = port;
  return UrlReading::kLdap;
}
