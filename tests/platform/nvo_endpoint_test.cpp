// The endpoint library on this host's loopback interface: enumeration
// limited by its setting, the conversions and their bounds, and name
// lookups switched off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/nvo/nvo1.h"

namespace {

// Exercises the NVO1 calls against the loopback interface, with the environment choosing which
// interfaces are listed and whether names are looked up. The fixture sets both variables before
// each test and removes them afterwards, so a test may change them midway without affecting the
// next. Addresses travel as raw bytes with a length, and most length arguments go both ways:
// capacity in, used size out. The tests lean on this to check exact fits, short buffers and empty
// results.
class NvoEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NVO_INTERFACES", "lo", 1);
    setenv("NVO_NAMES", "off", 1);
  }
  void TearDown() override {
    unsetenv("NVO_INTERFACES");
    unsetenv("NVO_NAMES");
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning
  // an address cannot do.
  static NVO1_ADDRESS Address(const char* host) {
    NVO1_ADDRESS address{};
    uint32_t length = 128;
    unsigned char buffer[128];
    EXPECT_EQ(NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, host, static_cast<uint32_t>(strlen(host)),
                                   0, buffer, &length),
              NVO1_OK)
        << host;
    EXPECT_EQ(length, sizeof address);
    // Copied rather than cast, since a char buffer has no promised alignment for the struct.
    memcpy(&address, buffer, sizeof address);
    return address;
  }
};

