// The peers the HTTP server takes.
#include "inflight/http_peers.h"

#include <ifaddrs.h>

#include <algorithm>
#include <mutex>

#include "foundation/base/zeb_trace.h"

// Sorts a connecting IPv4 address into this host, a served peer or a refused one. ServePeers and
// ServeMachines replace their parts of one process-wide state under its mutex, and ServesPeer
// reads under the same mutex, so a test sees each replacement whole.
ZEB_TRACE_UNIT("ZEB.inflight.peers")

namespace {

struct ServedPeers {
  std::mutex mutex;
  PeerNetworks networks;
  std::vector<uint32_t> host;      // this host's interface addresses
  std::vector<uint32_t> machines;  // the directory's machines
};

ServedPeers& Served() {
  static ServedPeers& served = *new ServedPeers;  // outlives the server's threads
  return served;
}

std::vector<uint32_t> HostAddresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  // On failure the list is empty, and ServesPeer then knows this host by its loopback addresses
  // alone.
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* at = list; at != nullptr; at = at->ifa_next)
    if (at->ifa_addr != nullptr && at->ifa_addr->sa_family == AF_INET)
      addresses.push_back(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr);
  freeifaddrs(list);
  return addresses;
}

bool Holds(const std::vector<uint32_t>& addresses, uint32_t address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

void ServePeers(const PeerNetworks& networks) {
  // Gathered before the lock is taken, so that the interface query does not hold up ServesPeer.
  std::vector<uint32_t> host = HostAddresses();
  ServedPeers& served = Served();
  std::lock_guard<std::mutex> hold(served.mutex);
  served.networks = networks;
  served.host = std::move(host);
}

void ServeMachines(const std::vector<uint32_t>& addresses) {
  ZEB_FLOW("%d known agents from the directory", int(addresses.size()));
  ServedPeers& served = Served();
  std::lock_guard<std::mutex> hold(served.mutex);
  served.machines = addresses;
}

int ServesPeer(const sockaddr_in* peer, void*) {
  const uint32_t address = peer->sin_addr.s_addr;
  if ((ntohl(address) >> 24) == 127) return HXV1_PEER_THIS_HOST;
  ServedPeers& served = Served();
  std::lock_guard<std::mutex> hold(served.mutex);
  // Tested before the networks and machines, so that an address of this host that is also listed
  // there still counts as this host.
  if (Holds(served.host, address)) return HXV1_PEER_THIS_HOST;
  const bool listed = served.networks.AcceptsAnyone() || served.networks.Lists(address) ||
                      Holds(served.machines, address);
  return listed ? HXV1_PEER_SERVED : HXV1_PEER_REFUSED;
}
