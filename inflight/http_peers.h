// The peers whose in-flight documents this agent's HTTP server takes: this
// host (loopback and the addresses of its interfaces), the machines of the
// directory's startup records (resolved at each directory load) and the
// networks of the peer setting ZEBAPPEERS ("*": anyone). Every process of
// this host counts as one peer against the server's limit per peer, so that
// local processes, whatever loopback addresses they use, leave the other
// connections to the agents of other hosts. The test runs at accept, before
// any byte is read, on the HTTP library's threads; it takes only a lock of
// its own.
#ifndef ZEB_INFLIGHT_HTTP_PEERS_H_
#define ZEB_INFLIGHT_HTTP_PEERS_H_

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "inflight/http_entries.h"
#include "platform/hxv/hxv1.h"

// Starts over with the networks of the setting and this host's addresses;
// the machines stay until the next load hands others.
void ServePeers(const PeerNetworks& networks);

// Replaces the directory's machines (IPv4 addresses, network order).
void ServeMachines(const std::vector<uint32_t>& addresses);

// The server's peer test: HXV1_PEER_THIS_HOST for this host,
// HXV1_PEER_SERVED for another served peer, else HXV1_PEER_REFUSED.
int ServesPeer(const sockaddr_in* peer, void* unused);

#endif  // ZEB_INFLIGHT_HTTP_PEERS_H_
