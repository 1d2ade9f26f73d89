// The flat-file connection on real files: loading, every operation, the
// monitor entry, the asynchronous queue, binding and the write-back.
#include "diragent/dirlib/flat_file_connection.h"

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/dirlib/ldif_fixture.h"

namespace wytds {
namespace {

using Names = std::vector<std::string>;

// The tree most tests start from: one parent with two leaves. Only cn=a has a password. The text
// ends inside the record of cn=b, with no blank line after it, so a test can append attribute
// lines that go to cn=b, or a newline and a further record.
const char kTree[] =
    "version: 1\n"
    "\n"
    "dn: o=x\n"
    "objectclass: organization\n"
    "o: x\n"
    "\n"
    "dn: cn=a,o=x\n"
    "objectclass: person\n"
    "cn: a\n"
    "userPassword: secret\n"
    "\n"
    "dn: cn=b,o=x\n"
    "objectclass: person\n"
    "cn: b\n";

// Opens connections on files the test has written and turns results into plain lists of strings,
// so that one EXPECT_EQ checks both the content and the order.
class FlatFile : public LdifTest {
 protected:
  // "FILE:///" and the absolute path: the text after the prefix is the path.
  std::string url(const std::string& file) const { return "FILE:///" + file; }

  // A failed connect is reported here but does not end the test, since an ASSERT cannot stand in a
  // function that returns a value. The caller gets the connection either way.
  std::unique_ptr<FFConnection> open(const std::string& file) {
    auto c = std::make_unique<FFConnection>();
    Exc x;
    EXPECT_TRUE(c->connect(url(file).c_str(), 0, &x)) << x.reason();
    return c;
  }

  // Walks the cursor that the results keep, in the order they give. Null results become an empty
  // list, so a search that failed and one without entries look alike here. The results stay with
  // the caller.
  static Names Dns(SearchResults* results) {
    Names dns;
    for (DEntry* e = results ? results->first() : nullptr; e; e = results->next()) dns.push_back(e->getDN());
    return dns;
  }

  // Lists the DNs in the order of a search from the root. An entry without an objectclass does not
  // match the filter and is left out, and the search counts as one operation in the monitor entry.
  static Names All(FFConnection& c) {
    Exc x;
    std::unique_ptr<SearchResults> found = c.search("", SCOPE_SUBTREE, "(objectclass=*)", nullptr, false, &x);
    return Dns(found.get());
  }

