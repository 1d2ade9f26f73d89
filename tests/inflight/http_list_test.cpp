// The address list's rules, through a double of the endpoint library: the
// order of entries, what a failing call leaves out, the length limits, the
// port suffix and the diagnostic setting.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inflight/http_list.h"
#include "platform/nvo/nvo1.h"

namespace {

// One interface as the double gives it.
struct FakeInterface {
  std::string address;  // dotted; empty: the address does not convert
  std::string name;     // empty: the name does not convert
  uint16_t family = NVO1_PROTSEQ_TCPIP;
  bool queryFails = false;
};

std::vector<FakeInterface> interfaces;
int enumResult = NVO1_OK;

std::string List(bool multipleInterfaces = false) {
  char list[133];
  memset(list, '#', sizeof list);
  BuildHttpList(list, multipleInterfaces);
  EXPECT_LE(strlen(list), 132u);
  return list;
}

class HttpList : public ::testing::Test {
 protected:
  void SetUp() override {
    interfaces.clear();
    enumResult = NVO1_OK;
    setenv("HXV_PORT", "1920", 1);
  }
  void TearDown() override {
    unsetenv("HXV_PORT");
    unsetenv("HXV_ADDRESS");
  }
};

TEST_F(HttpList, AddressThenNameOfEachInterfaceInOrder) {
  interfaces = {{"192.0.2.1", "one.example"}, {"192.0.2.2", "two.example"}};
  EXPECT_EQ(List(), "http://192.0.2.1:1920;one.example:1920;192.0.2.2:1920;two.example:1920");

  struct Case {
    const char* name;
    std::vector<FakeInterface> given;
    std::string expected;
  } cases[] = {
      {"a name that does not convert", {{"192.0.2.1", ""}}, "http://192.0.2.1:1920"},
      {"an address that does not convert", {{"", "one.example"}}, "http://one.example:1920"},
      {"a failing query", {{"192.0.2.1", "", NVO1_PROTSEQ_TCPIP, true}, {"192.0.2.2", ""}},
       "http://192.0.2.2:1920"},
      {"not TCP/IP", {{"192.0.2.1", "", 0x0002}, {"192.0.2.2", ""}}, "http://192.0.2.2:1920"},
      {"loopback and link-local left out beside another",
       {{"127.0.0.1", "localhost"}, {"169.254.1.1", ""}, {"192.0.2.2", ""}}, "http://192.0.2.2:1920"},
      {"loopback alone kept", {{"127.0.0.1", ""}}, "http://127.0.0.1:1920"},
      {"nothing converts", {{"", ""}}, ""},
      {"no interface", {}, ""},
  };
  for (Case& c : cases) {
    interfaces = c.given;
    EXPECT_EQ(List(), c.expected) << c.name;
  }
  enumResult = NVO1_E_SYSTEM;
  EXPECT_EQ(List(), "");
}

// A server that listens on one address is advertised under that address
// alone, loopback included: a peer posts only where it listens.
TEST_F(HttpList, OnlyTheAddressTheServerListensOnIsAdvertised) {
  const std::vector<FakeInterface> host = {
      {"127.0.0.1", "localhost"}, {"192.0.2.1", "one.example"}, {"192.0.2.2", "two.example"}};
  struct Case {
    const char* address;
    std::string expected;
  } cases[] = {
      {"0.0.0.0", "http://192.0.2.1:1920;one.example:1920;192.0.2.2:1920;two.example:1920"},
      {"192.0.2.2", "http://192.0.2.2:1920;two.example:1920"},
      {"127.0.0.1", "http://127.0.0.1:1920;localhost:1920"},
      {"198.51.100.1", ""},
  };
  for (const Case& c : cases) {
    interfaces = host;
    setenv("HXV_ADDRESS", c.address, 1);
    EXPECT_EQ(List(), c.expected) << c.address;
  }
}

// The server's port cannot be had when its address setting is no address;
// a port setting that is no port gives the default port, on which the
// server listens.
TEST_F(HttpList, EntriesWithoutPortWhenThePortCannotBeHad) {
  interfaces = {{"192.0.2.1", "one.example"}};
  setenv("HXV_ADDRESS", "not an address", 1);
  EXPECT_EQ(List(), "http://192.0.2.1;one.example");
  unsetenv("HXV_ADDRESS");
  setenv("HXV_PORT", "not a port", 1);
  EXPECT_EQ(List(), "http://192.0.2.1:1920;one.example:1920");
}

TEST_F(HttpList, TheDiagnosticSettingPutsTwoUnreachableEntriesFirst) {
  interfaces = {{"192.0.2.1", "one.example"}};
  EXPECT_EQ(List(true), "http://1.2.3.4:5;6.7.8.9:10;192.0.2.1:1920;one.example:1920");
  interfaces = {{"", ""}};
  EXPECT_EQ(List(true), "");
}

TEST_F(HttpList, TheLengthRulesStopTheWholeBuilding) {
  // Addresses of 14 characters make entries of 19 (with ":1920"), 20 with
  // the separator: 26, 46, 66, 86, 106, 126; the seventh would need 23.
  std::vector<FakeInterface> many;
  for (int i = 0; i < 8; ++i) many.push_back({"198.51.100.10" + std::to_string(i), ""});
  interfaces = many;
  std::string list = List();
  EXPECT_EQ(list.size(), 126u) << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), ';'), 5);

  // Past 109 no address entry is added, though it would fit, and no name
  // after it either.
  interfaces = {many[0], many[1], many[2], {many[3].address, std::string(20, 'n')},
                {"192.0.2.2", "n"}};
  list = List();
  EXPECT_EQ(list.size(), 112u) << list;
  EXPECT_EQ(list.substr(list.size() - 26), ";" + std::string(20, 'n') + ":1920") << list;

  // A name entry needs its whole name text ("tcp:" and the name) + 7.
  interfaces = {{"192.0.2.1", std::string(101, 'n')}, {"192.0.2.2", ""}};
  EXPECT_EQ(List(), "http://192.0.2.1:1920");  // 21 + 105 + 7 > 132
  interfaces = {{"192.0.2.1", std::string(100, 'n')}, {"192.0.2.2", ""}};
  EXPECT_EQ(List(), "http://192.0.2.1:1920;" + std::string(100, 'n') + ":1920");

  // An entry that alone would pass 132 characters stops the building.
  interfaces = {{"", std::string(130, 'n')}, {"192.0.2.2", ""}};
  EXPECT_EQ(List(), "");
}

}  // namespace

