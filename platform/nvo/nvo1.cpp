// The endpoint library over the socket calls. Enumeration keeps a snapshot
// of the addresses found, which the identifiers index.
#include "platform/nvo/nvo1.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/settings/settings.h"

namespace {

// Turns the system's interface list and resolver results into NVO1_ADDRESS blocks and back into
// texts. NVO1_EnumInterfaces fills the shared snapshot and hands out identifiers, which
// NVO1_QueryProtseq then looks up, so an enumeration has to come first; both hold snapshotMutex
// while they touch it. The conversions and the comparison keep no state of their own: they copy
// the caller's bytes through ReadAddress, and texts leave through PutText. NVO_INTERFACES and
// NVO_NAMES are read again at each use.
struct Interface {
  uint32_t index;
  NVO1_ADDRESS address;
};

// Guards snapshot, which is one for the whole process: an enumeration by one thread also replaces
// what another thread's identifiers refer to.
std::mutex snapshotMutex;
std::vector<Interface> snapshot;

// True when NVO_INTERFACES is unset or names name in its list.
bool Selected(const char* name) {
  const char* list = SettingText("NVO_INTERFACES");
  if (list == nullptr) return true;
  size_t length = strlen(name);
  for (const char* at = list; *at != '\0';) {
    const char* end = strchr(at, ',');
    size_t size = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    // Both length and bytes must agree, so with the list "eth0,lo" the name "eth" does not match
    // the item "eth0". Blanks around a comma count as part of the item.
    if (size == length && strncmp(at, name, length) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

bool NamesOff() {
  const char* names = SettingText("NVO_NAMES", "");
  return strcasecmp(names, "off") == 0;
}

// The port and address stay in network order as the socket calls give them; only the functions
// that report an endpoint convert the port. The value initialization also clears the trailing zero
// bytes.
NVO1_ADDRESS MakeAddress(const sockaddr_in& in) {
  NVO1_ADDRESS address{};
  address.family = NVO1_PROTSEQ_TCPIP;
  address.port = in.sin_port;
  address.ipv4 = in.sin_addr.s_addr;
  return address;
}

// The address in the caller's buffer, when it is a TCP/IP one.
bool ReadAddress(const void* data, uint32_t length, NVO1_ADDRESS* address) {
  if (data == nullptr || length < sizeof(NVO1_ADDRESS)) return false;
  // Copying instead of casting lets the caller's buffer have any alignment.
  memcpy(address, data, sizeof *address);
  return address->family == NVO1_PROTSEQ_TCPIP;
}

// Writes prefix and text into out as the conversions do.
int PutText(const std::string& text, char* out, uint32_t* size) {
  if (out == nullptr || size == nullptr || text.size() > *size) return NVO1_E_PARAMETER;
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *size = static_cast<uint32_t>(text.size());
  return NVO1_OK;
}

}  // namespace

int NVO1_EnumInterfaces(uint32_t* count, uint16_t* ids) {
  if (count == nullptr || (ids == nullptr && *count != 0)) return NVO1_E_PARAMETER;
  ifaddrs* list = nullptr;
  // A failure here returns before the snapshot is cleared, so the earlier identifiers keep
  // working.
  if (getifaddrs(&list) != 0) return NVO1_E_SYSTEM;
  std::lock_guard<std::mutex> hold(snapshotMutex);
  snapshot.clear();
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || !Selected(entry->ifa_name)) continue;
    // Checked before adding, so the snapshot never outgrows the room in ids; with *count 0 it ends
    // up empty and ids, which may then be null, is not touched.
    if (snapshot.size() == *count) break;
    // There is one entry per address, not per interface: an interface with two IPv4 addresses gets
    // two identifiers with the same index.
    snapshot.push_back({if_nametoindex(entry->ifa_name),
                        MakeAddress(*reinterpret_cast<const sockaddr_in*>(entry->ifa_addr))});
  }
  freeifaddrs(list);
  // Identifiers are positions plus one, which leaves 0 free to mean no interface.
  for (size_t i = 0; i < snapshot.size(); ++i) ids[i] = static_cast<uint16_t>(i + 1);
  *count = static_cast<uint32_t>(snapshot.size());
  return NVO1_OK;
}

int NVO1_QueryProtseq(uint16_t id, void* info, uint32_t size) {
  if (info == nullptr || size < sizeof(NVO1_PROTSEQ_INFO)) return NVO1_E_PARAMETER;
  std::lock_guard<std::mutex> hold(snapshotMutex);
  if (id == 0 || id > snapshot.size()) return NVO1_E_UNKNOWN;
  // Built zeroed, so that the reserved fields and the 240 address bytes after the 16 used ones
  // reach the caller as zeros.
  NVO1_PROTSEQ_INFO block{};
  block.protseq = NVO1_PROTSEQ_TCPIP;
  block.interfaceIndex = snapshot[id - 1].index;
  block.addressLength = sizeof(NVO1_ADDRESS);
  memcpy(block.address, &snapshot[id - 1].address, sizeof(NVO1_ADDRESS));
  memcpy(info, &block, sizeof block);
  return NVO1_OK;
}

int NVO1_StringToAddress(uint16_t protseq, const char* host, uint32_t length, uint32_t /*flags*/,
                         void* address, uint32_t* addressLength) {
  if (protseq != NVO1_PROTSEQ_TCPIP || host == nullptr || address == nullptr ||
      addressLength == nullptr || *addressLength < sizeof(NVO1_ADDRESS))
    return NVO1_E_PARAMETER;
  // strnlen stops at a zero byte within length, and the size check then refuses the host: 5 bytes
  // holding "ab", a zero and "cd" give a name of 2.
  std::string name(host, strnlen(host, length));
  if (name.empty() || name.size() != length) return NVO1_E_PARAMETER;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST keeps getaddrinfo from asking a name service, so a host name fails at once with
  // NVO1_E_UNKNOWN.
  hints.ai_flags = NamesOff() ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return NVO1_E_UNKNOWN;
  // Only the first address found is used. No service was asked for, so its port is 0.
  NVO1_ADDRESS result = MakeAddress(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
  freeaddrinfo(found);
  memcpy(address, &result, sizeof result);
  *addressLength = sizeof result;
  return NVO1_OK;
}

int NVO1_AddressToString(const void* address, uint32_t length, char* text, uint32_t* size,
                         uint16_t* endpoint) {
  NVO1_ADDRESS in;
  if (!ReadAddress(address, length, &in)) return NVO1_E_PARAMETER;
  char dotted[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &in.ipv4, dotted, sizeof dotted) == nullptr) return NVO1_E_SYSTEM;
  // Set before the text is written, so the endpoint is filled in even when PutText then reports
  // too little room.
  if (endpoint != nullptr) *endpoint = ntohs(in.port);
  return PutText(std::string("tcp#") + dotted, text, size);
}

int NVO1_AddressToName(const void* address, uint32_t length, char* name, uint32_t* size,
                       uint16_t* endpoint) {
  NVO1_ADDRESS in;
  if (!ReadAddress(address, length, &in)) return NVO1_E_PARAMETER;
  if (NamesOff()) return NVO1_E_NO_NAME;
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = in.ipv4;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a nameless address an error; without it getnameinfo would return the dotted
  // digits as if they were a name.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                  sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return NVO1_E_NO_NAME;
  if (endpoint != nullptr) *endpoint = ntohs(in.port);
  return PutText(std::string("tcp:") + host, name, size);
}

int NVO1_AddressCompare(const void* a, uint32_t aLength, const void* b, uint32_t bLength,
                        uint32_t mode) {
  NVO1_ADDRESS first, second;
  // An address that cannot be read compares as different, not as a parameter error.
  if (!ReadAddress(a, aLength, &first) || !ReadAddress(b, bLength, &second))
    return NVO1_E_NO_MATCH;
  bool same = first.ipv4 == second.ipv4 && (mode == 2 || first.port == second.port);
  return same ? NVO1_OK : NVO1_E_NO_MATCH;
}
