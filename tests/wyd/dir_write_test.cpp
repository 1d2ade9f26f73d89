// Writes: binding, modification counts, updates on the master, atomic
// rewrites and concurrent writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/wyd/ldif_store.h"
#include "tests/wyd/dir_fixture.h"

namespace {

// "zebexample1" hashed with SHA-512 crypt.
const char* kCryptHash =
    "{CRYPT}$6$exampleSALT$B.nzoqpE2xQ6DqZbl3VihtuX7V1S7Fxa5Y/Ne/tdOUQrwa001RboXg8UZEd2Lct4ep7"
    "i7FMJzhvQPh.yAz6PX/";

// The helpers work on the interface's current search result, so each call to them replaces the
// entries of an earlier search on that interface.
class DirWriteTest : public DirTest {
 protected:
  // Reads QUOTES through iface and returns the entry of the search.
  wydFreeForm* quotes(wydDirInterface* iface) {
    int found = iface->getEntriesFromBase(&ctl_, "cn=QUOTES,dc=BusinessElement", 0, nullptr);
    return found == 1 ? iface->getEntry(&ctl_, 0) : nullptr;
  }

  // setAttrValue changes only the entry in memory; modify writes it to the directory. The result
  // is 0 when QUOTES isn't found, when the value isn't accepted and when the write fails, so tests
  // that expect 0 also look at the report or the file.
  int setClass(wydDirInterface* iface, const char* value) {
    wydFreeForm* entry = quotes(iface);
    const char* values[] = {value, nullptr};
    return entry != nullptr && entry->setAttrValue("class", values) == 1
               ? iface->modify(&ctl_, entry)
               : 0;
  }
};

TEST_F(DirWriteTest, BindChecksThePassword) {
  // cn=hashed has two userPassword values, one hashed and one plain, and either of them must bind.
  // cn=other has a scheme that must not be compared as plain text, so giving the stored string
  // itself is refused.
  configure(std::string(kSmallDirectory) +
            "\ndn: cn=hashed,o=Test\ncn: hashed\nuserPassword: " + kCryptHash +
            "\nuserPassword: second\n\ndn: cn=other,o=Test\ncn: other\nuserPassword: {SSHA}abcd\n");
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  const struct {
    const char* user;
    const char* password;
    int bound;
  } cases[] = {
      {"cn=admin", "secret", 1},
      {"cn=admin,o=Test", "secret", 1},
      {"CN=ADMIN", "secret", 1},
      {"cn=admin", "Secret", 0},
      {"cn=admin", "", 0},
      {"cn=admin", nullptr, 0},
      {"cn=nobody", "secret", 0},
      {nullptr, "secret", 0},
      {"cn=hashed", "zebexample1", 1},
      {"cn=hashed", "second", 1},
      {"cn=hashed", "zebexample2", 0},
      {"cn=other", "{SSHA}abcd", 0},
      {"cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test", "", 0},
  };
  for (const auto& c : cases) {
    dirReports().clear();
    EXPECT_EQ(iface->bindAs(&ctl_, c.user, c.password), c.bound) << c.user << " " << c.password;
    // A refused bind makes exactly one report and an accepted one makes none.
    EXPECT_EQ(dirReports().size(), c.bound ? 0u : 1u);
    for (const DirReport& report : dirReports()) {
      EXPECT_EQ(report.retCode, WYDDIR_RC_BIND);
      // The report must not repeat the password. An empty one is left out because find returns
      // position 0 for an empty string in any text.
      if (c.password != nullptr && *c.password != '\0') {
        EXPECT_EQ(report.text.find(c.password), std::string::npos) << report.text;
      }
    }
  }
}

TEST_F(DirWriteTest, WritesNeedABind) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  std::string before = read("dir.ldif");
  // Searching needs no bind, so the entry is found and changed in memory; it is modify that
  // refuses, as the report code shows.
  EXPECT_EQ(setClass(iface, "7"), 0);
  EXPECT_EQ(dirReports().back().retCode, WYDDIR_RC_NOT_BOUND);
  wydNode node;
  const char* name[] = {"NODE9", nullptr};
  node.setAttrValue("cn", name);
  EXPECT_EQ(iface->add(&ctl_, &node), 0);
  EXPECT_EQ(iface->remove(&ctl_, "NODE1", WYD_ENTRY_NODE), 0);
  // A failed bind drops an earlier one.
  ASSERT_EQ(iface->bindAs(&ctl_, "cn=admin", "secret"), 1);
  EXPECT_EQ(iface->bindAs(&ctl_, "cn=admin", "wrong"), 0);
  EXPECT_EQ(setClass(iface, "7"), 0);
  EXPECT_EQ(read("dir.ldif"), before);
}

