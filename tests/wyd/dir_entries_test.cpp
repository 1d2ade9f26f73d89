// Typed entries, their accessors, free-form edits, lists and the directory
// record read through wydDirGetValueEx.
#include <gtest/gtest.h>

#include <memory>

#include "platform/wyd/wyd_dir_record.h"
#include "tests/wyd/dir_fixture.h"

namespace {

// Puts these entries behind the small directory in one file, opens an interface on it before each
// test, and reads entries into typed objects whose accessors are then checked. Calls share ctl_,
// and their failures pile up in dirReports(), so a test can count them. Other tests edit entries
// in memory, add and remove them through a bound interface that rewrites the file, and hold copies
// of entries that are read by handle after the search is gone.
const char* kTyped = R"(
dn: cn=QUOTE2,dc=BusinessElement,dc=Vesk,o=Test
cn: QUOTE2
fileInformation: /usr/bin/quotes
parameters: -v 2
environmentStyle: Unix
minInstances: 1
maxInstances: 3
autoStart: 1
subsystem: PM1
primaryLogFile: quotes.log
audit: A1

dn: cn=EMPTY,dc=BusinessElement,dc=Vesk,o=Test
cn: EMPTY
minInstances: many
maxInstances: -4

dn: dc=Bridge,dc=Vesk,o=Test
dc: Bridge

dn: cn=BR1,dc=Bridge,dc=Vesk,o=Test
cn: BR1
maxInstances: 2
primaryLogQueue: ZEBU0000.BR1

dn: dc=Client,dc=Vesk,o=Test
dc: Client

dn: cn=CL1,dc=Client,dc=Vesk,o=Test
cn: CL1
inlineServices: zebuilsr,other
primaryLogQueue: Q1
audit: A1

dn: dc=Startup,dc=Vesk,o=Test
dc: Startup

dn: cn=S1,dc=Startup,dc=Vesk,o=Test
cn: S1
machine: host7.example.lan
businessElement: QUOTES
businessElement: EMPTY
bridge: BR1

dn: dc=Location,dc=Vesk,o=Test
dc: Location

dn: cn=EU:UK,dc=Location,dc=Vesk,o=Test
cn: EU:UK
locationData: 51/0
nickname: UK

dn: dc=Audit,dc=Vesk,o=Test
dc: Audit

dn: cn=A1,dc=Audit,dc=Vesk,o=Test
cn: A1
audit: 1
replay: 0
logGets: 1
logPuts: 1
bytesToLog: 128

dn: cn=A2,dc=Audit,dc=Vesk,o=Test
cn: A2

dn: cn=NODE2,dc=Node,dc=Vesk,o=Test
cn: NODE2
logSize: 65536
logNum: 0
)";

// The base SetUp has to run first, and the file has to be configured before open reads it. A
// failed ASSERT here keeps the test body from running, so the tests use iface_ without a null
// check. kTyped opens with a newline, which gives the blank line between its first record and the
// one before it.
class DirEntriesTest : public DirTest {
 protected:
  void SetUp() override {
    DirTest::SetUp();
    configure(std::string(kSmallDirectory) + kTyped);
    iface_ = open();
    ASSERT_NE(iface_, nullptr);
  }

  wydDirInterface* iface_ = nullptr;
};

