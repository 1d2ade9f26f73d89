// The connection facade on both back ends: one operations suite against a
// private slapd and against an LDIF flat file, the LDAP-only cases, the host
// list and the dump, failures of the server, threads sharing one connection
// and waiting on it, and passwords sent to this host's own addresses.
#include "diragent/dirlib/connection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/dirlib/ldif_fixture.h"
#include "testkit/slapd_server.h"
#include "testkit/temp_folder.h"
#include "testkit/wait_until.h"

namespace wytds {
namespace {

using Names = std::vector<std::string>;

// Both values match the cn=admin entry in kBase, so a change here needs the same change there.
const char kAdmin[] = "cn=admin,o=test";
const char kAdminPassword[] = "slapd-test";

// Parents stand before their children, and a blank line separates the records. The last record
// ends with a single newline; kMixed starts with one of its own, which makes the blank line when
// the two are joined.
const char kBase[] =
    "dn: o=test\nobjectclass: organization\no: test\n\n"
    "dn: cn=admin,o=test\nobjectclass: person\ncn: admin\nsn: admin\nuserPassword: slapd-test\n\n"
    "dn: ou=people,o=test\nobjectclass: organizationalUnit\nou: people\n\n"
    "dn: ou=others,o=test\nobjectclass: organizationalUnit\nou: others\n\n"
    "dn: cn=alice,ou=people,o=test\nobjectclass: person\ncn: alice\nsn: Smith\n\n"
    "dn: cn=bob,ou=people,o=test\nobjectclass: person\ncn: bob\nsn: Jones\n";

// Below ou=mixed a referral object comes first (slapd lists children by the
// length of their RDN first): a one-level search is answered with a search
// reference before the entries.
const char kMixed[] =
    "\ndn: ou=mixed,o=test\nobjectclass: organizationalUnit\nou: mixed\n\n"
    "dn: cn=r,ou=mixed,o=test\nobjectclass: referral\nobjectclass: extensibleObject\ncn: r\n"
    "ref: ldap://127.0.0.1:1/cn=r,o=elsewhere\n\n"
    "dn: cn=carl,ou=mixed,o=test\nobjectclass: person\ncn: carl\nsn: Brown\n\n"
    "dn: cn=cleo,ou=mixed,o=test\nobjectclass: person\ncn: cleo\nsn: Black\n";

// Keeps the order in which the results arrive. A null results object gives an empty list, so a
// caller that must tell a failed search from an empty one has to look at the exception as well.
Names Dns(SearchResults* results) {
  Names dns;
  for (DEntry* e = results ? results->first() : nullptr; e; e = results->next()) dns.push_back(e->getDN());
  return dns;
}

// The person class requires cn and sn, hence the fixed sn. The tests compare against "Doe", so
// they depend on this value.
std::unique_ptr<DEntry> Person(const char* dn, const char* cn) {
  auto e = std::make_unique<DEntry>(dn);
  e->addAttribute(new Attribute("objectclass", "person"));
  e->addAttribute(new Attribute("cn", cn));
  e->addAttribute(new Attribute("sn", "Doe"));
  return e;
}

enum class Backend { kLdap, kFile };

// Each test body runs once per back end on freshly written data, so a test may change entries
// without affecting another.
class Operations : public testing::TestWithParam<Backend> {
 protected:
  // Both back ends start from the same base.ldif: slapd loads it at its start, the flat file is
  // opened through a FILE URL. A failed ASSERT here keeps googletest from running the test body.
  void SetUp() override {
    WriteFile(temp_ / "base.ldif", kBase);
    if (GetParam() == Backend::kLdap) {
      ASSERT_TRUE(server_.Start(temp_ / "slapd", {"--ldif", temp_ / "base.ldif"})) << server_.error();
      host_ = "127.0.0.1";
      port_ = server_.port();
    } else {
      host_ = "FILE:///" + (temp_ / "base.ldif");
      port_ = 0;
    }
    Exc x;
    ASSERT_TRUE(c_.connect(host_.c_str(), port_, kAdmin, kAdminPassword, &x)) << x.reason();
  }

  bool ldap() const { return GetParam() == Backend::kLdap; }

  // Scope 1 lists the entries directly below base. A failed search shows up as an empty list,
  // because the exception stays local.
  Names children(const char* base) {
    Exc x;
    std::unique_ptr<SearchResults> r = c_.search(base, 1, "(objectclass=*)", nullptr, false, &x);
    return Dns(r.get());
  }