TEST_F(NvoEndpoint, EnumeratesTheNamedInterfacesOnly) {
  uint16_t ids[10] = {};
  // Goes in as the room in ids and comes back as the number of interfaces found.
  uint32_t count = 10;
  ASSERT_EQ(NVO1_EnumInterfaces(&count, ids), NVO1_OK);
  ASSERT_EQ(count, 1u);
  NVO1_PROTSEQ_INFO info{};
  ASSERT_EQ(NVO1_QueryProtseq(ids[0], &info, sizeof info), NVO1_OK);
  EXPECT_EQ(info.addressLength, sizeof(NVO1_ADDRESS));
  uint16_t family;
  memcpy(&family, info.address, sizeof family);
  EXPECT_NE(family & NVO1_FAMILY_TCPIP_BIT, 0);

  char text[256] = {};
  // One less than the array: size counts characters without the terminator, as the strlen
  // comparison below shows.
  uint32_t size = 255;
  uint16_t endpoint = 99;
  ASSERT_EQ(NVO1_AddressToString(info.address, info.addressLength, text, &size, &endpoint),
            NVO1_OK);
  EXPECT_STREQ(text, "tcp#127.0.0.1");
  EXPECT_EQ(size, strlen(text));
  EXPECT_EQ(endpoint, 0);

  // With one interface listed, the ids 0 and 2 both name nothing.
  EXPECT_EQ(NVO1_QueryProtseq(0, &info, sizeof info), NVO1_E_UNKNOWN);
  EXPECT_EQ(NVO1_QueryProtseq(2, &info, sizeof info), NVO1_E_UNKNOWN);
  EXPECT_EQ(NVO1_QueryProtseq(ids[0], &info, 275), NVO1_E_PARAMETER);

  // The variable is read again on each enumeration, so the change takes effect at once. Names this
  // host lacks are passed over, and finding none is still a success with count 0.
  setenv("NVO_INTERFACES", "nosuch0,nosuch1", 1);
  count = 10;
  ASSERT_EQ(NVO1_EnumInterfaces(&count, ids), NVO1_OK);
  EXPECT_EQ(count, 0u);
  setenv("NVO_INTERFACES", "nosuch0,lo", 1);
  // No room for ids is not an error either: lo exists, yet the call succeeds and reports 0.
  count = 0;
  ASSERT_EQ(NVO1_EnumInterfaces(&count, ids), NVO1_OK);
  EXPECT_EQ(count, 0u);
  count = 10;
  ASSERT_EQ(NVO1_EnumInterfaces(&count, ids), NVO1_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(NvoEndpoint, NamesAreLookedUpOnlyWhenSwitchedOn) {
  NVO1_ADDRESS loopback = Address("127.0.0.1");
  char name[256] = {};
  uint32_t size = 254;
  uint16_t endpoint = 0;
  EXPECT_EQ(NVO1_AddressToName(&loopback, sizeof loopback, name, &size, &endpoint),
            NVO1_E_NO_NAME);
  unsigned char buffer[128];
  uint32_t length = sizeof buffer;
  // Only names need a lookup: the numeric address above converts with the same setting off.
  EXPECT_EQ(NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, "localhost", 9, 0, buffer, &length),
            NVO1_E_UNKNOWN);

  // An unset variable counts as switched on.
  unsetenv("NVO_NAMES");
  size = 254;
  ASSERT_EQ(NVO1_AddressToName(&loopback, sizeof loopback, name, &size, &endpoint), NVO1_OK);
  // The name itself depends on the host, so only the prefix and at least one character after it
  // are checked.
  EXPECT_EQ(std::string(name).rfind("tcp:", 0), 0u) << name;
  EXPECT_GT(size, 4u);
}

TEST_F(NvoEndpoint, ConversionsKeepToTheirBuffers) {
  NVO1_ADDRESS address = Address("10.1.2.3");
  char text[16];
  memset(text, '#', sizeof text);
  uint32_t size = 12;  // "tcp#10.1.2.3" fits exactly, with its terminator at [12]
  ASSERT_EQ(NVO1_AddressToString(&address, sizeof address, text, &size, nullptr), NVO1_OK);
  EXPECT_STREQ(text, "tcp#10.1.2.3");
  // The 12 characters and the terminator fill [0] to [12], so [13] is the first byte that must
  // stay untouched.
  EXPECT_EQ(text[13], '#');
  // One character short: the call refuses and leaves text as it was, with no truncated result.
  size = 11;
  memset(text, '#', sizeof text);
  EXPECT_EQ(NVO1_AddressToString(&address, sizeof address, text, &size, nullptr),
            NVO1_E_PARAMETER);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(NVO1_AddressToString(&address, sizeof address - 1, text, &size, nullptr),
            NVO1_E_PARAMETER);

  unsigned char buffer[128];
  // The limit is the length passed in, even though buffer itself has 128 bytes.
  uint32_t length = 15;
  EXPECT_EQ(NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, "10.1.2.3", 8, 0, buffer, &length),
            NVO1_E_PARAMETER);
  length = 128;
  EXPECT_EQ(NVO1_StringToAddress(7, "10.1.2.3", 8, 0, buffer, &length), NVO1_E_PARAMETER);
  EXPECT_EQ(NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, "10.1.2.3", 9, 0, buffer, &length),
            NVO1_E_PARAMETER);  // a NUL inside the given length
}

TEST_F(NvoEndpoint, ComparesHostsAndPorts) {
  NVO1_ADDRESS a = Address("192.0.2.1");
  NVO1_ADDRESS b = a;
  // b differs from a in the port alone. The last argument decides whether that counts: with 2 the
  // two match, with 0 they do not.
  b.port = 1234;
  NVO1_ADDRESS c = Address("192.0.2.2");
  EXPECT_EQ(NVO1_AddressCompare(&a, sizeof a, &b, sizeof b, 2), NVO1_OK);
  EXPECT_EQ(NVO1_AddressCompare(&a, sizeof a, &b, sizeof b, 0), NVO1_E_NO_MATCH);
  EXPECT_EQ(NVO1_AddressCompare(&a, sizeof a, &c, sizeof c, 2), NVO1_E_NO_MATCH);
  // The same address given with a length of only 4 is reported as no match, not as a bad
  // parameter.
  EXPECT_EQ(NVO1_AddressCompare(&a, sizeof a, &a, 4, 2), NVO1_E_NO_MATCH);
}

}  // namespace