TEST_F(DirEntriesTest, BusinessElementAndBridgeStartData) {
  wydBusinessElement element;
  // Entry names match in any case, while getName gives the spelling held in the file.
  ASSERT_EQ(iface_->get(&ctl_, "quote2", WYD_ENTRY_BUSINESSELEMENT, &element), 1);
  EXPECT_STREQ(element.getName(), "QUOTE2");
  EXPECT_STREQ(element.fileInformation(), "/usr/bin/quotes");
  EXPECT_STREQ(element.parameters(), "-v 2");
  EXPECT_STREQ(element.environmentStyle(), "Unix");
  EXPECT_EQ(element.minInstances(), 1u);
  EXPECT_EQ(element.maxInstances(), 3u);
  EXPECT_EQ(element.autoStart(), 1u);
  EXPECT_STREQ(element.primaryLogFile(), "quotes.log");
  // A text accessor gives null for an attribute that the entry lacks.
  EXPECT_EQ(element.primaryLogQueue(), nullptr);
  // The lookup by name through the base class.
  wydFreeForm* asFreeForm = &element;
  // Attribute names match in any case but whole: "subsystemid" below does not find "subsystem".
  EXPECT_STREQ(asFreeForm->getAttrValue("SUBSYSTEM")[0], "PM1");
  EXPECT_EQ(asFreeForm->getAttrValue("subsystemid"), nullptr);

  wydBusinessElement empty;
  ASSERT_EQ(iface_->get(&ctl_, "EMPTY", WYD_ENTRY_BUSINESSELEMENT, &empty), 1);
  // An absent text is null, but a number has no such mark: absent, unreadable and negative values
  // all read as 0, so a caller cannot tell them apart from a stored 0.
  EXPECT_EQ(empty.fileInformation(), nullptr);
  EXPECT_EQ(empty.minInstances(), 0u);  // not a number
  EXPECT_EQ(empty.maxInstances(), 0u);  // negative
  EXPECT_EQ(empty.autoStart(), 0u);     // absent

  wydBridge bridge;
  ASSERT_EQ(iface_->get(&ctl_, "BR1", WYD_ENTRY_BRIDGE, &bridge), 1);
  EXPECT_EQ(bridge.maxInstances(), 2u);
  EXPECT_STREQ(bridge.primaryLogQueue(), "ZEBU0000.BR1");
}

TEST_F(DirEntriesTest, ClientStartupLocationAuditAndNode) {
  wydClient client;
  ASSERT_EQ(iface_->get(&ctl_, "CL1", WYD_ENTRY_CLIENT, &client), 1);
  EXPECT_STREQ(client.inlineServices(), "zebuilsr,other");
  EXPECT_STREQ(client.audit(), "A1");

  wydStartup startup;
  ASSERT_EQ(iface_->get(&ctl_, "S1", WYD_ENTRY_STARTUP, &startup), 1);
  EXPECT_STREQ(startup.getName(), "S1");
  EXPECT_STREQ(startup.machine(), "host7.example.lan");
  // The two businessElement lines are two values of one attribute, kept in the order of the file;
  // an index equal to the count gives null.
  ASSERT_EQ(startup.numBElements(), 2u);
  EXPECT_STREQ(startup.getBElementName(1), "EMPTY");
  EXPECT_EQ(startup.getBElementName(2), nullptr);
  ASSERT_EQ(startup.numBridges(), 1u);
  EXPECT_STREQ(startup.getBridgeName(0), "BR1");

  wydLocation location;
  // The colon in the name needs no escape, neither in the DN nor in the "cn: EU:UK" line, where
  // the first colon ends the attribute name.
  ASSERT_EQ(iface_->get(&ctl_, "EU:UK", WYD_ENTRY_LOCATION, &location), 1);
  EXPECT_STREQ(location.locationData(), "51/0");
  EXPECT_STREQ(location.nickname(), "UK");

  wydAudit audit;
  ASSERT_EQ(iface_->get(&ctl_, "A1", WYD_ENTRY_AUDIT, &audit), 1);
  EXPECT_EQ(audit.audit(), 1u);
  EXPECT_EQ(audit.replay(), 0u);
  EXPECT_EQ(audit.logGets(), 1u);
  EXPECT_EQ(audit.logPuts(), 1u);
  EXPECT_EQ(audit.bytesToLog(), 128);
  // The object still holds A1 from the call above. A2 has no attributes but its name, so -1 shows
  // that the 128 of A1 is gone and that an absent byte count differs from 0.
  ASSERT_EQ(iface_->get(&ctl_, "A2", WYD_ENTRY_AUDIT, &audit), 1);
  EXPECT_EQ(audit.replay(), 0u);
  EXPECT_EQ(audit.bytesToLog(), -1);

  wydNode node;
  ASSERT_EQ(iface_->get(&ctl_, "NODE1", WYD_ENTRY_NODE, &node), 1);
  EXPECT_EQ(node.logSize(), 1048576);
  EXPECT_EQ(node.logNum(), 3);
  // A logNum of 0 in the file is kept as 0; it is not taken for an absent value, which would read
  // as 3.
  ASSERT_EQ(iface_->get(&ctl_, "node2", WYD_ENTRY_NODE, &node), 1);
  EXPECT_EQ(node.logSize(), 65536);
  EXPECT_EQ(node.logNum(), 0);
}