  // Members are destroyed in reverse order: first the connection closes, then the server goes, and
  // the folder that holds its data goes last. Keep this order when adding members.
  TempFolder temp_;
  SlapdServer server_;
  std::string host_;
  int port_ = 0;
  DConnection c_;
};

TEST_P(Operations, EachOperationAndItsReasons) {
  // One exception holder serves all the calls below. The check for a null x.x after the
  // comparisons therefore also shows that an earlier failure does not linger in it.
  Exc x;
  EXPECT_TRUE(c_.isConnected());
  EXPECT_TRUE(c_.isAuthenticated());
  auto carol = Person("cn=carol,ou=people,o=test", "carol");
  EXPECT_TRUE(c_.add(carol.get(), &x)) << x.reason();
  EXPECT_FALSE(c_.add(carol.get(), &x));
  EXPECT_EQ(x.code(), DERR_ADD);
  EXPECT_EQ(x.reason(), "Already exists");
  // The parent ou=none does not exist, so the add fails with another reason than the duplicate
  // above.
  auto orphan = Person("cn=x,ou=none,o=test", "x");
  EXPECT_FALSE(c_.add(orphan.get(), &x));
  EXPECT_EQ(x.reason(), "No such object");

  std::unique_ptr<DEntry> read = c_.read("cn=carol,ou=people,o=test", &x);
  ASSERT_TRUE(read) << x.reason();
  std::unique_ptr<DList> sn = read->getAttribute("sn")->getStringValues();
  EXPECT_STREQ(static_cast<char*>(sn->getFirstValue()), "Doe");

  // The stored value is "Doe": sn is matched without regard to case, so "doe" counts as equal. The
  // result is 1 for equal and 0 for different, and a difference is no error, so no exception is
  // set.
  Attribute same("sn", "doe");
  EXPECT_EQ(c_.compare("cn=carol,ou=people,o=test", &same, &x), 1);
  Attribute other("sn", "Roe");
  EXPECT_EQ(c_.compare("cn=carol,ou=people,o=test", &other, &x), 0);
  EXPECT_EQ(x.x, nullptr);

  // Two changes travel in one modify. The attribute "other" from above, which compared as
  // different, must now compare as equal.
  ModificationSet mods;
  mods.add(MOD_REPLACE, std::make_unique<Attribute>("sn", "Roe"));
  mods.add(MOD_ADD, std::make_unique<Attribute>("description", "added"));
  EXPECT_TRUE(c_.modify("cn=carol,ou=people,o=test", &mods, &x)) << x.reason();
  EXPECT_EQ(c_.compare("cn=carol,ou=people,o=test", &other, &x), 1);

  // The short form changes the RDN in place, carol to carla under ou=people. The long form then
  // keeps the RDN and changes the parent to ou=others.
  EXPECT_TRUE(c_.rename("cn=carol,ou=people,o=test", "cn=carla", true, &x)) << x.reason();
  EXPECT_TRUE(c_.rename("cn=carla,ou=people,o=test", "cn=carla", "ou=others,o=test", true, &x)) << x.reason();
  EXPECT_EQ(children("ou=others,o=test"), (Names{"cn=carla,ou=others,o=test"}));
  // Sorted because the test does not fix the order in which a back end lists children.
  Names people = children("ou=people,o=test");
  std::sort(people.begin(), people.end());
  EXPECT_EQ(people, (Names{"cn=alice,ou=people,o=test", "cn=bob,ou=people,o=test"}));

  // ou=people still holds alice and bob. Only the LDAP back end has a code of its own for an entry
  // with children; the flat file reports the general one.
  EXPECT_FALSE(c_.remove("ou=people,o=test", &x));
  EXPECT_EQ(x.code(), ldap() ? DERR_REMOVE_NONLEAF : DERR_REMOVE);
  EXPECT_TRUE(c_.remove("cn=carla,ou=others,o=test", &x)) << x.reason();
  EXPECT_FALSE(c_.remove("cn=carla,ou=others,o=test", &x));
  EXPECT_EQ(x.code(), DERR_REMOVE);
  EXPECT_EQ(x.reason(), "No such object");

  std::unique_ptr<SearchResults> found = c_.search("o=test", 2, "(sn=Smith)", nullptr, false, &x);
  EXPECT_EQ(Dns(found.get()), (Names{"cn=alice,ou=people,o=test"}));
  EXPECT_EQ(c_.search("ou=none,o=test", 2, "(cn=*)", nullptr, false, &x), nullptr);
  EXPECT_EQ(x.code(), DERR_SEARCH);
  EXPECT_EQ(x.reason(), "No such object");
  // The filter is balanced, 100000 times "(!" around one "(cn=a)", 300006 characters in all, so
  // only its depth speaks against it. It must be refused with an error instead of using up the
  // stack by recursion.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "(!";
  deep += "(cn=a)" + std::string(100000, ')');
  EXPECT_EQ(c_.search("o=test", 2, deep.c_str(), nullptr, false, &x), nullptr);
  EXPECT_EQ(x.reason(), "ERROR: invalid filter");
}

TEST_P(Operations, AsynchronousTwins) {
  // Each request returns an id, or -1 if it could not be sent. getResult trades the id for a
  // Results object, and the getter for that kind of request gives the outcome or fills x.
  Exc x;
  auto dave = Person("cn=dave,ou=people,o=test", "dave");
  int add = c_.add_asyn(dave.get(), &x);
  ASSERT_NE(add, -1) << x.reason();
  std::unique_ptr<Results> r = c_.getResult(add, 5000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->getAddResult(&x)) << x.reason();
  // Sending the duplicate raises no complaint here; the refusal by the back end comes to light
  // only in getAddResult.
  int again = c_.add_asyn(dave.get(), &x);
  r = c_.getResult(again, 5000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->getAddResult(&x));
  EXPECT_EQ(x.reason(), "Already exists");

  int read = c_.read_asyn("cn=dave,ou=people,o=test", &x);
  r = c_.getResult(read, 5000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getType(), RES_READ);
  // The raw pointer is used only before r is assigned again, since that assignment destroys the
  // Results it came from.
  DEntry* entry = r->getReadResult(&x);
  ASSERT_TRUE(entry) << x.reason();
  EXPECT_STREQ(entry->getDN(), "cn=dave,ou=people,o=test");

  Modification mod(MOD_REPLACE, std::make_unique<Attribute>("sn", "Moe"));
  // getResult gives null when nothing arrives in time, so r is tested before its getter is called
  // here and in the calls below.
  r = c_.getResult(c_.modify_asyn("cn=dave,ou=people,o=test", &mod, &x), 5000);
  EXPECT_TRUE(r && r->getModifyResult(&x)) << x.reason();
  r = c_.getResult(c_.rename_asyn("cn=dave,ou=people,o=test", "cn=dan", "ou=others,o=test", true, &x), 5000);
  EXPECT_TRUE(r && r->getRenameResult(&x)) << x.reason();
  EXPECT_EQ(children("ou=others,o=test"), (Names{"cn=dan,ou=others,o=test"}));
  r = c_.getResult(c_.search_asyn("ou=others,o=test", 1, "(cn=*)", nullptr, false, &x), 5000);
  ASSERT_TRUE(r);
  EXPECT_EQ(Dns(r->getSearchResult(&x)), (Names{"cn=dan,ou=others,o=test"}));
  r = c_.getResult(c_.remove_asyn("cn=dan,ou=others,o=test", &x), 5000);
  EXPECT_TRUE(r && r->getRemoveResult(&x)) << x.reason();
}

// The generator makes the test names end in Ldap or FlatFile instead of 0 and 1. Googletest
// accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, Operations, testing::Values(Backend::kLdap, Backend::kFile),
                         [](const auto& info) { return info.param == Backend::kLdap ? "Ldap" : "FlatFile"; });

// Cases that need a real server. The data is kBase plus the ou=mixed subtree with its referral
// object, and the connection is bound as admin.
class Ldap : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(temp_ / "base.ldif", std::string(kBase) + kMixed);
    ASSERT_TRUE(server_.Start(temp_ / "slapd", {"--ldif", temp_ / "base.ldif"})) << server_.error();
    Exc x;
    ASSERT_TRUE(c_.connect("127.0.0.1", server_.port(), kAdmin, kAdminPassword, &x)) << x.reason();
  }

  // No pending record is left behind.
  bool noPending() {
    // The list may be absent altogether, which counts as nothing pending.
    DList* pending = c_.getMsgList();
    return !pending || pending->size() == 0;
  }

  TempFolder temp_;
  SlapdServer server_;
  DConnection c_;
};

