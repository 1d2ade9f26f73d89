// The pieces of server discovery that read text: the list of directory
// URLs cut into tokens, and one token read as an LDAP URL.
#ifndef ZEB_DIRAGENT_ZEB_DIR_DISCOVERY_H_
#define ZEB_DIRAGENT_ZEB_DIR_DISCOVERY_H_

#include <string>
#include <string_view>
#include <vector>

// The tokens of a URL list, in order: a token ends at the first ';' of the
// remaining text or, when the remaining text holds no ';', at its first ','.
std::vector<std::string_view> DirectoryUrlTokens(std::string_view list);

struct DirectoryUrl {
  std::string host;  // as the URL names it
  int port = 0;
};

enum class UrlReading {
  kLdap,     // an LDAP URL: host and port filled
  kOther,    // not an "ldap://" URL: ignored
  kBadPort,  // a port that is not a number from 1 to 65535: rejected
};

// Reads a (lower-case) token: the text after "ldap://" up to its first '/',
// cut at its first ':' into the host and the port (389 when there is no
// ':').
UrlReading ReadDirectoryUrl(std::string_view token, DirectoryUrl* url);

#endif  // ZEB_DIRAGENT_ZEB_DIR_DISCOVERY_H_