  // Builds an entry from name and value pairs. A name that comes up again adds its value to the
  // attribute made the first time, so {"userPassword", "p"} given twice would make one attribute
  // with two values.
  static std::unique_ptr<DEntry> Entry(const char* dn, std::vector<std::pair<const char*, const char*>> values) {
    auto e = std::make_unique<DEntry>(dn);
    for (auto [name, value] : values) {
      Attribute* a = e->getAttribute(name);
      if (!a) {
        a = new Attribute(name);
        e->addAttribute(a);
      }
      a->addValue(value);
    }
    return e;
  }
};

TEST_F(FlatFile, LoadsParentsLateDuplicatesAndEscapedCommas) {
  // Nothing can be placed until the fourth record, "o = x", which must be recognised as the parent
  // o=x despite its blanks. The escaped comma belongs to the name Smith, John and does not
  // separate a parent. The last record is cn=a again in other case, and it is dropped without
  // failing the load.
  std::string file = write("d.ldif",
                           "dn: cn=a,o=x\ncn: a\nobjectclass: person\n\n"
                           "dn: cn=Smith\\, John,o=x\ncn: Smith, John\nobjectclass: person\n\n"
                           "dn: cn=c,cn=Smith\\, John,o=x\ncn: c\nobjectclass: person\n\n"
                           "dn: o = x\nobjectclass: organization\n\n"
                           "dn: CN=A,O=X\ncn: second\nobjectclass: person\n");
  auto c = open(file);
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=a,o=x", "cn=Smith\\, John,o=x", "cn=c,cn=Smith\\, John,o=x"}));
  Exc x;
  // The lookup takes a DN whose case and blanks differ from the file's.
  std::unique_ptr<DEntry> a = c->read("cn=A, o=X", &x);
  // The first entry of a DN wins, even when it waits for its parent and a
  // later copy finds the parent in place.
  EXPECT_EQ(ValuesOf(a.get(), "cn"), (Names{"a"}));
  // Loading the file does not count as being connected; that takes a successful authenticate, for
  // which null DN and password are enough.
  EXPECT_FALSE(c->isConnected());
  EXPECT_TRUE(c->authenticate(nullptr, nullptr, &x));
  EXPECT_TRUE(c->isConnected());
  EXPECT_FALSE(c->isChanged());  // loading is no change
}

// Entries read before their parent wait for the end of the file; then
// passes over them in file order add each whose parent is there by then, so
// they follow the siblings added while reading, in every search and in the
// file written back.
TEST_F(FlatFile, EntriesThatWaitedForTheirParentFollowTheirSiblings) {
  std::string file = write("d.ldif",
                           "dn: cn=b,o=x\nobjectclass: top\n\n"
                           "dn: o=x\nobjectclass: top\n\n"
                           "dn: cn=a,o=x\nobjectclass: top\n");
  auto c = open(file);
  // cn=b stands first in the file but had to wait, so cn=a, added while reading, comes before it.
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=a,o=x", "cn=b,o=x"}));
  Exc x;
  // This entry has no objectclass, so All would not list it. The order is therefore checked in the
  // file that disconnect writes, read by libldap and not by the code under test.
  auto e = Entry("cn=c,o=x", {{"cn", "c"}});
  EXPECT_TRUE(c->add(e.get(), &x));
  EXPECT_TRUE(c->disconnect(&x)) << x.reason();
  Names written;
  for (const auto& r : ReadWithLibldap(file)) written.push_back(r.dn);
  EXPECT_EQ(written, (Names{"o=x", "cn=a,o=x", "cn=b,o=x", "cn=c,o=x"}));

  // cn=d waits for cn=a, which waits for o=x but comes later: the first pass
  // adds cn=a and then cn=e, the second cn=d.
  c = open(write("p.ldif",
                 "dn: cn=d,cn=a,o=x\nobjectclass: top\n\n"
                 "dn: cn=a,o=x\nobjectclass: top\n\n"
                 "dn: cn=e,cn=a,o=x\nobjectclass: top\n\n"
                 "dn: o=x\nobjectclass: top\n\n"
                 "dn: cn=b,o=x\nobjectclass: top\n"));
  // While reading, only o=x and cn=b find their place. The first pass skips cn=d, then adds cn=a
  // and cn=e, and the second adds cn=d, which so ends up behind cn=e although it comes first in
  // the file.
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=b,o=x", "cn=a,o=x", "cn=e,cn=a,o=x", "cn=d,cn=a,o=x"}));
  // Five adds while reading, three in the first pass, one in the second, the search and this read.
  EXPECT_EQ(ValuesOf(c->read("cn=monitor", &x).get(), "opsInitiated"), (Names{"11"}));
}

TEST_F(FlatFile, AParentMissingFromTheFileFailsTheLoad) {
  // No record gives o=y, so cn=a is still waiting when the file ends, while o=x has already been
  // added.
  std::string file = write("d.ldif", "dn: o=x\nobjectclass: organization\n\ndn: cn=a,o=y\ncn: a\n");
  FFConnection c;
  Exc x;
  EXPECT_FALSE(c.connect(url(file).c_str(), 0, &x));
  // The code and reason are those of the add that failed, not of a connect error.
  EXPECT_EQ(x.code(), DERR_ADD);
  EXPECT_EQ(x.reason(), "No such object");
  // A failed load leaves no file name and no searchable tree, not even the o=x that had been added
  // before the failure.
  EXPECT_EQ(c.file(), "");
  EXPECT_EQ(c.search("", SCOPE_SUBTREE, "(objectclass=*)", nullptr, false, &x), nullptr);
}

TEST_F(FlatFile, FilesThatCannotBeLoaded) {
  std::string folder = path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string file;
    int code;
    std::string reason;
  } cases[] = {
      {write("b64.ldif", "dn: o=x\no: x\n\ndn: cn=a,o=x\ncn:: Zm9\n"), DERR_CONNECT,
       "Invalid base64 value in LDIF file at line 5"},
      {write("change.ldif", "dn: o=x\nchangetype: delete\n"), DERR_CONNECT,
       "LDIF change records are not supported at line 2"},
      {write("url.ldif", "dn: o=x\nphoto:< file:///etc/passwd\n"), DERR_CONNECT,
       "LDIF URL values are not supported at line 2"},
      {write("name.ldif", "dn: o=x\no: x\nbad\x01name: y\n"), DERR_CONNECT,
       "Invalid attribute name in LDIF file at line 3"},
      {folder, DERR_CONNECT, "not a regular file"},
      {fifo, DERR_CONNECT, "not a regular file"},
      {write("monitor.ldif", "dn: cn=monitor\ncn: monitor\n"), DERR_ADD, "Invalid dn"},
  };
  for (const auto& c : cases) {
    FFConnection connection;
    Exc x;
    EXPECT_FALSE(connection.connect(url(c.file).c_str(), 0, &x)) << c.file;
    EXPECT_EQ(x.code(), c.code) << c.file;
    // Connect errors name the file in front of the reason. The reserved cn=monitor is refused by
    // the add, whose reason carries no path.
    EXPECT_EQ(x.reason(), c.code == DERR_CONNECT ? c.file + ": " + c.reason : c.reason);
  }
  // The FIFO was never opened for a blocking read, and neither it nor the folder is replaced.
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FlatFile, AMissingFileIsAnEmptyDirectoryCreatedByTheFirstChange) {
  std::string file = path("new.ldif");
  auto c = open(file);
  Exc x;
  // A file that does not exist is no error for connect; the search just finds nothing.
  EXPECT_EQ(All(*c), Names{});
  auto e = Entry("o=x", {{"objectclass", "organization"}, {"userPassword", "p"}});
  EXPECT_TRUE(c->add(e.get(), &x));
  EXPECT_TRUE(c->disconnect(&x)) << x.reason();
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold passwords
  // The .txt copy holds the previous file, and here there was none to keep.
  EXPECT_NE(access((file + ".txt").c_str(), F_OK), 0);
  auto records = ReadWithLibldap(file);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dn, "o=x");
}