TEST_F(Ldap, RemoveTreeDiscardModeScopesAndEmptyResults) {
  Exc x;
  // Search option -1 discards the results: null comes back without an exception. Option 3 gives
  // null as well, but as an error with a reason, so null alone does not mean failure.
  EXPECT_EQ(c_.search("o=test", -1, "(cn=*)", nullptr, false, &x), nullptr);
  EXPECT_EQ(x.x, nullptr);
  EXPECT_EQ(c_.search("o=test", 3, "(cn=*)", nullptr, false, &x), nullptr);
  EXPECT_EQ(x.reason(), "ERROR: invalid search option");
  std::unique_ptr<SearchResults> none = c_.search("o=test", 2, "(cn=nobody)", nullptr, false, &x);
  ASSERT_TRUE(none);  // an empty LDAP result is a results object holding one exception
  // first() passes over the exception because it looks for entries, while size() and
  // getFirstElement() do count it.
  EXPECT_EQ(none->first(), nullptr);
  ASSERT_EQ(none->size(), 1);
  EXPECT_EQ(static_cast<DException*>(none->getFirstElement())->getErrorCode(), DERR_SEARCH);

  // The subtree still has alice and bob in it, which a plain remove would refuse.
  EXPECT_TRUE(c_.removeTree("ou=people,o=test", &x)) << x.reason();
  EXPECT_EQ(c_.read("ou=people,o=test", &x), nullptr);
  // A move whose add fails leaves the entry under its new RDN where it was.
  EXPECT_FALSE(c_.rename("ou=others,o=test", "ou=moved", "ou=absent,o=test", false, &x));
  // The move changes the RDN first and adds under the new parent second. Here ou=absent is
  // missing, so the entry stays at ou=moved,o=test, and the next rename, which puts the name back,
  // succeeds only if it is really there.
  EXPECT_EQ(x.code(), DERR_ADD);
  ASSERT_TRUE(c_.rename("ou=moved,o=test", "ou=others", false, &x)) << x.reason();

  // This child makes ou=others a non-leaf, which cannot be moved. The refusal must come before the
  // RDN is changed, because the last rename below still finds the child under ou=others.
  auto e = Person("cn=e,ou=others,o=test", "e");
  ASSERT_TRUE(c_.add(e.get(), &x));
  EXPECT_FALSE(c_.rename("ou=others,o=test", "ou=o2", "cn=admin,o=test", false, &x));
  EXPECT_EQ(x.code(), DERR_MOVE);
  EXPECT_EQ(x.reason(), "ERROR: entry is not a leaf");
  // A new parent the DN ends with at an RDN boundary is no move.
  EXPECT_TRUE(c_.rename("cn=e,ou=others,o=test", "cn=f", "o=test", true, &x)) << x.reason();
  // The old DN ends with ",o=test", so only the RDN changed: cn=f is found under ou=others and not
  // directly under o=test.
  EXPECT_TRUE(c_.read("cn=f,ou=others,o=test", &x));
}

