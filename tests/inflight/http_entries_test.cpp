// The rules of the exchange as tables: which destination entries are
// taken, which addresses are special, the peer networks, which proxy slot
// an address uses, and which peers the server takes.
#include "inflight/http_entries.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <string>
#include <vector>

#include "elements/http_proxy.h"
#include "inflight/http_peers.h"
#include "inflight/http_proxy_choice.h"

namespace {

// The result is in network byte order, as inet_pton writes it; callers that need host order apply
// ntohl. Text that is no address fails the calling test but does not stop it.
uint32_t Address(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
  return address.s_addr;
}

TEST(HttpEntries, TheListEndsAtTheFirstEmptyEntry) {
  struct Case {
    const char* destination;
    std::vector<std::string> entries;
  } cases[] = {
      {"http://a:1;b:2;c:3", {"a:1", "b:2", "c:3"}},
      {"http://a:1;;c:3", {"a:1"}},
      {"http://;a:1", {}},
      {"http://", {}},
      {"http://a:1;", {"a:1"}},
      {"https://a:1", {}},
      {"HTTP://a:1", {}},
      {"a:1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> entries;
    for (std::string_view entry : DestinationEntries(c.destination)) entries.emplace_back(entry);
    EXPECT_EQ(entries, c.entries) << c.destination;
  }
}

// A missing port means 80, but a colon demands a decimal port from 1 to 65535. A label of the host
// may have 63 characters, not 64, and characters that could reshape a URL or a request header
// refuse the whole entry.
TEST(HttpEntries, AnEntryIsHostAndPort) {
  struct Case {
    // A std::string rather than a C string, so that a row can hold a NUL inside: the last one
    // passes its length of 8, without which the text would end after "ab" and be taken as a plain
    // host.
    std::string entry;
    bool taken;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:1920", true, "127.0.0.1", 1920},
      {"agent-2.example.lan:65535", true, "agent-2.example.lan", 65535},
      {"host:1", true, "host", 1},
      {"host", true, "host", 80},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:", false, "", 0},
      {"host:12a", false, "", 0},
      {"host:+80", false, "", 0},
      {"host:123456", false, "", 0},
      {":80", false, "", 0},
      {"host/evil:80", false, "", 0},
      {"host:80/evil", false, "", 0},
      {"user@host:80", false, "", 0},
      {"host?x:80", false, "", 0},
      {"host:80?x", false, "", 0},
      {"ho st:80", false, "", 0},
      {"host:80\r\nX-Header: 1", false, "", 0},
      {"host\n:80", false, "", 0},
      {"host..example:80", false, "", 0},
      {".host:80", false, "", 0},
      {"h\xe9te:80", false, "", 0},
      {std::string(64, 'a') + ".lan:80", false, "", 0},
      {std::string(63, 'a') + ".lan:80", true, std::string(63, 'a') + ".lan", 80},
      {std::string("ab\0cd:80", 8), false, "", 0},
  };
  for (const Case& c : cases) {
    HttpEntry entry;
    // Reset for each case, so that a reason left by an earlier refusal cannot satisfy the check
    // below.
    const char* why = nullptr;
    EXPECT_EQ(ParseHttpEntry(c.entry, &entry, &why), c.taken) << c.entry;
    if (c.taken) {
      EXPECT_EQ(entry.host, c.host);
      EXPECT_EQ(entry.port, c.port);
    } else {
      EXPECT_NE(why, nullptr);
    }
  }
}

TEST(HttpEntries, SpecialAddressesAreNamed) {
  struct Case {
    const char* address;
    const char* kind;
  } cases[] = {
      {"0.0.0.0", "unspecified"},       {"0.1.2.3", "unspecified"},       {"127.0.0.1", "loopback"},
      {"127.255.1.2", "loopback"},      {"169.254.1.1", "link-local"},    {"169.253.1.1", nullptr},
      {"224.0.0.1", "multicast"},       {"239.255.255.250", "multicast"}, {"240.0.0.1", nullptr},
      {"255.255.255.255", "broadcast"}, {"198.18.0.1", nullptr},          {"10.1.2.3", nullptr},
  };
  for (const Case& c : cases) {
    const char* kind = SpecialAddressKind(Address(c.address));
    // EXPECT_STREQ takes two null pointers as equal and null as different from any text, so the
    // rows with nullptr assert that the address has no special kind.
    EXPECT_STREQ(kind, c.kind) << c.address;
  }
}

TEST(HttpEntries, PeerNetworks) {
  PeerNetworks peers;
  std::string error;
  ASSERT_TRUE(peers.Parse("127.0.0.0/8, 198.18.0.2 10.0.0.0/30", &error)) << error;
  EXPECT_FALSE(peers.AcceptsAnyone());
  for (const char* listed : {"127.1.2.3", "198.18.0.2", "10.0.0.3"})
    EXPECT_TRUE(peers.Lists(Address(listed))) << listed;
  for (const char* other : {"198.18.0.3", "10.0.0.4", "128.0.0.1"}) EXPECT_FALSE(peers.Lists(Address(other))) << other;

  ASSERT_TRUE(peers.Parse("*", &error));
  EXPECT_TRUE(peers.AcceptsAnyone());
  EXPECT_FALSE(peers.Lists(Address("127.0.0.1")));  // "*" lists no special address
  // Unlike "*", a prefix length of 0 is a network that holds every address, special ones included.
  ASSERT_TRUE(peers.Parse("0.0.0.0/0", &error));
  EXPECT_TRUE(peers.Lists(Address("224.0.0.1")));
  // An empty setting is valid and lists nobody.
  ASSERT_TRUE(peers.Parse("", &error));
  EXPECT_FALSE(peers.Lists(Address("127.0.0.1")));

  // The prefix length must be a number up to 32, an address needs all four octets, and "*" must
  // stand alone.
  for (const char* bad : {"127.0.0.0/33", "127.0.0/8", "256.0.0.1", "host", "* 127.0.0.1", "1.2.3.4/", "1.2.3.4/x"}) {
    EXPECT_FALSE(peers.Parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The four octets are the slot's mask; a number of -1 marks the slot as empty, whatever its mask.
HttpProxy Slot(int number, int a, int b, int c, int d) {
  HttpProxy slot{number, {a, b, c, d}, 8080, {}};
  snprintf(slot.host, sizeof slot.host, "proxy%d", number);
  return slot;
}

// Every mask octet must share a bit with its address octet; the first
// slot that matches wins; empty slots are skipped.
TEST(HttpProxyChoice, TheFirstSlotWhoseMaskSharesABitInEveryOctet) {
  const HttpProxy all = Slot(0, 255, 255, 255, 255);
  const HttpProxy none = Slot(0, 0, 0, 0, 0);
  const HttpProxy high = Slot(0, 128, 128, 128, 128);
  const HttpProxy empty = Slot(-1, 255, 255, 255, 255);
  struct Case {
    const char* what;
    std::vector<HttpProxy> table;
    const char* address;
    int chosen;  // index in table, -1 direct
  } cases[] = {
      {"all ones", {all}, "198.18.1.2", 0},
      {"all ones, zero octet", {all}, "198.18.0.2", -1},
      {"all zeros", {none}, "198.18.1.2", -1},
      {"high bits of low octets", {high}, "198.18.1.2", -1},
      {"high bits everywhere", {high}, "200.200.200.200", 0},
      {"first match wins", {none, all, Slot(2, 255, 255, 255, 255)}, "1.1.1.1", 1},
      {"empty slot skipped", {empty, Slot(1, 255, 255, 255, 255)}, "1.1.1.1", 1},
      {"only empty slots", {empty}, "1.1.1.1", -1},
  };
  for (const Case& c : cases) {
    // ChooseProxy takes the address in host order and returns a pointer into the table, or null
    // for a direct connection; the subtraction turns the pointer into the index that the case
    // names.
    const HttpProxy* chosen = ChooseProxy(c.table.data(), int(c.table.size()), ntohl(Address(c.address)));
    EXPECT_EQ(chosen == nullptr ? -1 : int(chosen - c.table.data()), c.chosen) << c.what;
  }
  EXPECT_EQ(ChooseProxy(nullptr, 0, ntohl(Address("1.1.1.1"))), nullptr);
}

// This host is one source, whatever its address; the directory's machines
// and the setting's networks are sources of their own.
TEST(HttpPeers, ThisHostTheDirectorysMachinesAndTheSettingsNetworks) {
  auto kind = [](uint32_t address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    return ServesPeer(&peer, nullptr);
  };
  auto kindOf = [&](const char* dotted) { return kind(Address(dotted)); };
  PeerNetworks networks;
  std::string error;
  ASSERT_TRUE(networks.Parse("127.0.0.0/8, 198.18.4.0/24", &error));
  ServePeers(networks);
  ServeMachines({Address("198.18.9.9")});
  // Loopback is also inside a listed network, yet being this host takes precedence over being
  // served.
  EXPECT_EQ(kindOf("127.0.0.1"), HXV1_PEER_THIS_HOST);
  EXPECT_EQ(kindOf("127.9.9.9"), HXV1_PEER_THIS_HOST);
  EXPECT_EQ(kindOf("198.18.4.77"), HXV1_PEER_SERVED);
  EXPECT_EQ(kindOf("198.18.9.9"), HXV1_PEER_SERVED);
  EXPECT_EQ(kindOf("198.18.5.1"), HXV1_PEER_REFUSED);
  EXPECT_EQ(kindOf("198.18.9.8"), HXV1_PEER_REFUSED);
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(getifaddrs(&interfaces), 0);
  for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
    // An interface may have no address at all, so the pointer is checked before the family is
    // read.
    if (at->ifa_addr != nullptr && at->ifa_addr->sa_family == AF_INET) {
      EXPECT_EQ(kind(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr), HXV1_PEER_THIS_HOST)
          << at->ifa_name;
    }
  }
  freeifaddrs(interfaces);
  // An empty list withdraws the machines named before.
  ServeMachines({});
  EXPECT_EQ(kindOf("198.18.9.9"), HXV1_PEER_REFUSED);
  ASSERT_TRUE(networks.Parse("*", &error));
  ServePeers(networks);
  EXPECT_EQ(kindOf("198.18.5.1"), HXV1_PEER_SERVED);
  // The peers outlive this test within the process, so they are set back to none for the tests
  // that follow.
  ServePeers(PeerNetworks());
}

}  // namespace