TEST_F(FlatFile, SearchAndRead) {
  auto c = open(write("d.ldif", kTree));
  Exc x;
  // A simple filter is accepted without its outer parentheses.
  std::unique_ptr<SearchResults> found = c->search("", SCOPE_SUBTREE, "objectclass=*", nullptr, false, &x);
  EXPECT_EQ(Dns(found.get()), (Names{"o=x", "cn=a,o=x", "cn=b,o=x"}));
  // The one-level scope looks at the children only, not at o=x itself.
  found = c->search("o=x", SCOPE_ONELEVEL, "(cn=b)", nullptr, false, &x);
  EXPECT_EQ(Dns(found.get()), (Names{"cn=b,o=x"}));
  // o=x exists but has no cn. A search that matches nothing gives null and an error, not an empty
  // result, so callers must check the pointer before using it.
  found = c->search("o=x", SCOPE_BASE, "(cn=*)", nullptr, false, &x);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(x.code(), DERR_SEARCH);
  EXPECT_EQ(x.reason(), "No such object");

  // Bad arguments are told apart by their reason, all under the one code DERR_SEARCH. The scopes 3
  // and -1 lie just outside the accepted range on either side, and the last row lacks its closing
  // parenthesis.
  const struct {
    const char* base;
    int scope;
    const char* filter;
    const char* reason;
  } failures[] = {
      {nullptr, 2, "(cn=*)", "ERROR: invalid DN"},
      {"", 2, nullptr, "ERROR: invalid filter"},
      {"", 3, "(cn=*)", "ERROR: invalid search option"},
      {"", -1, "(cn=*)", "ERROR: invalid search option"},
      {"o=none", 2, "(cn=*)", "No such object"},
      {"", 2, "(cn=*", "ERROR: invalid filter"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(c->search(f.base, f.scope, f.filter, nullptr, false, &x), nullptr);
    EXPECT_EQ(x.code(), DERR_SEARCH);
    EXPECT_EQ(x.reason(), f.reason) << (f.filter ? f.filter : "null");
  }
  // The filter is well formed, but its 100000 nested negations must be refused with an error and
  // not followed down until the stack runs out.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "(!";
  deep += "(cn=a)";
  for (int i = 0; i < 100000; ++i) deep += ")";
  EXPECT_EQ(c->search("", 2, deep.c_str(), nullptr, false, &x), nullptr);
  EXPECT_EQ(x.reason(), "ERROR: invalid filter");

  DList attrs;
  // The list takes a pointer that is not const, hence the cast. The null release rule fits a
  // literal, which must not be freed.
  attrs.append(const_cast<char*>("cn"), DT_STRING, nullptr);
  std::unique_ptr<DEntry> a = c->read("cn=a,o=x", &attrs, &x);
  ASSERT_TRUE(a);
  // Only the attribute asked for is in the entry that comes back, although cn=a has three.
  EXPECT_EQ(a->size(), 1);
  EXPECT_EQ(ValuesOf(a.get(), "cn"), (Names{"a"}));
  // One requested attribute that the entry lacks fails the whole read, even though cn is there.
  attrs.append(const_cast<char*>("mail"), DT_STRING, nullptr);
  EXPECT_EQ(c->read("cn=a,o=x", &attrs, &x), nullptr);
  EXPECT_EQ(x.reason(), "No such attribute");
  EXPECT_EQ(c->read("cn=z,o=x", &x), nullptr);
  EXPECT_EQ(x.reason(), "No such object");
}

TEST_F(FlatFile, MonitorEntry) {
  auto c = open(write("d.ldif", kTree));
  Exc x;
  c->authenticate("cn=a,o=x", "secret", &x);
  c->read("cn=a,o=x", &x);
  // The monitor entry is found under its name in any case, and the filter plays no part: the entry
  // has no attribute x and is returned all the same.
  std::unique_ptr<SearchResults> found = c->search("CN=Monitor", SCOPE_SUBTREE, "(x=y)", nullptr, false, &x);
  ASSERT_TRUE(found);
  DEntry* monitor = found->first();
  EXPECT_STREQ(monitor->getDN(), "cn=monitor");
  EXPECT_EQ(ValuesOf(monitor, "version"), (Names{Versionstr}));
  // The three adds of the load, authenticate, read and this search.
  EXPECT_EQ(ValuesOf(monitor, "opsInitiated"), (Names{"6"}));
  // The search that builds the entry has started but not finished, so completed is one behind
  // initiated.
  EXPECT_EQ(ValuesOf(monitor, "opsCompleted"), (Names{"5"}));
  // The one entry sent so far is that of the read; the monitor entry being built is not counted
  // yet.
  EXPECT_EQ(ValuesOf(monitor, "entriesSent"), (Names{"1"}));
  // Two lines with the start time, the operations begun and completed, and the bound DN. The first
  // always has the counts 1 and 1 here, the second repeats the 6 and 5 checked above. The time
  // differs with each run, so it is taken from startTime.
  Names connection = ValuesOf(monitor, "connection");
  ASSERT_EQ(connection.size(), 2u);
  std::string start = ValuesOf(monitor, "startTime").at(0);
  EXPECT_EQ(start.size(), 15u);
  EXPECT_EQ(connection[0], "0 : " + start + " : 1 : 1 : cn=a,o=x : ");
  EXPECT_EQ(connection[1], "1 : " + start + " : 6 : 5 : cn=a,o=x : ");
  const char* names[] = {"version", "brumelversion", "threads", "connection", "currentConnections",
                         "totalConnections", "dTableSize", "writeWaiters", "readWaiters", "opsInitiated",
                         "opsCompleted", "modsCompleted", "entriesSent", "bytesSent", "currentTime",
                         "startTime", "nBackends"};
  // The names are compared as a sequence, so moving, adding or dropping an attribute of the
  // monitor entry fails here.
  Names order;
  for (Attribute* a = monitor->getFirstAttribute(); a; a = monitor->getNextAttribute()) order.push_back(a->getName());
  EXPECT_EQ(order, Names(std::begin(names), std::end(names)));
  std::unique_ptr<DEntry> read = c->read("cn=monitor", &x);
  // The search has finished by now and this read is the one under way, so both counters have moved
  // on by one.
  EXPECT_EQ(ValuesOf(read.get(), "opsInitiated"), (Names{"7"}));
  EXPECT_EQ(ValuesOf(read.get(), "opsCompleted"), (Names{"6"}));
}

TEST_F(FlatFile, AddRemoveAndCompare) {
  auto c = open(write("d.ldif", kTree));
  Exc x;
  auto child = Entry("cn=c,cn=a,o=x", {{"cn", "c"}});
  // Each add must fail without changing the tree. The name of the monitor entry is refused in any
  // case, an entry made without arguments has no DN, and a colon cannot be part of an attribute
  // name because in LDIF it ends the name.
  const struct {
    std::unique_ptr<DEntry> entry;
    const char* reason;
  } adds[] = {
      {Entry("cn=a,o=x", {{"cn", "a"}}), "Already exists"},
      {Entry("cn=q,o=none", {{"cn", "q"}}), "No such object"},
      {Entry("CN=Monitor", {{"cn", "m"}}), "Invalid dn"},
      {std::make_unique<DEntry>(), "ERROR: invalid DN"},
      {Entry("cn=q,o=x", {{"cn", "q"}, {"bad:name", "v"}}), "Undefined attribute type"},
  };
  for (const auto& a : adds) {
    EXPECT_FALSE(c->add(a.entry.get(), &x));
    EXPECT_EQ(x.code(), DERR_ADD);
    EXPECT_EQ(x.reason(), a.reason);
  }
  EXPECT_FALSE(c->add(nullptr, &x));
  EXPECT_EQ(x.reason(), "ERROR: invalid entry");
  EXPECT_TRUE(c->add(child.get(), &x));
  // Asking clears the mark: the first call reports the change, the second finds nothing new. A
  // caller that needs the answer twice must keep it.
  EXPECT_TRUE(c->isChanged());
  EXPECT_FALSE(c->isChanged());

  // cn=a got the child cn=c just above, so it cannot go. Only leaves can be removed, which means a
  // subtree has to be taken down from the bottom.
  EXPECT_FALSE(c->remove("cn=a,o=x", &x));
  EXPECT_EQ(x.code(), DERR_REMOVE);
  EXPECT_EQ(x.reason(), "Operation not allowed on nonleaf");
  EXPECT_FALSE(c->remove("cn=z,o=x", &x));
  EXPECT_EQ(x.reason(), "No such object");
  EXPECT_TRUE(c->remove("cn = c, cn = a, o = x", &x));
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=a,o=x", "cn=b,o=x"}));

  Attribute same("objectclass", "PERSON");
  // Values are compared without regard to case: PERSON equals the stored person.
  EXPECT_EQ(c->compare("cn=a,o=x", &same, &x), 1);
  // A successful call leaves x empty, although earlier calls had set it.
  EXPECT_EQ(x.x, nullptr);
  Attribute other("objectclass", "person");
  // Every given value must be present. person is, top is not, so the answer is 0. That is a plain
  // "no" and sets no error.
  other.addValue("top");
  EXPECT_EQ(c->compare("cn=a,o=x", &other, &x), 0);
  EXPECT_EQ(x.x, nullptr);
  // With no values given, the comparison only asks whether the attribute exists.
  Attribute none("objectclass");
  EXPECT_EQ(c->compare("cn=a,o=x", &none, &x), 1);
  Attribute mail("mail", "a@x");
  // A missing attribute or entry also gives 0, but with an error in x. Only x tells this from a
  // value that differs.
  EXPECT_EQ(c->compare("cn=a,o=x", &mail, &x), 0);
  EXPECT_EQ(x.reason(), "No such attribute");
  EXPECT_EQ(c->compare("cn=z,o=x", &same, &x), 0);
  EXPECT_EQ(x.reason(), "No such object");
}

TEST_F(FlatFile, Modify) {
  auto c = open(write("d.ldif", kTree));
  Exc x;
  // Reads the entry anew for each check, so it sees what is stored and not a copy from before the
  // change. A missing attribute gives an empty list.
  auto values = [&](const char* name) { return ValuesOf(c->read("cn=a,o=x", &x).get(), name); };
  // The rows run in order on the same entry, and each starts from the cnAfter of the row before.
  // For example, DELETE of "X" takes the x out of {a, x, a} and leaves {a, a}. Deleting the last
  // values removes cn itself, so the next DELETE finds no such attribute, and ADD then creates it
  // again.
  const struct {
    int op;
    const char* name;
    std::vector<const char*> values;
    const char* reason;  // null: succeeds
    Names cnAfter;
  } cases[] = {
      {MOD_ADD, "cn", {"x", "a"}, nullptr, {"a", "x", "a"}},  // ADD does not look for equal values
      {MOD_DELETE, "cn", {"X"}, nullptr, {"a", "a"}},
      {MOD_DELETE, "cn", {"nothere"}, "No such attribute", {"a", "a"}},
      {MOD_REPLACE, "mail", {"m"}, "No such attribute", {"a", "a"}},
      {MOD_REPLACE, "cn", {}, "No such attribute", {"a", "a"}},
      {MOD_REPLACE, "cn", {"r1", "r2"}, nullptr, {"r1", "r2"}},
      {MOD_DELETE, "cn", {"r1", "r2"}, nullptr, {}},
      {MOD_DELETE, "cn", {}, "No such attribute", {}},
      {MOD_ADD, "cn", {"a"}, nullptr, {"a"}},
      {MOD_ADD, "bad\nname", {"v"}, "Undefined attribute type", {"a"}},
  };
  for (const auto& m : cases) {
    auto* a = new Attribute(m.name);
    for (const char* v : m.values) a->addValue(v);
    // The modification takes over the attribute, so nothing is freed here.
    Modification mod(m.op, std::unique_ptr<Attribute>(a));
    EXPECT_EQ(c->modify("cn=a,o=x", &mod, &x), m.reason == nullptr) << m.name;
    if (m.reason) {
      EXPECT_EQ(x.code(), DERR_MODIFY);
      EXPECT_EQ(x.reason(), m.reason);
    }
    EXPECT_EQ(values("cn"), m.cnAfter);
  }
  // A failure part-way leaves the entry as it was.
  ModificationSet set;
  // The replace alone would succeed. It is the delete of the missing mail that fails, and then cn
  // must still be a, not "changed".
  set.add(MOD_REPLACE, std::make_unique<Attribute>("cn", "changed"));
  set.add(MOD_DELETE, std::make_unique<Attribute>("mail"));
  EXPECT_FALSE(c->modify("cn=a,o=x", &set, &x));
  EXPECT_EQ(values("cn"), (Names{"a"}));
  // modify also takes a ModificationSet, so a bare null would be ambiguous; the cast picks the
  // overload for a single modification.
  EXPECT_FALSE(c->modify("cn=a,o=x", static_cast<Modification*>(nullptr), &x));
  EXPECT_EQ(x.reason(), "ERROR: invalid modification");
  EXPECT_FALSE(c->modify("cn=z,o=x", &set, &x));
  EXPECT_EQ(x.reason(), "No such object");
}

TEST_F(FlatFile, Rename) {
  // The newline in front ends the record of cn=b; without it the dn line would fall inside that
  // record. o=y serves as the second parent for the move further down.
  auto c = open(write("d.ldif", std::string(kTree) + "\ndn: o=y\nobjectclass: organization\n"));
  Exc x;
  auto entry = [&](const char* dn) { return c->read(dn, &x); };
  // The flag says whether the value of the old RDN goes. With false, a stays next to the new b2.
  EXPECT_TRUE(c->rename("cn=a,o=x", "cn=b2", false, &x)) << x.reason();
  EXPECT_EQ(ValuesOf(entry("cn=b2,o=x").get(), "cn"), (Names{"a", "b2"}));
  // Only the value that was in the RDN goes, here b2. The a stays, because since the first rename
  // it has been an ordinary value.
  EXPECT_TRUE(c->rename("cn=b2,o=x", "cn=c", true, &x));
  EXPECT_EQ(ValuesOf(entry("cn=c,o=x").get(), "cn"), (Names{"a", "c"}));
  // A new RDN naming another attribute: the value goes there; the old value
  // leaves cn, which goes when empty.
  EXPECT_TRUE(c->rename("cn=b,o=x", "uid=b1", true, &x));
  std::unique_ptr<DEntry> moved = entry("uid=b1,o=x");
  EXPECT_EQ(ValuesOf(moved.get(), "uid"), (Names{"b1"}));
  EXPECT_EQ(moved->getAttribute("cn"), nullptr);
  // Escaped values are cut by the DN rules and kept unescaped.
  EXPECT_TRUE(c->rename("uid=b1,o=x", "cn=Smith\\, John", true, &x));
  moved = entry("cn=Smith\\, John,o=x");
  EXPECT_EQ(ValuesOf(moved.get(), "cn"), (Names{"Smith, John"}));
  EXPECT_EQ(moved->getAttribute("uid"), nullptr);
  // This overload also names a new parent. The entry leaves o=x and is appended to the children of
  // o=y.
  EXPECT_TRUE(c->rename("cn=Smith\\, John,o=x", "cn=Doe", "o=y", true, &x));
  EXPECT_EQ(ValuesOf(entry("cn=Doe,o=y").get(), "cn"), (Names{"Doe"}));
  EXPECT_EQ(entry("cn=Smith\\, John,o=x"), nullptr);
  // cn=c keeps the place that cn=a had in the beginning: a rename under the same parent does not
  // reorder the siblings.
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=c,o=x", "o=y", "cn=Doe,o=y"}));

  // The new RDN must be a single name=value, so "q" and "cn=q,o=z" are both refused. o=x cannot be
  // renamed because cn=c is below it, and the last row would collide with the cn=Doe moved to o=y
  // above.
  const struct {
    const char* dn;
    const char* rdn;
    const char* parent;
    const char* reason;
  } failures[] = {
      {nullptr, "cn=q", nullptr, "ERROR: invalid DN"},
      {"", "cn=q", nullptr, "Operations error"},
      {"cn=c,o=x", "q", nullptr, "ERROR: invalid RDN"},
      {"cn=c,o=x", nullptr, nullptr, "ERROR: invalid RDN"},
      {"cn=c,o=x", "cn=q,o=z", nullptr, "ERROR: invalid RDN"},
      {"cn=c,o=x", "c:n=q", nullptr, "Undefined attribute type"},
      {"cn=c,o=x", "cn=q", "o=none", "No such object"},
      {"cn=none,o=x", "cn=q", nullptr, "No such object"},
      {"o=x", "o=z", nullptr, "Operation not allowed on nonleaf"},
      {"cn=c,o=x", "cn=Doe", "o=y", "Already exists"},
  };
  for (const auto& f : failures) {
    EXPECT_FALSE(c->rename(f.dn, f.rdn, f.parent, false, &x));
    EXPECT_EQ(x.code(), DERR_RENAME);
    EXPECT_EQ(x.reason(), f.reason) << (f.rdn ? f.rdn : "null");
  }
  // Not one of the failed renames has moved or lost an entry.
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=c,o=x", "o=y", "cn=Doe,o=y"}));
}

TEST_F(FlatFile, AsynchronousResultsQueueInOrder) {
  auto c = open(write("d.ldif", kTree));
  Exc x;
  auto dup = Entry("cn=a,o=x", {{"cn", "a"}});
  // The add fails, but the call reports no error. The failure is kept with the result and comes
  // out only through getAddResult.
  int first = c->add_asyn(dup.get(), &x);
  EXPECT_EQ(x.x, nullptr);
  int second = c->read_asyn("cn=b,o=x", &x);
  int third = c->search_asyn("o=x", SCOPE_ONELEVEL, "(cn=*)", nullptr, false, &x);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(c->getResult(-1), nullptr);  // -1 is no request of a flat file
  // A result can be fetched by its number ahead of older ones, which stay queued.
  std::unique_ptr<Results> r = c->getResult(third);
  ASSERT_TRUE(r);
  EXPECT_EQ(Dns(r->getSearchResult(&x)), (Names{"cn=a,o=x", "cn=b,o=x"}));
  // 0 takes the oldest result left, so the add comes first and then the read.
  r = c->getResult(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getID(), first);
  EXPECT_FALSE(r->getAddResult(&x));
  EXPECT_EQ(x.reason(), "Already exists");
  r = c->getResult(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getType(), RES_READ);
  EXPECT_STREQ(r->getReadResult(&x)->getDN(), "cn=b,o=x");
  // Fetching takes a result off the queue. After three requests and three fetches nothing is left,
  // and the call returns null instead of waiting.
  EXPECT_EQ(c->getResult(0), nullptr);
}

TEST_F(FlatFile, Authenticate) {
  // crypt_r needs its work area zeroed before the first use.
  crypt_data data{};
  std::string hashed = std::string("{CRYPT}") + crypt_r("hashed-pw", "$6$saltsalt$", &data);
  // kTree ends inside the record of cn=b, so the hashed password goes to that entry.
  std::string file = write("d.ldif", std::string(kTree) + "userPassword: " + hashed + "\n");
  auto c = open(file);
  // No DN and no password is an anonymous bind and is accepted. With a DN, a null or empty
  // password is refused, even for o=x, which has no password at all. Case matters in the password
  // but not in the DN.
  const struct {
    const char* dn;
    const char* password;
    bool accepted;
  } cases[] = {
      {nullptr, nullptr, true},       {"", "", true},
      {"cn=a,o=x", "secret", true},   {"CN=A, O=X", "secret", true},
      {"cn=a,o=x", "Secret", false},  {"cn=a,o=x", "", false},
      {"cn=a,o=x", nullptr, false},   {"cn=b,o=x", "hashed-pw", true},
      {"cn=b,o=x", "hashed-px", false}, {"o=x", "", false},
      {"cn=z,o=x", "secret", false},
  };
  for (const auto& a : cases) {
    Exc x;
    EXPECT_EQ(c->authenticate(a.dn, a.password, &x), a.accepted) << (a.dn ? a.dn : "null");
    // All rows use the same connection, so a refusal must also undo the success of an earlier row.
    EXPECT_EQ(c->isAuthenticated(), a.accepted);
    if (!a.accepted) {
      EXPECT_EQ(x.code(), DERR_AUTHENTICATE);
      // An unknown DN, a missing password and a wrong one all give the same reason.
      EXPECT_EQ(x.reason(), "Inappropriate authentication");
    }
  }
}

TEST_F(FlatFile, WriteBackKeepsThePreviousFileAndTheMode) {
  std::string file = write("d.ldif", kTree);
  // A mode unlike the 0600 of a newly created file, so the check below shows that the mode was
  // taken over from the old file.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  auto c = open(file);
  Exc x;
  // Too long for one line of the file, so it has to be folded when written and joined again when
  // read.
  std::string long_value(200, 'v');
  auto e = Entry("cn=long,cn=b,o=x", {{"cn", "long"}, {"description", long_value.c_str()}});
  EXPECT_TRUE(c->add(e.get(), &x));
  EXPECT_TRUE(c->disconnect(&x)) << x.reason();
  // The copy holds the text as it was before the change, byte for byte.
  EXPECT_EQ(contents(file + ".txt"), kTree);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const std::string& line : lines(file)) EXPECT_LE(line.size(), 80u);
  auto records = ReadWithLibldap(file);
  Names dns;
  for (const auto& r : records) dns.push_back(r.dn);
  EXPECT_EQ(dns, (Names{"o=x", "cn=a,o=x", "cn=b,o=x", "cn=long,cn=b,o=x"}));
  EXPECT_EQ(records.back().values.back(), std::make_pair(std::string("description"), long_value));

  // Nothing changed: nothing written; a second change moves the copy on.
  std::string written = contents(file);
  c = open(file);
  EXPECT_TRUE(c->disconnect(&x));
  // Had the disconnect written anything, the copy would now hold the second version and no longer
  // kTree.
  EXPECT_EQ(contents(file + ".txt"), kTree);
  c = open(file);
  EXPECT_TRUE(c->remove("cn=long,cn=b,o=x", &x));
  c.reset();  // the destructor writes back too
  EXPECT_EQ(contents(file + ".txt"), written);
  EXPECT_EQ(ReadWithLibldap(file).size(), 3u);
}