TEST_F(Ldap, GetResultWaitsAndDispatches) {
  Exc x;
  EXPECT_EQ(c_.getResult(4242, 1500), nullptr);  // nothing arrives for an unknown request
  int first = c_.search_asyn("o=test", 0, "(objectclass=*)", nullptr, false, &x);
  // The id -1 takes the result of whichever request is answered. Just one is outstanding, so its
  // id must be the one returned by search_asyn.
  std::unique_ptr<Results> r = c_.getResult(-1, 5000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getID(), first);
  EXPECT_EQ(r->getType(), RES_SEARCH);

  // Connected without credentials, so that the bind is left to authenticate_asyn. A wrong password
  // does not stop the request from being sent; it is the result that carries the refusal.
  DConnection other;
  ASSERT_TRUE(other.connect("127.0.0.1", server_.port(), &x));
  int bind = other.authenticate_asyn(kAdmin, "wrong", &x);
  ASSERT_NE(bind, -1) << x.reason();
  r = other.getResult(bind, 5000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getType(), RES_AUTHENTICATE);
  EXPECT_FALSE(r->getAuthenticateResult(&x));
  EXPECT_EQ(x.code(), DERR_AUTHENTICATE);
  EXPECT_FALSE(other.isAuthenticated());
}

TEST_F(Ldap, ServerFailures) {
  Exc x;
  // Nothing is expected to listen on port 1. The failed connect leaves no open connection behind,
  // which is why disconnect fails too, with a code of its own.
  DConnection closed;
  EXPECT_FALSE(closed.connect("127.0.0.1", 1, &x));
  EXPECT_EQ(x.code(), DERR_CONNECT);
  EXPECT_FALSE(closed.disconnect(&x));
  EXPECT_EQ(x.code(), DERR_DISCONNECT);
  EXPECT_EQ(x.reason(), "ERROR: no open connection");

  // Connecting and binding are two steps: refused credentials make connect return false, yet the
  // connection itself stays open.
  DConnection wrong;
  EXPECT_FALSE(wrong.connect("127.0.0.1", server_.port(), kAdmin, "wrong", &x));
  EXPECT_EQ(x.code(), DERR_AUTHENTICATE);
  EXPECT_EQ(x.reason(), "Invalid credentials");
  EXPECT_TRUE(wrong.isConnected());

  auto big = Person("cn=big,o=test", "big");
  // 20 << 20 is 20971520 bytes. Whether c_ survives this add does not matter, since it is next
  // used after the restart below, where its search has to fail anyway.
  std::string huge(20 << 20, 'x');  // beyond what slapd takes from a bound client
  big->addAttribute(new Attribute("description", huge.c_str()));
  EXPECT_FALSE(c_.add(big.get(), &x));
  EXPECT_EQ(x.code(), DERR_ADD);
  EXPECT_FALSE(x.reason().empty());

  // A stopped server: the search ends with 609 after the time-out.
  setenv("DIRC_TIMEOUT", "1", 1);
  // The variable is removed before the search that has to time out, so the connection must have
  // taken its value by the end of connect. Removing it also keeps it from affecting connections
  // made later in this process.
  DConnection quick;
  ASSERT_TRUE(quick.connect("127.0.0.1", server_.port(), &x)) << x.reason();
  unsetenv("DIRC_TIMEOUT");
  ASSERT_TRUE(server_.Pause());
  EXPECT_EQ(quick.search("o=test", 0, "(objectclass=*)", nullptr, false, &x), nullptr);
  EXPECT_EQ(x.code(), DERR_SEARCH);
  server_.Resume();

  // A server killed and started again: 609, then a new connect works.
  ASSERT_TRUE(server_.Restart()) << server_.error();
  EXPECT_EQ(c_.search("o=test", 0, "(objectclass=*)", nullptr, false, &x), nullptr);
  EXPECT_EQ(x.code(), DERR_SEARCH);
  // The same object connects again after its failure, this time without credentials, which is
  // enough to read o=test.
  ASSERT_TRUE(c_.connect("127.0.0.1", server_.port(), &x)) << x.reason();
  EXPECT_TRUE(c_.search("o=test", 0, "(objectclass=*)", nullptr, false, &x));
}

TEST_F(Ldap, ExtendedHandleOverAServerList) {
  Exc x;
  std::string port = std::to_string(server_.port());
  // The first entry leads to a port where no server answers, so connect must go on to the second.
  // Each entry names its own port, and the port argument is 0.
  std::string list = "LDAP://127.0.0.1:1/o=down;LDAP://127.0.0.1:" + port + "/o=test";
  DConnection c;
  ASSERT_TRUE(c.connect(list.c_str(), 0, &x)) << x.reason();
  ASSERT_EQ(c.getConnection()->kind, DS_EXTENDED);
  // getHost gives the entry that was chosen, not the whole list, with its scheme in lower case.
  EXPECT_STREQ(c.getHost().get(), ("ldap://127.0.0.1:" + port + "/o=test").c_str());
  // Reaching the second entry during the first connect does not count as a change of host.
  EXPECT_FALSE(c.isHostChanged());
  EXPECT_FALSE(c.isChanged());
  EXPECT_TRUE(c.search("o=test", 0, "(objectclass=*)", nullptr, false, &x)) << x.reason();
  EXPECT_FALSE(c.connect("LDAP://127.0.0.1:1", 0, &x));
  EXPECT_EQ(x.code(), DERR_CONNECT);

  char buffer[8];
  setenv("DIRC_DNS_SERVERS", "ldap://a:389;ldap://b", 1);
  EXPECT_EQ(getDNSServerListEntry(buffer, sizeof buffer), 22);
  char large[64];
  EXPECT_EQ(getDNSServerListEntry(large, sizeof large), 0);
  EXPECT_STREQ(large, "ldap://a:389;ldap://b");
  unsetenv("DIRC_DNS_SERVERS");
  EXPECT_EQ(getDNSServerListEntry(large, sizeof large), -1);
}

