// The example directory loads and holds what the system reads of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/wyd/wyd_scramble.h"
#include "tests/wyd/dir_fixture.h"

namespace {

// The platform's descrambling walk over the shared alphabet and shift.
std::string descramble(std::string text) {
  const int n = static_cast<int>(std::strlen(kWydScrambleAlphabet));
  int k = kWydScrambleShift;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* at = std::strchr(kWydScrambleAlphabet, text[i]);
    // strchr also finds the terminating zero of the alphabet, so a zero character has to be
    // excluded or it would get position n.
    if (at != nullptr && text[i] != '\0') {
      int p = static_cast<int>(at - kWydScrambleAlphabet);
      int r = (p - k) % n;
      // The remainder takes the sign of p - k, so a negative one is moved into range: with n = 10,
      // p = 2 and k = 5, r is -3 and the position becomes 7.
      text[i] = kWydScrambleAlphabet[r < 0 ? r + n : r];
    }
    int j = static_cast<int>(i) + 1;
    // Moves the shift for each character, also for one outside the alphabet. Starting from s it
    // runs s, s-1, s+1, s-2, s+2 and so on.
    k += (j % 2 == 1) ? -j : j;
  }
  return text;
}

// Runs each test on a fresh copy of the example directory, so a test that writes can't change the
// example itself or disturb another test.
class ExampleTest : public DirTest {
 protected:
  void SetUp() override {
    // Must come first, since path and url need the folder that it creates.
    DirTest::SetUp();
    std::filesystem::copy_file(ZEB_EXAMPLES_DIR "/directory.ldif", path("directory.ldif"));
    setenv("WYDDIRURL", url("directory.ldif").c_str(), 1);
    iface_ = open();
    ASSERT_NE(iface_, nullptr);
  }

  // Owned by interfaces_, which deletes it; tests only borrow it.
  wydDirInterface* iface_ = nullptr;
};

TEST_F(ExampleTest, ContainersHoldTheirEntries) {
  // The counts are those of the example file, so adding or removing an entry there means changing
  // this table.
  const struct {
    const char* container;
    int count;
  } containers[] = {
      {"dc=Access", 1},    {"dc=BusinessFlow", 2}, {"dc=BusinessService", 3}, {"dc=Node", 2},
      {"dc=HttpProxy", 1}, {"dc=Location", 3},     {"dc=BusinessElement", 3}, {"dc=Bridge", 1},
      {"dc=Client", 2},    {"dc=Startup", 2},      {"dc=Audit", 2},
  };
  for (const auto& c : containers) {
    EXPECT_EQ(iface_->getEntriesFromBase(&ctl_, c.container, 1, "cn=*"), c.count) << c.container;
  }
  EXPECT_TRUE(dirReports().empty());
}

TEST_F(ExampleTest, NodeAndStartupOfTheFixedNodeName) {
  wydNode node;
  ASSERT_EQ(iface_->get(&ctl_, "EXAMPLENODE", WYD_ENTRY_NODE, &node), 1);
  EXPECT_EQ(node.logSize(), 1048576);
  EXPECT_EQ(node.logNum(), 3);
  EXPECT_STREQ(node.getAttrValue("logging")[0], "circular");
  for (const char* attr : {"location", "maxappl", "transfersz", "checktime", "ctime", "csize",
                           "persist", "httpproxy"}) {
    EXPECT_EQ(node.getAttrCount(attr), 1) << attr;
  }
  wydFreeForm proxy;
  ASSERT_EQ(iface_->getEntriesFromBase(&ctl_, "cn=exampleproxy,dc=HttpProxy", 0, "objectclass=*"),
            1);
  // proxy holds two values, unlike the attributes above, which must have exactly one each.
  EXPECT_EQ(iface_->getEntry(&ctl_, 0)->getAttrCount("proxy"), 2);

  char** names = nullptr;
  ASSERT_EQ(iface_->list(&ctl_, WYD_ENTRY_STARTUP, &names), 2);
  wydStartup startup;
  // The names that list returns can be passed straight to get. The checks below expect the first
  // one to be the startup entry of EXAMPLENODE.
  ASSERT_EQ(iface_->get(&ctl_, names[0], WYD_ENTRY_STARTUP, &startup), 1);
  EXPECT_STREQ(startup.machine(), "EXAMPLENODE");
  EXPECT_EQ(startup.numBElements(), 3u);
  EXPECT_EQ(startup.numBridges(), 1u);
  // Every element that the startup entry names must exist as an entry of its own, otherwise the
  // example would refer to nothing.
  for (unsigned long i = 0; i < startup.numBElements(); ++i) {
    wydBusinessElement element;
    EXPECT_EQ(iface_->get(&ctl_, startup.getBElementName(i), WYD_ENTRY_BUSINESSELEMENT, &element),
              1);
    EXPECT_STREQ(element.environmentStyle(), "Unix");
    EXPECT_NE(element.fileInformation(), nullptr);
  }
  wydBridge bridge;
  EXPECT_EQ(iface_->get(&ctl_, startup.getBridgeName(0), WYD_ENTRY_BRIDGE, &bridge), 1);

  wydLocation location;
  ASSERT_EQ(iface_->get(&ctl_, "EU:UK", WYD_ENTRY_LOCATION, &location), 1);
  EXPECT_STREQ(location.nickname(), "United Kingdom");
}