TEST_F(FlatFile, ReconnectWritesBackFirst) {
  std::string file = write("d.ldif", kTree);
  auto c = open(file);
  Exc x;
  EXPECT_TRUE(c->remove("cn=b,o=x", &x));
  // Connecting while a change is pending must save it before the file is read again; otherwise
  // cn=b would come back from the old text.
  EXPECT_TRUE(c->connect(url(file).c_str(), 0, &x));
  EXPECT_EQ(All(*c), (Names{"o=x", "cn=a,o=x"}));
}

TEST_F(FlatFile, HugeValuesComeBackByteForByte) {
  std::string file = path("huge.ldif");
  std::string big(10 * 1024 * 1024, 'x');
  // Breaks the run of x at every 4099th byte with a letter that depends on the place, such as a at
  // 0 and r at 4099, so a piece lost or moved on the way would show.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  std::vector<std::string> many;
  for (int i = 0; i < 100000; ++i) many.push_back("value " + std::to_string(i));
  {
    auto c = open(file);
    Exc x;
    // A DN with one part hangs directly under the root and needs no parent entry.
    auto e = std::make_unique<DEntry>("cn=huge");
    auto* a = new Attribute("description");
    a->addValue(big.c_str());
    e->addAttribute(a);
    auto* m = new Attribute("member");
    for (const std::string& v : many) m->addValue(v.c_str());
    e->addAttribute(m);
    ASSERT_TRUE(c->add(e.get(), &x));
    ASSERT_TRUE(c->disconnect(&x)) << x.reason();
  }
  auto c = open(file);
  Exc x;
  std::unique_ptr<DEntry> e = c->read("cn=huge", &x);
  ASSERT_TRUE(e);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the ten megabytes on a mismatch.
  EXPECT_TRUE(ValuesOf(e.get(), "description") == std::vector<std::string>{big});
  EXPECT_TRUE(ValuesOf(e.get(), "member") == many);
}