// Each thread gets its own results: the id it was given, the kind it asked
// for and its own entry, whatever order it collects them in.
TEST_F(Ldap, ThreadsShareOneConnection) {
  // Four threads with 20 rounds of three requests each make 240 requests on one connection,
  // besides the four adds. The threads count mistakes in an atomic, and the main thread checks the
  // sum after the joins.
  constexpr int kThreads = 4, kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other captures
    // are references, which is sound because all threads are joined before these variables go out
    // of scope.
    threads.emplace_back([&, t] {
      // Every thread has an entry of its own, so a result handed to the wrong thread is recognised
      // by its DN.
      const std::string cn = "user" + std::to_string(t), dn = "cn=" + cn + ",ou=others,o=test";
      const std::string filter = "(cn=" + cn + ")";
      Exc x;
      auto self = Person(dn.c_str(), cn.c_str());
      if (!c_.add(self.get(), &x)) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        int read = c_.read_asyn(dn.c_str(), &x);
        int search = c_.search_asyn("ou=others,o=test", 1, filter.c_str(), nullptr, false, &x);
        // The read was sent first, so its answer may arrive during this wait. It must then be kept
        // under its id for the next call.
        std::unique_ptr<Results> found = c_.getResult(search, 60000);  // the later request first
        std::unique_ptr<Results> entry = c_.getResult(read, 60000);
        DEntry* e = entry ? entry->getReadResult(&x) : nullptr;
        std::unique_ptr<DEntry> again = c_.read(dn.c_str(), &x);
        // Each pointer is tested before it is used, and && stops at the first null, so a missing
        // result counts as wrong instead of crashing the thread.
        bool own = found && found->getID() == search && found->getType() == RES_SEARCH &&
                   Dns(found->getSearchResult(&x)) == Names{dn} && entry && entry->getID() == read &&
                   entry->getType() == RES_READ && e && e->getDN() == dn && again && again->getDN() == dn;
        if (!own) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(noPending());
}

// Whether thread tid of this process sleeps in poll, as a waiter in
// getResult does.
bool SleepsInPoll(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream statFile(task + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The thread name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the last one is sought. In "17 (a) b) S 1" it is at index 8, and the state letter follows
  // two places on, at index 10.
  const size_t name = stat.rfind(')');
  if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'S') return false;
  // The file starts with the number of the system call the thread is blocked in. For a running
  // thread it holds a word instead, and the failed extraction stores 0; an unreadable file leaves
  // -1. Neither is taken for poll. Both calls are accepted, as the C library may use ppoll for
  // poll.
  long call = -1;
  std::ifstream(task + "/syscall") >> call;
  return call == SYS_poll || call == SYS_ppoll;
}

// Stops a thread where it stands, in a signal's handler, until released: a
// thread that the scheduler leaves aside for as long as a test needs.
class ThreadStop {
 public:
  // The handler applies to the whole process, so the previous one is kept for the destructor.
  // Without a pipe both ends are -1, and Stop then refuses to send the signal, since a stopped
  // thread could not be held.
  ThreadStop() {
    if (pipe2(release_, O_CLOEXEC) != 0) release_[0] = release_[1] = -1;
    struct sigaction action {};
    action.sa_handler = Handler;
    sigaction(SIGUSR2, &action, &previous_);
  }
  // The thread is released first: it must have left the handler before the pipe it reads from is
  // closed.
  ~ThreadStop() {
    Release();
    sigaction(SIGUSR2, &previous_, nullptr);
    close(release_[0]);
    close(release_[1]);
  }
  // A copy would restore the handler and close the two descriptors a second time.
  ThreadStop(const ThreadStop&) = delete;
  ThreadStop& operator=(const ThreadStop&) = delete;

  // True once thread is stopped.
  bool Stop(pthread_t thread) {
    // pthread_kill returns without waiting for the handler to run, so only the flag set by the
    // handler proves that the thread stands still.
    return release_[0] >= 0 && pthread_kill(thread, SIGUSR2) == 0 &&
           WaitUntil([] { return stopped_.load(); }, std::chrono::seconds(60));
  }
  bool Stopped() const { return stopped_.load(); }
  void Release() {
    // A byte is written only while a thread is stopped. One left over in the pipe would end the
    // next stop at once. This also makes a second call, such as the one from the destructor, do
    // nothing.
    if (!stopped_.load() || write(release_[1], "", 1) != 1) return;
    WaitUntil([] { return !stopped_.load(); }, std::chrono::seconds(60));
  }

 private:
  // Runs inside whatever the thread was doing, so it keeps to an atomic flag and read(), which are
  // allowed in a signal handler. errno is put back because the interrupted code may be about to
  // look at it.
  static void Handler(int) {
    const int saved = errno;
    stopped_ = true;
    char byte;
    // Another signal may interrupt the read, and that must not release the thread.
    while (read(release_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    stopped_ = false;
    errno = saved;
  }

  // A signal handler receives no object, so it reaches its state through statics. For that reason
  // only one ThreadStop may exist at a time.
  static inline int release_[2] = {-1, -1};
  static inline std::atomic<bool> stopped_{false};
  struct sigaction previous_ {};
};

// While one thread waits for a result that never comes, the others send,
// wait for and get their own results; the waiter ends with the connection.
// The waiter holds no lock while it waits: stopped inside its wait, it lets
// another thread's read complete before it goes on.
TEST_F(Ldap, AWaiterHoldsUpNoOne) {
  // Written by the waiter and read here only after it is joined, so it needs no lock.
  std::unique_ptr<Results> never;
  std::atomic<bool> ended{false};
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    // The kernel's thread id is what /proc lists; the pthread handle used for the signal cannot be
    // looked up there.
    waiterId = gettid();
    // No request has this id, and the time-out is far longer than the test should last, so only
    // the disconnect ends the wait.
    never = c_.getResult(424242, 600000);
    ended = true;
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Exc x;
        int id = c_.read_asyn("cn=alice,ou=people,o=test", &x);
        std::unique_ptr<Results> r = c_.getResult(id, 60000);
        std::unique_ptr<DEntry> bob = c_.read("cn=bob,ou=people,o=test", &x);
        if (!r || r->getID() != id || !r->getReadResult(&x) || !bob) ++wrong;
      }
    });
  }
  for (std::thread& t : others) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Sixty rounds of results for other ids have gone by, and none of them may have ended the wait.
  EXPECT_FALSE(ended.load());

  // The id is 0 until the thread has started. The thread must be asleep in poll before it is
  // stopped: anywhere else it might hold a lock for a moment, and the read below would then hang
  // without proving anything about the wait.
  ASSERT_TRUE(WaitUntil([&] { return waiterId != 0 && SleepsInPoll(waiterId); }, std::chrono::seconds(60)));
  ThreadStop stop;
  ASSERT_TRUE(stop.Stop(waiter.native_handle()));
  std::atomic<bool> read{false}, readDone{false};
  // The read has a thread of its own so that the wait for it can be bounded by 60 seconds.
  std::thread reader([&] {
    Exc x;
    read = c_.read("cn=bob,ou=people,o=test", &x) != nullptr;
    readDone = true;
  });
  // An EXPECT, not an ASSERT: even if the read hangs, the test must go on to Release, or the join
  // of the reader would never return.
  EXPECT_TRUE(WaitUntil([&] { return readDone.load(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(stop.Stopped());  // the read came first
  stop.Release();
  reader.join();
  EXPECT_TRUE(read.load());

  // Disconnecting from this thread wakes the waiter, which gets a Results object holding an
  // exception, not null as after a time-out.
  Exc x;
  EXPECT_TRUE(c_.disconnect(&x)) << x.reason();
  waiter.join();
  ASSERT_TRUE(never);
  ASSERT_TRUE(never->getException());
  EXPECT_EQ(never->getException()->getErrorCode(), DERR_RESULT);
  EXPECT_TRUE(noPending());
}

// Requests outstanding when the server dies end with 613, also for a thread
// waiting meanwhile; after a reconnect, the id of an old request is never
// answered with the result of a new one.
TEST_F(Ldap, RequestsOfADeadServerEndAndNewOnesGetTheirOwnResults) {
  Exc x;
  // A paused server still lets requests be sent but answers none, so both are certain to be
  // outstanding when it is killed.
  ASSERT_TRUE(server_.Pause());
  int alice = c_.read_asyn("cn=alice,ou=people,o=test", &x);
  int bob = c_.read_asyn("cn=bob,ou=people,o=test", &x);
  ASSERT_NE(alice, -1);
  ASSERT_NE(bob, -1);
  std::unique_ptr<Results> waited;
  // The kill may come before or after this thread begins to wait; the outcome must be the same
  // either way.
  std::thread waiter([&] { waited = c_.getResult(alice, 60000); });
  ASSERT_EQ(kill(server_.pid(), SIGKILL), 0);
  waiter.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->getID(), alice);
  EXPECT_FALSE(waited->getReadResult(&x));
  EXPECT_EQ(x.code(), DERR_RESULT);
  EXPECT_FALSE(c_.isConnected());

  ASSERT_TRUE(server_.Restart()) << server_.error();
  ASSERT_TRUE(c_.connect("127.0.0.1", server_.port(), kAdmin, kAdminPassword, &x)) << x.reason();
  int search = c_.search_asyn("ou=people,o=test", 1, "(cn=alice)", nullptr, false, &x);
  int read = c_.read_asyn("cn=alice,ou=people,o=test", &x);
  // Ids go on rising across a reconnect. If they began again, bob could also be the id of a new
  // request and collect that request's result.
  EXPECT_GT(search, bob);
  EXPECT_GT(read, bob);
  // The old id is asked for while two new requests are under way, the moment at which a mix-up
  // would show.
  std::unique_ptr<Results> stale = c_.getResult(bob, 60000);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->getID(), bob);
  EXPECT_FALSE(stale->getReadResult(&x));
  EXPECT_EQ(x.code(), DERR_RESULT);
  EXPECT_EQ(x.reason(), "ERROR: the connection of the request was closed");
  std::unique_ptr<Results> found = c_.getResult(search, 60000);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->getType(), RES_SEARCH);
  EXPECT_EQ(Dns(found->getSearchResult(&x)), (Names{"cn=alice,ou=people,o=test"}));
  std::unique_ptr<Results> entry = c_.getResult(read, 60000);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->getReadResult(&x)) << x.reason();
  // Calling the getter a second time gives the entry again, so the first call does not use it up.
  EXPECT_STREQ(entry->getReadResult(&x)->getDN(), "cn=alice,ou=people,o=test");
  EXPECT_TRUE(noPending());
}

