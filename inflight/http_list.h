// Building this agent's HTTP address list: "http://", then entries
// separated by ";", each an IPv4 address or a host name of one of the
// host's TCP/IP interfaces followed by ":" and the HTTP server's port; at
// most 132 characters. Peers try the entries in order.
#ifndef ZEB_INFLIGHT_HTTP_LIST_H_
#define ZEB_INFLIGHT_HTTP_LIST_H_

#include <cstddef>
#include <cstdint>

inline constexpr size_t ZEB_HTTP_LIST_LONGEST = 132;

// Writes the list into list (133 bytes) from the endpoint library's
// interfaces and the HTTP library's port: for each interface whose address
// the HTTP server listens on (all of them when it listens on every
// address) its address entry and its name entry, as far as the length rules
// allow. Loopback and link-local addresses are left out while another
// address is up (a peer would post to its own). multipleInterfaces starts
// the list with two entries that reach no one ("http multiple interfaces").
void BuildHttpList(char* list, bool multipleInterfaces);

// The address that the HTTP server listens on (network byte order):
// INADDR_ANY when it listens on every interface or the setting cannot be
// had.
uint32_t HttpServerAddress();

#endif  // ZEB_INFLIGHT_HTTP_LIST_H_