// The load order as the passes make it, written plainly: each entry is
// added when read, or waits; after the file, passes over the waiting entries
// in order add each whose parent is there, until a pass adds none. The first
// entry of a DN wins, also over a later copy while it waits. Gives the file
// positions of the entries in subtree order (the root's entry first), or
// nothing when entries are left waiting; ops counts every add tried.
struct ReferenceLoad {
  struct Node {
    // Position of the entry in the file, counted from 0; -1 marks the root while no record with
    // the empty DN has been added.
    int position;
    // Indexes into nodes, not pointers, since the vector moves its elements when it grows.
    std::vector<size_t> children;
  };
  std::vector<Node> nodes{{-1, {}}};   // [0] is the root
  // The root is not in the map; the empty DN is handled apart in add.
  std::map<std::string, size_t> byDn;  // upper-case DN to node
  int ops = 0;

  static std::string Upper(std::string dn) {
    for (char& c : dn) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return dn;
  }

  enum Added { kAdded, kExists, kNoParent };
  // Counts the try whatever comes of it, then places the entry as the last child of its parent.
  // Only kNoParent leaves the caller something to do later.
  Added add(const std::string& dn, int position) {
    ++ops;
    if (dn.empty()) {
      if (nodes[0].position >= 0) return kExists;
      nodes[0].position = position;
      return kAdded;
    }
    std::string key = Upper(dn);
    if (byDn.count(key)) return kExists;
    // Cutting at the first comma is enough, because the DNs made by the test contain no escaped
    // ones: CN=A,O=X gives the parent O=X. Without a comma the parent is the root, whether or not
    // the root has an entry.
    size_t comma = key.find(',');
    size_t parent = 0;
    if (comma != std::string::npos) {
      auto found = byDn.find(key.substr(comma + 1));
      if (found == byDn.end()) return kNoParent;
      parent = found->second;
    }
    nodes.push_back({position, {}});
    nodes[parent].children.push_back(nodes.size() - 1);
    byDn[key] = nodes.size() - 1;
    return kAdded;
  }