TEST_F(ExampleTest, AuditSettingsOfElementsAndClients) {
  wydClient client;
  ASSERT_EQ(iface_->get(&ctl_, "ORDERCLIENT", WYD_ENTRY_CLIENT, &client), 1);
  EXPECT_STREQ(client.inlineServices(), "zebuilsf");
  wydAudit audit;
  // The client holds only the name of its audit entry, which is looked up here in a second step.
  ASSERT_EQ(iface_->get(&ctl_, client.audit(), WYD_ENTRY_AUDIT, &audit), 1);
  EXPECT_EQ(audit.logPuts(), 1u);
  EXPECT_EQ(audit.bytesToLog(), -1);

  wydClient utility;
  ASSERT_EQ(iface_->get(&ctl_, "ZEBUQIM", WYD_ENTRY_CLIENT, &utility), 1);
  // An attribute the entry doesn't have gives null, not an empty string.
  EXPECT_EQ(utility.inlineServices(), nullptr);
  EXPECT_EQ(utility.audit(), nullptr);
}

// The master named by the access entry accepts the descrambled password and
// takes the cost update of an element.
TEST_F(ExampleTest, MasterTakesAnUpdateWithTheAccessEntrysIdentity) {
  ASSERT_EQ(iface_->getEntriesFromBase(&ctl_, "dc=Access", 1, "cn=*"), 1);
  wydFreeForm* access = iface_->getEntry(&ctl_, 0);
  // The access entry's cn supplies the host, and makeInterface looks that server up in the
  // configured directory.
  std::string url = std::string("ldap://") + access->getAttrValue("cn")[0] + ":389";
  std::string user = std::string("cn=") + access->getAttrValue("veskuserid")[0];
  // The entry stores the password scrambled, while bindAs needs the plain one.
  std::string password = descramble(access->getAttrValue("veskpassword")[0]);
  std::string root = access->getAttrValue("veskroot")[0];

  wydDirInterface* master = wydDirInterface::makeInterface(&ctl_, 0, url.c_str());
  ASSERT_NE(master, nullptr);
  interfaces_.emplace_back(master);
  ASSERT_EQ(master->bindAs(&ctl_, user.c_str(), password.c_str()), 1);
  // getEntries adds no root, so the full DN is built here from the root in the access entry.
  std::string dn = "cn=QUOTES,dc=BusinessElement,dc=Vesk," + root;
  ASSERT_EQ(master->getEntries(&ctl_, dn.c_str(), 0, "objectclass=*"), 1);
  const char* cost[] = {"99", nullptr};
  // Both getEntry calls return the same object, so modify sees the value set here.
  ASSERT_EQ(master->getEntry(&ctl_, 0)->setAttrValue("class", cost), 1);
  ASSERT_EQ(master->modify(&ctl_, master->getEntry(&ctl_, 0)), 1);

  wydBusinessElement element;
  // iface_ was opened before the write and must still see the new value.
  ASSERT_EQ(iface_->get(&ctl_, "QUOTES", WYD_ENTRY_BUSINESSELEMENT, &element), 1);
  EXPECT_STREQ(element.getAttrValue("class")[0], "99");
}

}  // namespace