TEST_F(DirEntriesTest, GetRefusesAMissingEntryAndAMismatchedObject) {
  wydNode node;
  EXPECT_EQ(iface_->get(&ctl_, "NOSUCH", WYD_ENTRY_NODE, &node), 0);
  ASSERT_EQ(dirReports().size(), 1u);
  EXPECT_EQ(dirReports()[0].retCode, WYDDIR_RC_SEARCH);
  // The text of a search report is the full DN that was looked for, built from the name, the
  // type's container and the platform base.
  EXPECT_EQ(dirReports()[0].text, "cn=NOSUCH,dc=Node,dc=Vesk,o=Test");

  wydClient client;
  // The entry exists; the call is refused because a wydClient cannot take a node. Type 42 below is
  // refused with the same code.
  EXPECT_EQ(iface_->get(&ctl_, "NODE1", WYD_ENTRY_NODE, &client), 0);
  EXPECT_EQ(dirReports().back().retCode, WYDDIR_RC_ARGUMENT);
  EXPECT_EQ(iface_->get(&ctl_, "NODE1", 42, &node), 0);
  EXPECT_EQ(dirReports().back().retCode, WYDDIR_RC_ARGUMENT);

  // The base class takes an entry of any type.
  wydFreeForm anyType;
  EXPECT_EQ(iface_->get(&ctl_, "NODE1", WYD_ENTRY_NODE, &anyType), 1);
  EXPECT_EQ(iface_->exists(&ctl_, "NOSUCH", WYD_ENTRY_CLIENT), 0);
  // The three reports are those of the missing entry, the wrong object and the unknown type.
  // exists answers 0 for a missing entry without adding one.
  EXPECT_EQ(dirReports().size(), 3u);
}