  bool load(const std::vector<std::string>& dns, std::vector<int>& order) {
    std::vector<std::pair<std::string, int>> waiting;
    for (size_t k = 0; k < dns.size(); ++k) {
      // A copy of a DN that is already waiting is dropped but still counts as an add. If it were
      // tried, it could find its parent in place by now and win over the first entry.
      bool waits = std::any_of(waiting.begin(), waiting.end(),
                               [&](const auto& w) { return Upper(w.first) == Upper(dns[k]); });
      if (waits) {
        ++ops;
      } else if (add(dns[k], static_cast<int>(k)) == kNoParent) {
        waiting.emplace_back(dns[k], static_cast<int>(k));
      }
    }
    // One more pass follows each pass that added something, since an entry added late in a pass
    // may be the parent of one passed over earlier. The last pass adds nothing and ends the loop.
    for (bool added = true; added;) {
      added = false;
      for (auto w = waiting.begin(); w != waiting.end();) {
        Added result = add(w->first, w->second);
        added = added || result == kAdded;
        w = result == kNoParent ? w + 1 : waiting.erase(w);
      }
    }
    if (!waiting.empty()) {
      ++ops;
      return false;
    }
    walk(0, order);
    return true;
  }

  // Gives a node before its children, and the children in the order they were added, which is the
  // order expected of a subtree search.
  void walk(size_t node, std::vector<int>& order) const {
    if (nodes[node].position >= 0) order.push_back(nodes[node].position);
    for (size_t child : nodes[node].children) walk(child, order);
  }
};