TEST_F(Ldap, AnAsynchronousSearchThatBeginsWithAReference) {
  // The fixture holds: libldap sees a reference first.
  LDAP* ld = nullptr;
  ASSERT_EQ(ldap_initialize(&ld, server_.url().c_str()), LDAP_SUCCESS);
  // Search references exist only in version 3 of the protocol.
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  LDAPMessage* answer = nullptr;
  ASSERT_EQ(ldap_search_ext_s(ld, "ou=mixed,o=test", 1, "(objectclass=*)", nullptr, 0, nullptr, nullptr, nullptr, 0,
                              &answer),
            LDAP_SUCCESS);
  // The type is that of the first message in the chain. If the server sent an entry first, the
  // checks below would pass without testing what this case is about.
  EXPECT_EQ(ldap_msgtype(answer), LDAP_RES_SEARCH_REFERENCE);
  ldap_msgfree(answer);
  ldap_unbind_ext(ld, nullptr, nullptr);

  Exc x;
  std::unique_ptr<SearchResults> direct = c_.search("ou=mixed,o=test", 1, "(objectclass=*)", nullptr, false, &x);
  // The synchronous search passes over the reference; its entries are the measure for the
  // asynchronous rounds.
  const Names entries = Dns(direct.get());
  EXPECT_EQ(entries, (Names{"cn=carl,ou=mixed,o=test", "cn=cleo,ou=mixed,o=test"}));
  // Repeated because a reference mishandled in one round could leave a record that disturbs the
  // next one.
  for (int round = 0; round < 3; ++round) {
    int id = c_.search_asyn("ou=mixed,o=test", 1, "(objectclass=*)", nullptr, false, &x);
    std::unique_ptr<Results> r = c_.getResult(id, 60000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getType(), RES_SEARCH);
    EXPECT_EQ(Dns(r->getSearchResult(&x)), entries) << x.reason();
    EXPECT_TRUE(noPending());
  }
}

