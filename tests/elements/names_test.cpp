// Names of the managed elements: subnode names and instance numbers over
// shared prefixes and host names of every length, the comparisons behind
// finding an element, and the parts of a network name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/split_network.h"
#include "elements/subnode_name.h"
#include "tests/elements/element_support.h"

namespace {

struct NamingCase {
  const char* host;
  std::vector<std::string> names;    // made in this order
  std::vector<std::string> subnodes;  // their subnode names
};

const NamingCase kNaming[] = {
    {"sunbox", {"OrderServer"}, {"OrderServer0001:sunbox:EB"}},
    {"sunbox", {"Order Server", "Order Client"}, {"Order0001:sunbox:EB", "Order0002:sunbox:EB"}},
    // Prefixes count apart; a name without blank is its own prefix.
    {"sunbox",
     {"Order Server", "Quote", "Order"},
     {"Order0001:sunbox:EB", "Quote0001:sunbox:EB", "Order0002:sunbox:EB"}},
    // A leading blank leaves an empty prefix, shared with other such names.
    {"sunbox", {" Lead", " Other"}, {"0001:sunbox:EB", "0002:sunbox:EB"}},
    // The prefix takes the room the host name leaves: 32 - (6 + 8) = 18.
    {"sunbox",
     {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRXX"},
     {"ABCDEFGHIJKLMNOPQR0001:sunbox:EB", "ABCDEFGHIJKLMNOPQR0002:sunbox:EB"}},
    // A host of 23 characters leaves one.
    {"examplenode.example.lan",
     {"QUOTES", "ORDERS", "ORDERBRIDGE"},
     {"Q0001:examplenode.example.lan:EB", "O0001:examplenode.example.lan:EB",
      "O0002:examplenode.example.lan:EB"}},
    // 24 characters or more leave none: every element shares the prefix.
    {"host-name-of-24-letters-",
     {"QUOTES", "ORDERS"},
     {"0001:host-name-of-24-letters-:EB", "0002:host-name-of-24-letters-:EB"}},
    {"a-much-longer-host-name-of-forty-characters",
     {"QUOTES", "ORDERS", "QUOTES"},
     {"0001:a-much-longer-host-name-:EB", "0002:a-much-longer-host-name-:EB",
      "0001:a-much-longer-host-name-:EB"}},
};

class Names : public ElementsTest {};

TEST_F(Names, SubnodeNamesAndInstanceNumbers) {
  for (const NamingCase& c : kNaming) {
    SCOPED_TRACE(c.host);
    setenv("JOL_HOSTNAME", c.host, 1);
    elements_ = std::make_unique<StatBEList>();
    std::vector<StatBEItem*> made;
    for (size_t i = 0; i < c.names.size(); ++i) {
      StatBEItem* element = Add(c.names[i]);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(std::string(element->subnodeName), c.subnodes[i]) << c.names[i];
      EXPECT_LE(strlen(element->subnodeName), ZEB_SUBNODE_NAME_MAX);
      made.push_back(element);
    }
    // Looking a name up again finds its element, never a new one.
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(Add(c.names[i]), made[i]) << c.names[i];
      EXPECT_EQ(elements_->FindSubnode(c.names[i].c_str()), made[i]);
      EXPECT_EQ(elements_->FindSubnode(c.subnodes[i].c_str()), made[i]);
    }
  }
}

TEST_F(Names, LargeInstanceNumbersStayWithinTheFrameworksLimit) {
  struct Case {
    const char* prefix;
    uint32_t instance;
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQR", 9999, "sunbox", "ABCDEFGHIJKLMNOPQR9999:sunbox:EB"},
      {"ABCDEFGHIJKLMNOPQR", 10000, "sunbox", "ABCDEFGHIJKLMNOPQ10000:sunbox:EB"},
      {"", 123456, "host-name-of-24-letters-", "123456:host-name-of-24-letter:EB"},
      {"", 4294967295u, "host-name-of-24-letters-", "4294967295:host-name-of-24-le:EB"},
  };
  for (const Case& c : cases) {
    char name[ZEB_SUBNODE_NAME_MAX + 1];
    FormatSubnodeName(name, c.prefix, c.instance, c.host);
    EXPECT_STREQ(name, c.expected);
  }
}

TEST_F(Names, ElementNamesCompareOver132CharactersWithoutTrailingBlanks) {
  const std::string longName(140, 'N');
  StatBEItem* element = Add(longName);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(strlen(element->name), 132u);
  EXPECT_TRUE(element->Match(longName.substr(0, 132).c_str()));
  EXPECT_TRUE(element->Match((longName + "XYZ").c_str()));
  StatBEItem* quotes = Add("QUOTES");
  EXPECT_TRUE(quotes->Match("QUOTES   "));
  EXPECT_FALSE(quotes->Match("quotes"));
  EXPECT_FALSE(quotes->Match("QUOTES2"));
  EXPECT_EQ(Add("QUOTES  "), quotes);
  // A name that was made with another type is found whatever the type.
  EXPECT_EQ(Add("QUOTES", ZEB_CLIENT), quotes);
  EXPECT_EQ(quotes->elementType, ZEB_BUSINESS_ELEMENT);
}

struct NetworkCase {
  const char* network;
  const char* low;
  const char* high;
  const char* subnet;
  long transport;
};

const NetworkCase kNetworks[] = {
    {"LQ@QM1@NET1@MQSeries", "LQ", "QM1", "NET1", 1},
    {"Q1@HOST1@NET1@MSMQ", "Q1", "HOST1", "NET1", 2},
    {"Q1@HOST1@NET1@tib", "Q1", "HOST1", "NET1", 3},
    {"Q1@HOST1@NET1@BEA", "Q1", "HOST1", "NET1", 3},
    {"Q1@HOST1@NET1@other", "Q1", "HOST1", "NET1", 99},
    // The first "remaining" rule: a next part is looked for only when at
    // least four characters remain behind the last cut.
    {"LQ@QM1", "LQ", "Unknown", "Unknown", 99},
    {"LQ@QM1@N", "LQ", "QM1", "Unknown", 99},
    {"LQ@Q@", "LQ", "Unknown", "Unknown", 99},
    // The second: a transport word needs three characters left.
    {"LQ@QM1@NET1@", "LQ", "QM1", "NET1", 99},
    {"LQ@QM1@NET1@bea", "LQ", "QM1", "NET1", 3},
    {"LQ", "Unknown", "Unknown", "Unknown", 99},
    {"", "Unknown", "Unknown", "Unknown", 99},
    {"LQ@QM1@NET1@MQSeries      ", "LQ", "QM1", "NET1", 1},
};

TEST_F(Names, SplitNetworkParts) {
  for (const NetworkCase& c : kNetworks) {
    SCOPED_TRACE(c.network);
    char network[132];
    memset(network, ' ', sizeof network);
    memcpy(network, c.network, strlen(c.network));
    char high[132], low[20], subnet[132];
    long transport = -1;
    SplitNetwork(network, high, sizeof high, low, sizeof low, subnet, sizeof subnet, transport);
    EXPECT_EQ(TEXT(low), c.low);
    EXPECT_EQ(TEXT(high), c.high);
    EXPECT_EQ(TEXT(subnet), c.subnet);
    EXPECT_EQ(transport, c.transport);
  }
  // A null field of width 0 receives nothing; the rest is filled.
  char low[8];
  long transport = 0;
  SplitNetwork("A@B@C@msmq", nullptr, 0, low, sizeof low, nullptr, 0, transport);
  EXPECT_EQ(TEXT(low), "A");
  EXPECT_EQ(transport, 2);
}

TEST_F(Names, QueueLookupByWholeNameOrLowPart) {
  StatBEItem* quotes = Add("QUOTES");
  StatBEItem* orders = Add("ORDERS");
  AddEndedProcess(quotes, 60, testNow, "OLDQ@QM1@NET1@tib");
  AddEndedProcess(quotes, 60, testNow, "LQ@QM1@NET1@tib");
  // Only the newest process counts.
  EXPECT_EQ(elements_->FindSubnodebyQueue("LQ@QM1@NET1@tib"), quotes);
  EXPECT_EQ(elements_->FindSubnodebyQueue("LQ"), quotes);
  EXPECT_EQ(elements_->FindSubnodebyQueue("OLDQ"), nullptr);
  EXPECT_EQ(elements_->FindSubnodebyQueue("QM1"), nullptr);
  // An element without process never matches.
  EXPECT_FALSE(orders->MatchQueue(""));
}

}  // namespace