// Random files from a small tree of DNs in mixed case: parents come late, in
// chains, twice, or not at all.
TEST_F(FlatFile, LoadOrderAgreesWithPassesOverTheWaitingEntries) {
  // The fixed seed gives the same files in each run, so a failing round can be repeated.
  std::mt19937 random(20261214);
  const char* const tops[] = {"o=x", "o=y"};
  const char* const below[] = {"ou=p", "ou=q", "cn=a", "cn=b", "cn=c"};
  // n must not be 0, which is why the picks from dns below depend on it having elements.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto mixCase = [&](std::string dn) {
    for (char& c : dn) {
      if (c >= 'a' && c <= 'z' && pick(4) == 0) c = static_cast<char>(c - 32);
    }
    return dn;
  };
  int failed = 0;
  for (int round = 0; round < 2000; ++round) {
    // A few DNs with their parents, sometimes one of them left out, some
    // twice, and now and then the empty DN; in random order.
    std::vector<std::string> dns;
    for (size_t n = 1 + pick(6); n > 0; --n) {
      std::string dn = tops[pick(2)];
      dns.push_back(dn);
      // Each step puts a new part in front of the DN before it, so a chain such as o=x, then
      // cn=a,o=x, then ou=p,cn=a,o=x goes in with all its parents.
      for (size_t depth = pick(4); depth > 0; --depth) dns.push_back(dn = std::string(below[pick(5)]) + "," + dn);
    }
    // Leaving one out can orphan its children, unless another copy of it is in the list. This is
    // where the failing loads come from.
    if (pick(3) == 0) dns.erase(dns.begin() + static_cast<long>(pick(dns.size())));
    for (size_t n = pick(4); n > 0 && !dns.empty(); --n) dns.push_back(dns[pick(dns.size())]);
    if (pick(10) == 0) dns.push_back("");
    std::shuffle(dns.begin(), dns.end(), random);
    // Done after the copying, so that two copies of a DN usually differ in case.
    for (std::string& dn : dns) dn = mixCase(dn);
    std::string text;
    // The attribute n carries the file position, which lets the search below tell copies of the
    // same DN apart.
    for (size_t k = 0; k < dns.size(); ++k) text += "dn: " + dns[k] + "\nn: " + std::to_string(k) + "\n\n";
    ReferenceLoad reference;
    std::vector<int> expected;
    bool loads = reference.load(dns, expected);

    FFConnection c;
    Exc x;
    ASSERT_EQ(c.connect(url(write("r.ldif", text)).c_str(), 0, &x), loads) << text;
    if (!loads) {
      EXPECT_EQ(x.code(), DERR_ADD);
      EXPECT_EQ(x.reason(), "No such object");
      ++failed;
      continue;
    }
    // Filters on n because the generated entries have no objectclass. When the list is empty the
    // search gives null, and order stays empty as expected.
    std::unique_ptr<SearchResults> found = c.search("", SCOPE_SUBTREE, "(n=*)", nullptr, false, &x);
    std::vector<int> order;
    for (DEntry* e = found ? found->first() : nullptr; e; e = found->next()) {
      order.push_back(std::stoi(ValuesOf(e, "n").at(0)));
    }
    ASSERT_EQ(order, expected) << text;
    // The adds tried by the load, then the search and this read.
    ASSERT_EQ(ValuesOf(c.read("cn=monitor", &x).get(), "opsInitiated"), Names{std::to_string(reference.ops + 2)})
        << text;
  }
  // Both outcomes were tried often.
  EXPECT_GT(failed, 100);
  EXPECT_LT(failed, 1000);
}

}  // namespace
}  // namespace wytds