// The endpoint library's double, over the interfaces above.
int NVO1_EnumInterfaces(uint32_t* count, uint16_t* ids) {
  if (enumResult != NVO1_OK) return enumResult;
  uint32_t n = 0;
  for (; n < interfaces.size() && n < *count; ++n) ids[n] = static_cast<uint16_t>(n + 1);
  *count = n;
  return NVO1_OK;
}

int NVO1_QueryProtseq(uint16_t id, void* info, uint32_t size) {
  const FakeInterface& fake = interfaces.at(id - 1u);
  if (fake.queryFails || size < sizeof(NVO1_PROTSEQ_INFO)) return NVO1_E_SYSTEM;
  NVO1_PROTSEQ_INFO block{};
  NVO1_ADDRESS address{};
  address.family = fake.family;
  address.port = static_cast<uint16_t>(id);  // the double's key back to the interface
  inet_pton(AF_INET, fake.address.empty() ? "0.0.0.0" : fake.address.c_str(), &address.ipv4);
  block.addressLength = sizeof address;
  memcpy(block.address, &address, sizeof address);
  memcpy(info, &block, sizeof block);
  return NVO1_OK;
}

namespace {

const FakeInterface& Of(const void* address) {
  NVO1_ADDRESS in;
  memcpy(&in, address, sizeof in);
  return interfaces.at(in.port - 1u);
}

int Put(const std::string& text, char* out, uint32_t* size) {
  if (text.size() > *size) return NVO1_E_PARAMETER;
  memcpy(out, text.c_str(), text.size() + 1);
  *size = static_cast<uint32_t>(text.size());
  return NVO1_OK;
}

}  // namespace

int NVO1_AddressToString(const void* address, uint32_t, char* text, uint32_t* size,
                         uint16_t* endpoint) {
  *endpoint = 0;
  const FakeInterface& fake = Of(address);
  return fake.address.empty() ? NVO1_E_SYSTEM : Put("tcp#" + fake.address, text, size);
}

int NVO1_AddressToName(const void* address, uint32_t, char* name, uint32_t* size,
                       uint16_t* endpoint) {
  *endpoint = 0;
  const FakeInterface& fake = Of(address);
  return fake.name.empty() ? NVO1_E_NO_NAME : Put("tcp:" + fake.name, name, size);
}