TEST_F(DirEntriesTest, ListNamesBelongToTheInterface) {
  char** names = nullptr;
  // The names come in file order, those of the small directory before QUOTE2 and EMPTY, with a
  // null after the last. The test frees none of them.
  ASSERT_EQ(iface_->list(&ctl_, WYD_ENTRY_BUSINESSELEMENT, &names), 4);
  EXPECT_STREQ(names[0], "QUOTES");
  EXPECT_STREQ(names[3], "EMPTY");
  EXPECT_EQ(names[4], nullptr);
  ASSERT_EQ(iface_->list(&ctl_, WYD_ENTRY_AUDIT, &names), 2);
  EXPECT_STREQ(names[0], "A1");

  // An empty container: no names and no report; a missing one: a report.
  configure(kSmallDirectory);
  // The open interface sees the replaced file without being opened again. The small directory has
  // no Audit container, so this is the missing one, and the count of reports stays at 1 for the
  // empty container further down.
  EXPECT_EQ(iface_->list(&ctl_, WYD_ENTRY_AUDIT, &names), 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(dirReports().size(), 1u);
  std::string withEmpty =
      std::string(kSmallDirectory) + "\ndn: dc=Startup,dc=Vesk,o=Test\ndc: Startup\n";
  configure(withEmpty);
  EXPECT_EQ(iface_->list(&ctl_, WYD_ENTRY_STARTUP, &names), 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(dirReports().size(), 1u);
}

TEST_F(DirEntriesTest, FreeFormEdits) {
  wydFreeForm entry;
  const char* two[] = {"a", "b", nullptr};
  const char* one[] = {"c", nullptr};
  const char* none[] = {nullptr};
  // Values are passed as a list ended by null, so an empty list is a lone null. addAttr appends to
  // the values held: two and then one make three.
  EXPECT_EQ(entry.addAttr("tempavail", two), 1);
  EXPECT_EQ(entry.getAttrCount("TEMPAVAIL"), 2);
  EXPECT_EQ(entry.addAttr("tempavail", one), 1);
  EXPECT_EQ(entry.getAttrCount("tempavail"), 3);
  EXPECT_EQ(entry.addAttr("tempavail", one), 0);  // held already
  EXPECT_EQ(entry.addAttr("tempavail", none), 0);
  // A name with a space is refused, as is a null list; neither changes the entry.
  EXPECT_EQ(entry.addAttr("bad name", one), 0);
  EXPECT_EQ(entry.addAttr("x", nullptr), 0);

  char** values = entry.getAttrValue("tempavail");
  // Values of one attribute stay put while others change.
  EXPECT_EQ(entry.setAttrValue("other", two), 1);
  // This compares the addresses of the arrays, not their text: the array fetched before the edit
  // of "other" must still be the one in use.
  EXPECT_EQ(entry.getAttrValue("tempavail"), values);
  EXPECT_STREQ(values[2], "c");

  // Setting replaces where adding appends: three values become one. The values pointer is not used
  // past this point, as the array it was taken from is being replaced.
  EXPECT_EQ(entry.setAttrValue("tempavail", one), 1);
  EXPECT_EQ(entry.getAttrCount("tempavail"), 1);
  // Setting an empty list takes the attribute away, which then reads as null with a count of 0.
  EXPECT_EQ(entry.setAttrValue("tempavail", none), 1);
  EXPECT_EQ(entry.getAttrValue("tempavail"), nullptr);
  EXPECT_EQ(entry.getAttrCount("tempavail"), 0);

  wydFreeForm copy(entry);
  EXPECT_STREQ(copy.getAttrValue("other")[1], "b");
  // The copy has arrays of its own, so an edit of one entry cannot reach the other.
  EXPECT_NE(copy.getAttrValue("other"), entry.getAttrValue("other"));
  EXPECT_EQ(entry.setDN("not a dn"), 0);
  EXPECT_EQ(entry.setDN("cn=x,o=Test"), 1);
  EXPECT_STREQ(entry.getDN(), "cn=x,o=Test");
}

TEST_F(DirEntriesTest, NamesWithSpecialCharacters) {
  // Changes need a bound interface; without this the adds below would fail, as the first remove on
  // the other interface does.
  ASSERT_EQ(iface_->bindAs(&ctl_, "cn=admin", "secret"), 1);
  // Each name holds a character that means something in a DN, or means something at its start, as
  // the blank and the hash do.
  const char* names[] = {"a,b", "x+y", "k=v", " lead", "#hash", "back\\slash", "semi;colon"};
  for (const char* name : names) {
    wydAudit audit;
    const char* cn[] = {name, nullptr};
    const char* on[] = {"1", nullptr};
    // The name goes in unescaped and no DN is set, so add has to build the DN from it and the
    // entry's type.
    audit.setAttrValue("cn", cn);
    audit.setAttrValue("logGets", on);
    ASSERT_EQ(iface_->add(&ctl_, &audit), 1) << name;
    EXPECT_EQ(iface_->exists(&ctl_, name, WYD_ENTRY_AUDIT), 1) << name;
  }
  // Read back by a fresh interface from the rewritten file.
  wydDirInterface* other = open();
  ASSERT_NE(other, nullptr);
  char** listed = nullptr;
  // A1 and A2 from the file, plus the seven names added above.
  ASSERT_EQ(other->list(&ctl_, WYD_ENTRY_AUDIT, &listed), 2 + 7);
  for (const char* name : names) {
    wydAudit audit;
    ASSERT_EQ(other->get(&ctl_, name, WYD_ENTRY_AUDIT, &audit), 1) << name;
    EXPECT_STREQ(audit.getName(), name);
    EXPECT_EQ(audit.logGets(), 1u);
  }
  // A base is DN text, relative to the platform base, so here the caller escapes the name; get,
  // exists and remove take it raw. Scope 0 reads the one entry named.
  EXPECT_EQ(other->getEntriesFromBase(&ctl_, ("cn=" + wydDirEscape("a,b") + ",dc=Audit").c_str(), 0,
                                      nullptr),
            1);
  // The comma in "a,b" must not cut the name down to "a".
  EXPECT_EQ(other->exists(&ctl_, "a", WYD_ENTRY_AUDIT), 0);
  // Binding belongs to an interface, not to ctl_: iface_ was bound with the same ctl_, yet this
  // one is refused until it binds itself.
  EXPECT_EQ(other->remove(&ctl_, "a,b", WYD_ENTRY_AUDIT), 0);  // not bound
  ASSERT_EQ(other->bindAs(&ctl_, "cn=admin", "secret"), 1);
  EXPECT_EQ(other->remove(&ctl_, "a,b", WYD_ENTRY_AUDIT), 1);
  EXPECT_EQ(other->exists(&ctl_, "a,b", WYD_ENTRY_AUDIT), 0);
  EXPECT_EQ(other->exists(&ctl_, "x+y", WYD_ENTRY_AUDIT), 1);
}

TEST_F(DirEntriesTest, DirectoryRecordForTheExit) {
  ASSERT_EQ(iface_->getEntriesFromBase(&ctl_, "cn=CL1,dc=Client", 0, "objectclass=*"), 1);
  WYDDIRRECORD record{};
  // The record gets a handle to a copy of the entry, and that handle is not 0.
  ASSERT_EQ(wydDirHoldEntry(*iface_->getEntry(&ctl_, 0), &record), 1);
  EXPECT_NE(record.handle, 0u);
  // The held copy outlives the search.
  ASSERT_EQ(iface_->getEntriesFromBase(&ctl_, "cn=NODE1,dc=Node", 0, "cn=*"), 1);

  char* value = nullptr;
  ASSERT_NE(wydDirGetValueEx(&record, "INLINESERVICES", 0, &value), 0);
  EXPECT_STREQ(value, "zebuilsr,other");
  // The index picks one of the attribute's values. CL1 has one value here, so index 1 fails and
  // sets the pointer to null instead of leaving the old one in it.
  EXPECT_EQ(wydDirGetValueEx(&record, "inlineServices", 1, &value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(wydDirGetValueEx(&record, "transfersz", 0, &value), 0);

  WYDDIRRECORD second{};
  ASSERT_EQ(wydDirHoldEntry(*iface_->getEntry(&ctl_, 0), &second), 1);
  EXPECT_NE(second.handle, record.handle);
  // A handle can be released once; after that both a second release and a read through the record
  // give 0, though the record itself still holds the number.
  EXPECT_EQ(wydDirReleaseEntry(record.handle), 1);
  EXPECT_EQ(wydDirReleaseEntry(record.handle), 0);
  EXPECT_EQ(wydDirGetValueEx(&record, "cn", 0, &value), 0);
  // Releasing the first handle leaves the second entry readable.
  ASSERT_NE(wydDirGetValueEx(&second, "cn", 0, &value), 0);
  EXPECT_STREQ(value, "NODE1");
  EXPECT_EQ(wydDirReleaseEntry(second.handle), 1);
  // This record was not filled by wydDirHoldEntry, so it stands for no entry and the read gives 0.
  WYDDIRRECORD unread{};
  EXPECT_EQ(wydDirGetValueEx(&unread, "cn", 0, &value), 0);
}

}  // namespace
