// Destination entries, special addresses and the peer networks.
#include "inflight/http_entries.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

namespace {

// Splits an address list into entries, checks each as host[:port], and matches IPv4 addresses
// against special ranges and a configured network list. Text is cut into string_views over the
// caller's buffer, and numbers go through one strict reader shared by ports, octets and prefix
// lengths. Addresses are compared in host order, so those arriving in network order are converted
// first.
constexpr std::string_view kScheme = "http://";
constexpr size_t kLongestHost = 253;
constexpr size_t kLongestLabel = 63;

bool IsHostCharacter(char c) {
  return isascii(static_cast<unsigned char>(c)) && (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.');
}

bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > kLongestHost) return false;
  size_t label = 0;
  for (char c : host) {
    if (!IsHostCharacter(c)) return false;
    // A dot restarts the count, so the limit applies to each label, not to the whole name.
    label = c == '.' ? 0 : label + 1;
    if (label > kLongestLabel) return false;
  }
  // A trailing dot passes, as in "host.example."; a leading dot or two in a row would make an
  // empty label.
  return host.front() != '.' && host.find("..") == std::string_view::npos;
}

// A decimal number of at most digits characters between least and most.
bool ReadNumber(std::string_view text, size_t digits, uint32_t least, uint32_t most,
                uint32_t* value) {
  if (text.empty() || text.size() > digits) return false;
  const char* end = text.data() + text.size();
  // For an unsigned value from_chars takes no sign or blank, and stop == end refuses trailing
  // characters. The value may be written even when the range test then fails.
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end && *value >= least && *value <= most;
}

// A dotted address of four decimal octets, in host order.
bool ReadDotted(std::string_view text, uint32_t* address) {
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth octet takes all the remaining text, so "1.2.3.4.5" fails on "4.5".
    const size_t dot = i < 3 ? text.find('.') : text.size();
    uint32_t octet;
    if (dot == std::string_view::npos || !ReadNumber(text.substr(0, dot), 3, 0, 255, &octet))
      return false;
    result = result << 8 | octet;
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  *address = result;
  return true;
}

}  // namespace

std::vector<std::string_view> DestinationEntries(std::string_view destination) {
  std::vector<std::string_view> entries;
  if (destination.substr(0, kScheme.size()) != kScheme) return entries;
  std::string_view rest = destination.substr(kScheme.size());
  for (;;) {
    const size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    if (entry.empty()) break;
    entries.push_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

bool ParseHttpEntry(std::string_view entry, HttpEntry* parsed, const char** why) {
  const size_t colon = entry.find(':');
  const std::string_view host = entry.substr(0, colon);
  if (!ValidHost(host)) {
    *why = "not a host name or IPv4 address";
    return false;
  }
  uint32_t port = 80;
  // A colon with nothing after it is refused; port 80 stands only when there is no colon.
  if (colon != std::string_view::npos && !ReadNumber(entry.substr(colon + 1), 5, 1, 65535, &port)) {
    *why = "no port from 1 to 65535";
    return false;
  }
  // Written only once both parts have passed, so a refused entry leaves parsed unchanged.
  parsed->host.assign(host);
  parsed->port = static_cast<uint16_t>(port);
  return true;
}

size_t WellFormedEntries(std::string_view destination) {
  size_t count = 0;
  for (std::string_view entry : DestinationEntries(destination)) {
    HttpEntry parsed;
    const char* why = nullptr;
    if (ParseHttpEntry(entry, &parsed, &why)) ++count;
  }
  return count;
}

const char* SpecialAddressKind(uint32_t ipv4) {
  const uint32_t address = ntohl(ipv4);
  const uint32_t first = address >> 24;
  if (first == 0) return "unspecified";
  if (first == 127) return "loopback";
  // 0xA9FE is 169.254, the upper 16 bits of the link-local range.
  if ((address >> 16) == 0xA9FE) return "link-local";
  if (first >= 224 && first <= 239) return "multicast";
  if (address == 0xFFFFFFFF) return "broadcast";
  return nullptr;
}

// Replaces the earlier list. After a failure the items read before the bad one remain, so the
// caller must discard the object, as ReadPeers does.
bool PeerNetworks::Parse(const char* text, std::string* error) {
  anyone_ = false;
  networks_.clear();
  std::string_view rest = text != nullptr ? text : "";
  constexpr std::string_view kSeparators = ", \t";
  for (;;) {
    const size_t start = rest.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(kSeparators);
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (item == "*") {
      anyone_ = true;
      continue;
    }
    const size_t slash = item.find('/');
    // An address without a slash keeps 32 bits and matches only itself.
    uint32_t address, bits = 32;
    if (!ReadDotted(item.substr(0, slash), &address) ||
        (slash != std::string_view::npos && !ReadNumber(item.substr(slash + 1), 2, 0, 32, &bits))) {
      *error = "not a network a.b.c.d/n: " + std::string(item);
      return false;
    }
    // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately; /20 shifts by 12
    // and gives 0xFFFFF000.
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    networks_.push_back({address & mask, mask});
  }
  // Tested after the loop, so "*" beside a network is refused in either order.
  if (anyone_ && !networks_.empty()) {
    *error = "\"*\" stands alone";
    return false;
  }
  return true;
}

bool PeerNetworks::Lists(uint32_t ipv4) const {
  const uint32_t address = ntohl(ipv4);
  for (const Network& network : networks_)
    if ((address & network.mask) == network.address) return true;
  return false;
}
