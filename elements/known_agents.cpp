// The directory's machines, resolved and handed to the in-flight exchange.
#include "elements/known_agents.h"

#include <algorithm>
#include <atomic>

#include "foundation/base/zeb_trace.h"
#include "platform/nvo/nvo1.h"

// Turns machine names into a list of distinct IPv4 addresses and passes it to whichever receiver
// is installed. Installing and handing over may happen on different threads, so the receiver
// pointer is atomic.
ZEB_TRACE_UNIT("ZEB.elements.agents")

namespace {

std::atomic<KnownAgentsReceiver> knownAgentsReceiver{nullptr};

}  // namespace

void SetKnownAgentsReceiver(KnownAgentsReceiver receiver) { knownAgentsReceiver = receiver; }

void HandKnownAgents(const std::vector<std::string>& machines) {
  // Loaded once, so the pointer tested is the pointer called. Without a receiver no name is
  // resolved.
  const KnownAgentsReceiver receiver = knownAgentsReceiver;
  if (receiver == nullptr) return;
  std::vector<uint32_t> addresses;
  for (const std::string& machine : machines) {
    NVO1_ADDRESS address{};
    uint32_t length = sizeof address;
    const int rc = NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, machine.data(), uint32_t(machine.size()), 0,
                                        &address, &length);
    if (rc != NVO1_OK) {
      ZEB_FLOW("Machine %s not resolved: %d", machine.c_str(), rc);
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), address.ipv4) == addresses.end())
      addresses.push_back(address.ipv4);
  }
  // Called even when nothing resolved; the receiver then gets an empty list.
  receiver(addresses);
}