TEST_F(DirWriteTest, ModificationCountChangesOnWritesOnly) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  // Two interfaces on the same file: one watches the count while the other writes.
  wydDirInterface* writer = open();
  ASSERT_NE(iface, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->bindAs(&ctl_, "cn=admin", "secret"), 1);

  uint32_t count = iface->getModCount(&ctl_);
  EXPECT_NE(count, 0xFFFFFFFFu);
  char** names = nullptr;
  wydNode node;
  // Four kinds of reading, after which the count must be the same as before.
  iface->getEntriesFromBase(&ctl_, "dc=BusinessElement", 1, "cn=*");
  iface->get(&ctl_, "NODE1", WYD_ENTRY_NODE, &node);
  iface->list(&ctl_, WYD_ENTRY_NODE, &names);
  iface->exists(&ctl_, "NODE1", WYD_ENTRY_NODE);
  EXPECT_EQ(iface->getModCount(&ctl_), count);

  // A write by another interface, one by this one, and an edit by hand.
  ASSERT_EQ(setClass(writer, "60"), 1);
  uint32_t afterOther = iface->getModCount(&ctl_);
  EXPECT_NE(afterOther, count);
  // Asking twice gives the same number, so reading the count doesn't itself change it.
  EXPECT_EQ(iface->getModCount(&ctl_), afterOther);
  ASSERT_EQ(iface->bindAs(&ctl_, "cn=admin", "secret"), 1);
  ASSERT_EQ(setClass(iface, "61"), 1);
  uint32_t afterOwn = iface->getModCount(&ctl_);
  EXPECT_NE(afterOwn, afterOther);
  EXPECT_EQ(iface->getModCount(&ctl_), afterOwn);
  // read finishes before write truncates the file, because arguments are evaluated before the
  // call. The change bypasses the interfaces, and the count must still show it.
  write("dir.ldif", read("dir.ldif") + "\ndn: cn=NODE2,dc=Node,dc=Vesk,o=Test\ncn: NODE2\n");
  EXPECT_NE(iface->getModCount(&ctl_), afterOwn);

  // A modify with nothing to write writes nothing.
  uint32_t settled = iface->getModCount(&ctl_);
  std::string before = read("dir.ldif");
  // The entry comes fresh from a search and carries no changes; modify reports success but must
  // leave both the count and the bytes of the file as they were.
  ASSERT_EQ(iface->modify(&ctl_, quotes(iface)), 1);
  EXPECT_EQ(iface->getModCount(&ctl_), settled);
  EXPECT_EQ(read("dir.ldif"), before);
}

TEST_F(DirWriteTest, ModifyAppliesAddsAndReplacesAndKeepsTheName) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(iface->bindAs(&ctl_, "cn=admin", "secret"), 1);
  wydFreeForm* entry = quotes(iface);
  ASSERT_NE(entry, nullptr);
  const char* zero[] = {"0", nullptr};
  // A list with nothing before its null removes the attribute, so getAttrValue later returns null
  // for class.
  const char* none[] = {nullptr};
  ASSERT_EQ(entry->setAttrValue("tempavail", zero), 1);
  ASSERT_EQ(entry->setAttrValue("class", none), 1);
  ASSERT_EQ(entry->addAttr("description", zero), 1);
  ASSERT_EQ(iface->modify(&ctl_, entry), 1);

  wydBusinessElement element;
  // A newly opened interface reads the entry, so the values checked here come from the file and
  // not from the entry that was changed.
  ASSERT_EQ(open()->get(&ctl_, "QUOTES", WYD_ENTRY_BUSINESSELEMENT, &element), 1);
  EXPECT_STREQ(element.getAttrValue("tempavail")[0], "0");
  EXPECT_EQ(element.getAttrValue("class"), nullptr);
  EXPECT_STREQ(element.getAttrValue("description")[0], "0");

  // The same value added twice, and the naming value removed, are refused.
  ASSERT_EQ(element.addAttr("description", zero), 0);
  const char* again[] = {"1", nullptr};
  // The entry stays usable after its first modify; this adds a second value beside the 0 written
  // before.
  ASSERT_EQ(entry->addAttr("description", again), 1);
  ASSERT_EQ(iface->modify(&ctl_, entry), 1);
  wydFreeForm* fresh = quotes(iface);
  ASSERT_EQ(fresh->addAttr("description", again), 0);
  const char* other[] = {"OTHER", nullptr};
  // The entry accepts the new cn in memory, but its DN begins with cn=QUOTES, so modify refuses a
  // cn list without that value.
  ASSERT_EQ(fresh->setAttrValue("cn", other), 1);
  EXPECT_EQ(iface->modify(&ctl_, fresh), 0);
  EXPECT_EQ(dirReports().back().retCode, WYDDIR_RC_ARGUMENT);
}