// A filter of nothing but blanks is refused before it is sent: the server
// would answer it by closing the connection that both threads use. A
// malformed filter is refused as such.
TEST_F(Ldap, ABlankFilterLeavesTheSharedConnectionOpen) {
  // This thread reads all the while, so a connection closed by one of the filters below shows up
  // as a failed read here.
  std::atomic<int> failed{0};
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) {
      Exc x;
      if (!c_.read("cn=bob,ou=people,o=test", &x)) ++failed;
    }
  });
  for (const char* blank : {"", " ", " \t "}) {
    Exc x;
    EXPECT_EQ(c_.search("o=test", 2, blank, nullptr, false, &x), nullptr);
    EXPECT_EQ(x.reason(), "ERROR: invalid filter");
    EXPECT_EQ(c_.search_asyn("o=test", 2, blank, nullptr, false, &x), -1);
    EXPECT_EQ(x.reason(), "ERROR: invalid filter");
  }
  other.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(c_.isConnected());
  Exc x;
  EXPECT_TRUE(c_.read("cn=alice,ou=people,o=test", &x)) << x.reason();

  // A filter that libldap refuses is refused in either form, in its words.
  for (const char* malformed : {"(cn=alice", "cn=alice)", "(&(cn=alice)", "(cn=alice)("}) {
    // Each string has a parenthesis too few or too many. The reason differs from that of a blank
    // filter, which tells the two refusals apart.
    EXPECT_EQ(c_.search("o=test", 2, malformed, nullptr, false, &x), nullptr);
    EXPECT_EQ(x.reason(), "Bad search filter") << malformed;
    EXPECT_EQ(c_.search_asyn("o=test", 2, malformed, nullptr, false, &x), -1);
    EXPECT_EQ(x.code(), DERR_SEARCH);
    EXPECT_EQ(x.reason(), "Bad search filter") << malformed;
  }
  EXPECT_TRUE(c_.read("cn=alice,ou=people,o=test", &x)) << x.reason();

  // Once the server has closed the connection, the facade says so.
  ASSERT_EQ(kill(server_.pid(), SIGKILL), 0);
  // No request follows the kill, so isConnected has to notice the closed connection by itself.
  // That can take a moment, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return !c_.isConnected(); }, std::chrono::seconds(60)));
}

// The first IPv4 address of an interface that is up, other than loopback.
std::string OwnNonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // ifa_addr may be null for an interface without an address. The cast below is valid only once
    // the family is known to be AF_INET.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const in_addr& a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

