// The two kinds of directory URL the stand-in takes: FILE:/// URLs naming an
// LDIF file, and ldap:// URLs naming a server through its access entry.
#ifndef ZEB_PLATFORM_WYD_DIR_URL_H_
#define ZEB_PLATFORM_WYD_DIR_URL_H_

#include <string>
#include <string_view>

// The absolute path that a FILE:/// URL names ("file://localhost/..." too;
// the scheme in any case, %XX escapes decoded). False when url is not such
// a URL.
bool dirFileUrlPath(std::string_view url, std::string* path);

// Host and port of an ldap:// URL; the port is 389 when none is given.
bool dirLdapUrlServer(const char* url, std::string* host, int* port);

// True for an ldap:// or ldaps:// URL that libldap can parse.
bool dirIsLdapUrl(const char* url);

// True when every address that host names is a loopback address (127/8,
// ::1); an empty host means the local host. Numeric hosts are not looked up.
bool dirHostIsLoopback(const std::string& host);

// Host and port of an access entry's name, "host" or "host:port".
void dirAccessServer(std::string_view name, std::string* host, int* port);

#endif  // ZEB_PLATFORM_WYD_DIR_URL_H_
