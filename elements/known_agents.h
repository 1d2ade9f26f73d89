// The machines of the directory's startup records: the agents that may send
// this one in-flight documents. Each directory load resolves them to IPv4
// addresses and hands them to the receiver that the in-flight exchange
// installs here.
#ifndef ZEB_ELEMENTS_KNOWN_AGENTS_H_
#define ZEB_ELEMENTS_KNOWN_AGENTS_H_

#include <cstdint>
#include <string>
#include <vector>

// Takes the addresses (network order) of one load.
using KnownAgentsReceiver = void (*)(const std::vector<uint32_t>& addresses);

// Installs where loads hand their addresses; null: nowhere.
void SetKnownAgentsReceiver(KnownAgentsReceiver receiver);

// Resolves machines (names or dotted addresses; one that does not resolve
// is left out) and hands the addresses to the receiver.
void HandKnownAgents(const std::vector<std::string>& machines);

#endif  // ZEB_ELEMENTS_KNOWN_AGENTS_H_