// An address of one of this host's interfaces is this host: the password
// never leaves it, so the bind goes ahead.
TEST(Facade, APasswordGoesToThisHostsOwnAddress) {
  const std::string address = OwnNonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this host has no address but loopback";
  TempFolder temp;
  WriteFile(temp / "base.ldif", kBase);
  SlapdServer server;  // also on that address, for the few seconds of the test
  ASSERT_TRUE(server.Start(temp / "slapd", {"--ldif", temp / "base.ldif", "--listen", address})) << server.error();
  Exc x;
  DConnection c;
  EXPECT_TRUE(c.connect(address.c_str(), server.port(), kAdmin, kAdminPassword, &x)) << x.reason();
  EXPECT_TRUE(c.isAuthenticated());
  // The same password once more through the asynchronous bind, which has to accept the address
  // just as connect does.
  DConnection asyn;
  ASSERT_TRUE(asyn.connect(address.c_str(), server.port(), &x)) << x.reason();
  int bind = asyn.authenticate_asyn(kAdmin, kAdminPassword, &x);
  ASSERT_NE(bind, -1) << x.reason();
  std::unique_ptr<Results> r = asyn.getResult(bind, 60000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->getAuthenticateResult(&x)) << x.reason();
  EXPECT_TRUE(asyn.isAuthenticated());
}

// Whether this host has the IPv6 loopback address.
bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port is 0, so the system picks a free one and the bind cannot clash with another program.
  // It fails if the loopback address is not configured, even where IPv6 sockets can be created.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// A bare IPv6 address is a host like any other, with or without brackets.
TEST(Facade, ABareIpv6AddressConnects) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback address";
  TempFolder temp;
  WriteFile(temp / "base.ldif", kBase);
  SlapdServer server;
  ASSERT_TRUE(server.Start(temp / "slapd", {"--ldif", temp / "base.ldif", "--listen", "::1"})) << server.error();
  // The last form names the port in the host string as well as in the argument.
  const std::string hosts[] = {"::1", "[::1]", "[::1]:" + std::to_string(server.port())};
  for (const std::string& host : hosts) {
    Exc x;
    DConnection c;
    EXPECT_TRUE(c.connect(host.c_str(), server.port(), kAdmin, kAdminPassword, &x)) << host << ": " << x.reason();
    EXPECT_TRUE(c.read("cn=alice,ou=people,o=test", &x)) << host << ": " << x.reason();
  }
}

TEST(Facade, HostListsOptionsAndTheDump) {
  const struct {
    const char* given;
    const char* host;
  } lists[] = {
      {"LDAP://a:389;FILE:///x.ldif", "LDAP://a:389"},
      {"FILE:///x.ldif;LDAP://a", "LDAP://a"},
      {"LDAP://a;FILE:///x;LDAP://b", "LDAP://a;LDAP://b"},
      {"FILE:///x.ldif", "FILE:///x.ldif"},
  };
  // Where a list names any LDAP server, getHost drops the FILE entries; a list of nothing but a
  // file stays as it is. getHostUrl returns the text as given. A port of 0 becomes 389 in each
  // case.
  for (const auto& l : lists) {
    DConnection c(l.given, 0);
    EXPECT_EQ(c.getPort(), 389);
    EXPECT_STREQ(c.getHost().get(), l.host);
    EXPECT_STREQ(c.getHostUrl().get(), l.given);
  }
  DConnection c;
  c.setOption(0, 50);
  // Option 0 returns what was set, option 1 was never set and is 0, and the unknown option 7 gives
  // -1.
  EXPECT_EQ(c.getOption(0), 50);
  EXPECT_EQ(c.getOption(1), 0);
  EXPECT_EQ(c.getOption(7), -1);
  c.setAuthenticationDN("cn=me");
  c.setAuthenticationPassword("hidden-secret");
  std::string dump = c.ToString().get();
  // The mask has eight asterisks for a password of 13 characters, so the dump does not give away
  // the length either.
  EXPECT_EQ(dump.find("hidden-secret"), std::string::npos);
  EXPECT_NE(dump.find("authentication password: ********"), std::string::npos);
  EXPECT_NE(dump.find("SearchConstraints: \n"), std::string::npos);
  Exc x;
  EXPECT_FALSE(c.enableCache(10, 10, &x));
  EXPECT_EQ(x.code(), DERR_CACHE);
  EXPECT_EQ(c.search("o=x", 0, "(cn=*)", nullptr, false, &x), nullptr);
  EXPECT_EQ(x.reason(), "ERROR: no open connection");
}

TEST(Facade, AFlatFileThatFailsToLoadGivesItsReason) {
  TempFolder temp;
  // The change record is recognised on its second line, and both that line number and the path of
  // the file must reach the caller in the reason.
  WriteFile(temp / "bad.ldif", "dn: o=x\nchangetype: delete\n");
  DConnection c;
  Exc x;
  EXPECT_FALSE(c.connect(("FILE:///" + (temp / "bad.ldif")).c_str(), 0, &x));
  EXPECT_EQ(x.code(), DERR_CONNECT);
  EXPECT_EQ(x.reason(), temp / "bad.ldif" + ": LDIF change records are not supported at line 2");
}

}  // namespace
}  // namespace wytds