TEST_F(DirWriteTest, UnsafeValuesSurviveTheRewrite) {
  configure(kSmallDirectory);
  // The rewrite renames a temporary file over this one, so the mode has to be carried over on
  // purpose; 0640 is what the check below expects.
  chmod(path("dir.ldif").c_str(), 0640);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(iface->bindAs(&ctl_, "cn=admin", "secret"), 1);
  // Each value strains the LDIF format in its own way: a line break, blanks at either end, a
  // leading colon or angle bracket, bytes outside ASCII, a length that calls for folding, and text
  // that looks like the start of an entry.
  const std::vector<std::string> values = {
      "line one\nline two", " leading blank", "trailing blank ",     ":colon first",
      "<angle first",       "caf\xc3\xa9",    std::string(200, 'x'), "dn: cn=evil,o=Test"};
  std::vector<const char*> array;
  // The array holds pointers into the strings of values, which must stay unchanged until the call
  // is done.
  for (const std::string& value : values) array.push_back(value.c_str());
  array.push_back(nullptr);
  wydFreeForm* entry = quotes(iface);
  ASSERT_EQ(entry->setAttrValue("description", array.data()), 1);
  ASSERT_EQ(iface->modify(&ctl_, entry), 1);

  struct stat st;
  ASSERT_EQ(stat(path("dir.ldif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  wydDirInterface* other = open();
  ASSERT_NE(other, nullptr);
  // This variable hides the fixture's read method for the rest of the test.
  wydFreeForm* read = quotes(other);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->getAttrCount("description"), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    // Values must come back byte for byte and in the order in which they were set.
    EXPECT_EQ(read->getAttrValue("description")[i], values[i]);
  }
  // The text that looks like a dn line must have stayed a value and not become an entry.
  EXPECT_EQ(other->getEntries(&ctl_, "cn=evil,o=Test", 0, nullptr), 0);
}

TEST_F(DirWriteTest, UpdatesLandOnTheMasterFile) {
  const std::string master = std::string(kSmallDirectory);
  write("master.ldif", master);
  configure(std::string(kSmallDirectory) +
            "\ndn: cn=replica.lan,dc=Access,dc=Vesk,o=Test\ncn: replica.lan\nreplicatype: replica\n"
            "\ndn: cn=Master.LAN:1389,dc=Access,dc=Vesk,o=Test\ncn: Master.LAN:1389\n"
            "replicatype: master\ndirectoryURL: " +
            url("master.ldif") + "\n");
  std::string local = read("dir.ldif");

  // Host and port match the cn Master.LAN:1389 without regard to case, and the directoryURL of
  // that entry names the file to work on.
  wydDirInterface* iface = wydDirInterface::makeInterface(&ctl_, 0, "ldap://master.lan:1389");
  ASSERT_NE(iface, nullptr);
  interfaces_.emplace_back(iface);
  EXPECT_STREQ(iface->getServer(), "ldap://master.lan:1389");
  ASSERT_EQ(iface->bindAs(&ctl_, "cn=admin", "secret"), 1);
  ASSERT_EQ(
      iface->getEntries(&ctl_, "cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test", 0, "objectclass=*"),
      1);
  const char* cost[] = {"101", nullptr};
  ASSERT_EQ(iface->getEntry(&ctl_, 0)->setAttrValue("class", cost), 1);
  ASSERT_EQ(iface->modify(&ctl_, iface->getEntry(&ctl_, 0)), 1);

  // The configured file only served to find the master; the update must leave it as it was.
  EXPECT_EQ(read("dir.ldif"), local);
  EXPECT_NE(read("master.ldif").find("class: 101"), std::string::npos);

  // A server without directoryURL is the configured file; an unknown one fails.
  wydDirInterface* replica = wydDirInterface::makeInterface(&ctl_, 0, "ldap://REPLICA.lan/");
  ASSERT_NE(replica, nullptr);
  interfaces_.emplace_back(replica);
  // Only dir.ldif has entries under dc=Access, so a count of 2 proves that this interface reads
  // the configured file.
  ASSERT_EQ(replica->getEntriesFromBase(&ctl_, "dc=Access", 1, "cn=*"), 2);
  dirReports().clear();
  // The port is part of the name, so master.lan without 1389 matches neither entry.
  EXPECT_EQ(wydDirInterface::makeInterface(&ctl_, 0, "ldap://master.lan"), nullptr);
  ASSERT_EQ(dirReports().size(), 1u);
  EXPECT_EQ(dirReports()[0].retCode, WYDDIR_RC_NO_SERVER);
}

// The child is killed after writing the temporary file and before renaming
// it: the directory file must be untouched and still readable.
void killSelf(const char*) { raise(SIGKILL); }

TEST_F(DirWriteTest, AKillBeforeTheRenameLeavesTheOldFile) {
  configure(kSmallDirectory);
  std::string before = read("dir.ldif");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so only the child is killed and the parent keeps running without the
    // hook.
    ldifStoreSetBeforeRenameHook(killSelf);
    WYDYDTL ctl{};
    wydDirInterface* iface = wydDirInterface::makeInterface(&ctl, 0, nullptr);
    // _exit keeps the child from running the test program's exit handlers and flushing buffers
    // copied from the parent. The codes tell the failed step: 2 for opening or binding, 3 for the
    // search, 4 when modify returned without the kill.
    if (iface == nullptr || iface->bindAs(&ctl, "cn=admin", "secret") != 1) _exit(2);
    if (iface->getEntriesFromBase(&ctl, "cn=QUOTES,dc=BusinessElement", 0, nullptr) != 1) _exit(3);
    const char* cost[] = {"1", nullptr};
    iface->getEntry(&ctl, 0)->setAttrValue("class", cost);
    iface->modify(&ctl, iface->getEntry(&ctl, 0));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A normal exit of the child means the hook was never reached; its code is then printed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(read("dir.ldif"), before);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  EXPECT_STREQ(quotes(iface)->getAttrValue("class")[0], "100");
}

// Three processes add 15 values each to one attribute of one entry. A writer that rewrote the file
// from an old copy would wipe out values the others had added in the meantime.
TEST_F(DirWriteTest, WritersInSeveralProcessesLoseNothing) {
  configure(kSmallDirectory);
  constexpr int kWriters = 3;
  constexpr int kValues = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      WYDYDTL ctl{};
      wydDirInterface* iface = wydDirInterface::makeInterface(&ctl, 0, nullptr);
      if (iface == nullptr || iface->bindAs(&ctl, "cn=admin", "secret") != 1) _exit(2);
      for (int i = 0; i < kValues; ++i) {
        // Searches again in each round, so the next value is added to an entry just read.
        if (iface->getEntriesFromBase(&ctl, "cn=NODE1,dc=Node", 0, nullptr) != 1) _exit(3);
        // Writer and round make the values distinct, from 0-0 to 2-14.
        std::string value = std::to_string(w) + "-" + std::to_string(i);
        const char* values[] = {value.c_str(), nullptr};
        wydFreeForm* entry = iface->getEntry(&ctl, 0);
        if (entry->addAttr("member", values) != 1 || iface->modify(&ctl, entry) != 1) _exit(4);
      }
      // Called by hand because _exit runs no destructors.
      wydDirInterface::deleteInterface(iface);
      _exit(0);
    }
    children.push_back(child);
  }
  // All writers must have ended before the file is checked, and each must have exited with 0.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  wydNode node;
  ASSERT_EQ(iface->get(&ctl_, "NODE1", WYD_ENTRY_NODE, &node), 1);
  std::set<std::string> members;
  for (char** v = node.getAttrValue("member"); v != nullptr && *v != nullptr; ++v)
    members.insert(*v);
  // 3 writers times 15 values makes 45; the set would hide a duplicate but not a loss.
  EXPECT_EQ(members.size(), static_cast<size_t>(kWriters * kValues));
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename(), "dir.ldif");  // no temporary file left
  }
}

}  // namespace
