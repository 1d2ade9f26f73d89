// The destinations of in-flight payloads as messages carry them: an agent's
// address list "http://entry;entry;...", each entry host[:port], and the
// rules an entry and the address it resolves to must meet before anything
// is sent there. The peer networks of the setting ZEBAPPEERS (a CIDR list,
// or "*") decide which special addresses may be used and, on the receiving
// side, which peers besides this host and the directory's machines are
// served.
#ifndef ZEB_INFLIGHT_HTTP_ENTRIES_H_
#define ZEB_INFLIGHT_HTTP_ENTRIES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry of an address list.
struct HttpEntry {
  std::string host;    // an IPv4 address or a DNS name
  uint16_t port = 80;  // 1 to 65535
};

// The entries of destination, after "http://", up to the first empty one
// (an entry that is empty ends the list). Empty when destination does not
// begin with "http://".
std::vector<std::string_view> DestinationEntries(std::string_view destination);

// Reads entry as host[:port]; false, with why set, when it is not one: the
// host made of letters, digits, '-' and '.' (labels of at most 63, in all
// at most 253 characters), the port 1 to 65535 in decimal.
bool ParseHttpEntry(std::string_view entry, HttpEntry* parsed, const char** why);

// How many entries of destination are host[:port].
size_t WellFormedEntries(std::string_view destination);

// What kind of special address ipv4 (network order) is: "unspecified",
// "loopback", "link-local", "multicast" or "broadcast"; null for an
// ordinary address.
const char* SpecialAddressKind(uint32_t ipv4);

// The networks of the peer setting.
class PeerNetworks {
 public:
  // Reads text: networks a.b.c.d/n or addresses a.b.c.d, separated by ','
  // or blanks; "*" alone accepts every peer. An empty text lists nothing.
  // False, with error set, when text is not such a list.
  bool Parse(const char* text, std::string* error);

  bool AcceptsAnyone() const { return anyone_; }
  // True when one of the listed networks holds ipv4 (network order); "*"
  // lists no network.
  bool Lists(uint32_t ipv4) const;

 private:
  struct Network {
    uint32_t address;  // host order, masked
    uint32_t mask;
  };
  bool anyone_ = false;
  std::vector<Network> networks_;
};

#endif  // ZEB_INFLIGHT_HTTP_ENTRIES_H_
