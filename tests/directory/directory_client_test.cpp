// The agent's directory client run against both back ends of the toolkit
// directory: an LDIF file and a private slapd. Each test builds a small
// platform directory and a separate master copy (a second file, or a second
// server) so that updates are seen to land only on the master.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/global_info.h"
#include "elements/password_scramble.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_log.h"
#include "platform/fep/trc1.h"
#include "platform/wyd/wyd_dir.h"
#include "testkit/slapd_server.h"
#include "testkit/temp_folder.h"

namespace {

// Clear password of the directory's administrator. The directories hold only its hash and a
// scrambled form, and one test searches every file of its run for this text, so keep it a string
// that can turn up nowhere by chance.
constexpr char kAdminPassword[] = "zebexample1";
// Has to stay the hash of kAdminPassword: Change() binds with the clear password against the entry
// that carries this value.
constexpr char kAdminHash[] =
    "{CRYPT}$6$exampleSALT$B.nzoqpE2xQ6DqZbl3VihtuX7V1S7Fxa5Y/Ne/tdOUQrwa001RboXg8UZEd2Lct4ep7i7FMJ"
    "zhvQPh.yAz6PX/";
// Goes escaped into a DN but raw into the cn and businessElement values, so it exercises both
// forms.
constexpr char kOddName[] = "A,B+C=D \xc3\xa9t\xc3\xa9";  // ',', '+', '=' and non-ASCII

// Takes its argument by value because the enciphering works in place on the characters; the
// caller's text stays as it was.
std::string Scrambled(std::string text) {
  _encipher(text.data(), ScrambleShift());
  return text;
}

// Builds one LDIF record. The blank line at its end separates it from the next record, so results
// can simply be appended to each other.
std::string Entry(const std::string& dn, const std::string& cls,
                  const std::vector<std::string>& lines = {}) {
  std::string text = "dn: " + dn + "\nobjectClass: top\nobjectClass: " + cls + "\n";
  // rfind with position 0 can match only at the start, so this is a prefix test: veskNode gets the
  // extra class, organization and domain do not.
  if (cls.rfind("vesk", 0) == 0) text += "objectClass: veskObject\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\n";
}

// The platform directory of the tests. accessLines describe the access
// entries (the master's cn and password are filled in by the fixture).
std::string Directory(const std::string& access) {
  // Keep parents ahead of their children when adding entries (o=Test, then dc=Vesk, then the dc
  // containers, then what lies in them): an LDAP entry can be added only below one that exists.
  const std::string base = "dc=Vesk,o=Test";
  std::string t = "version: 1\n\n";
  t += Entry("o=Test", "organization", {"o: Test"});
  t += Entry("cn=zebadmin,o=Test", "person", {"cn: zebadmin", "sn: admin",
                                              std::string("userPassword: ") + kAdminHash});
  t += Entry(base, "domain", {"dc: Vesk"});
  for (const char* c : {"Access", "BusinessFlow", "BusinessService", "Node", "Location",
                        "HttpProxy", "BusinessElement", "Bridge", "Startup"}) {
    t += Entry(std::string("dc=") + c + "," + base, "domain", {std::string("dc: ") + c});
  }
  // Comes after the loop because the access entries lie below dc=Access. The master copies pass an
  // empty string and so have no access entry.
  t += access;
  t += Entry("cn=OrderFlow,dc=BusinessFlow," + base, "veskBusinessFlow", {"cn: OrderFlow"});
  // Billing is both a flow and a service, so that the load test can see the name listed once.
  t += Entry("cn=Billing,dc=BusinessFlow," + base, "veskBusinessFlow", {"cn: Billing"});
  t += Entry("cn=Billing,dc=BusinessService," + base, "veskBusinessService", {"cn: Billing"});
  t += Entry("cn=Audit,dc=BusinessService," + base, "veskBusinessService", {"cn: Audit"});
  // The name is in lower case while WYDNODENAME says TESTNODE. The values cover a unit change
  // (transfersz 50 becomes 50 * 1024), a value out of range (checktime 30) and a negative one
  // (csize -1).
  t += Entry("cn=testnode,dc=Node," + base, "veskNode",
             {"cn: testnode", "location: EU:UK:London", "maxappl: 25", "transfersz: 50",
              "checktime: 30", "ctime: 0", "csize: -1", "persist: YES", "httpproxy: p1"});
  // Has no location, which must give "0/0" and the nickname "NA".
  t += Entry("cn=REMOTE,dc=Node," + base, "veskNode", {"cn: REMOTE"});
  // Names that reach entries written in another case.
  t += Entry("cn=lowernode,dc=Node," + base, "veskNode", {"cn: lowernode", "location: eu:uk:x"});
  // No entry exists for EU:UK:London, so a lookup for testnode must fall back to a shorter name.
  // EU and EU:UK carry different data, which shows that the nearer one, EU:UK, wins.
  t += Entry("cn=EU,dc=Location," + base, "veskLocation",
             {"cn: EU", "locationData: 51/0", "nickname: Europe"});
  t += Entry("cn=EU:UK,dc=Location," + base, "veskLocation",
             {"cn: EU:UK", "locationData: 51/-1", "nickname: United Kingdom"});
  t += Entry("cn=p1,dc=HttpProxy," + base, "veskHttpProxy",
             {"cn: p1", "proxy: 0;255.0.0.0 proxy:8080"});
  // Has no class on purpose: its cost then counts as 100, the start value for the cost updates.
  // Tests also rely on maxInstances 2 and tempavail 1 as values to change from.
  t += Entry("cn=QUOTES,dc=BusinessElement," + base, "veskBusinessElement",
             {"cn: QUOTES", "fileInformation: /bin/sleep", "parameters: 60", "maxInstances: 2",
              "appmgrcontrol: 1", "tempavail: 1", "availability: 1"});
  t += Entry("cn=" + wydDirEscape(kOddName) + ",dc=BusinessElement," + base,
             "veskBusinessElement", {std::string("cn: ") + kOddName, "class: 40"});
  t += Entry("cn=PMSUB,dc=BusinessElement," + base, "veskBusinessElement",
             {"cn: PMSUB", "subsystem: SUB1", "subsystemid: 7", "availability: 0"});
  t += Entry("cn=BRIDGE1,dc=Bridge," + base, "veskBridge", {"cn: BRIDGE1"});
  // The machine is this host in lower case with a domain added, while the client is made for
  // TESTHOST; the record must match all the same.
  t += Entry("cn=HERE,dc=Startup," + base, "veskStartup",
             {"cn: HERE", "machine: testhost.example.lan", "businessElement: QUOTES",
              std::string("businessElement: ") + kOddName, "bridge: BRIDGE1"});
  // The DN says "there" and the attribute "THERE"; the group name expected later is the
  // attribute's. LATER has no BusinessElement entry of its own.
  t += Entry("cn=there,dc=Startup," + base, "veskStartup",
             {"cn: THERE", "machine: TESTHOST", "businessElement: LATER"});
  // Belongs to another host, so PMSUB, named only here, must not appear among this host's
  // elements.
  t += Entry("cn=ELSEWHERE,dc=Startup," + base, "veskStartup",
             {"cn: ELSEWHERE", "machine: otherhost", "businessElement: PMSUB"});
  return t;
}

std::string AccessEntry(const std::string& cn, const std::string& type, const std::string& password,
                        const std::string& extra = "") {
  std::vector<std::string> lines = {"cn: " + cn, "replicatype: " + type, "veskroot: o=Test",
                                    "veskuserid: zebadmin"};
  // An empty password leaves the attribute out altogether instead of writing an empty value; the
  // "no master known" case depends on that.
  if (!password.empty()) lines.push_back("veskpassword: " + password);
  if (!extra.empty()) lines.push_back(extra);
  return Entry("cn=" + cn + ",dc=Access,dc=Vesk,o=Test", "veskAccess", lines);
}

// Records the entry events and flow lines of the directory client.
std::mutex traceLock;
// Guarded by traceLock, as is each access below. Lines pile up across tests until TakeTrace()
// empties the vector.
std::vector<std::string> traceLines;
// Copies exactly length characters, so the text needs no terminating zero and need not outlive the
// call.
void RecordTrace(void*, char* text, unsigned length, ...) {
  std::lock_guard<std::mutex> hold(traceLock);
  traceLines.emplace_back(text, length);
}

// Hands over the lines and leaves the vector empty in one step under the lock, so each call
// returns just what was traced since the one before. Tests call it and drop the result to start
// from a clean slate.
std::vector<std::string> TakeTrace() {
  std::lock_guard<std::mutex> hold(traceLock);
  return std::exchange(traceLines, {});
}

bool Traced(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The load steps in the order they were entered.
std::vector<std::string> LoadSteps(const std::vector<std::string>& lines) {
  // Lines with "xit" (Exit or exit) are skipped, and a step that repeats the last one noted is not
  // added again. Several lines in a row from GetBFNames thus count once, while two whole loads
  // give ten steps, not five; this is how the tests tell one reload from two.
  std::vector<std::string> steps;
  for (const std::string& line : lines) {
    for (const char* step : {"ZebInit::GetMasterHost", "ZebInit::GetBFNames",
                             "ZebInit::GetAllNodes", "ZebInit::GetHttpConfig", "ZebInit::startup"}) {
      if (line.find(step) != std::string::npos && line.find("xit") == std::string::npos &&
          (steps.empty() || steps.back() != step)) {
        steps.push_back(step);
      }
    }
  }
  return steps;
}

// Advanced by hand and not set back between tests, so compare only differences of time, never
// absolute values.
WYDTIMESTAMP fakeNow{1000000, 0};
void FakeClock(WYDTIMESTAMP* now) { *now = fakeNow; }

enum class Backend { kFile, kSlapd };

class DirectoryClient : public ::testing::TestWithParam<Backend> {
 public:
  static void SetUpTestSuite() {
    // The number beside each name here and below is the length of that name (7, 8 and 12); change
    // them together.
    TRC1_RegisterStore("DIRTEST", 7, nullptr, RecordTrace, 1);
    TRC1_SetStoreClass("FEP_TRC1", 8, 0);
    TRC1_FilterHandle filter;
    TRC1_NewFilter(&filter, TRC1_LEVEL_ALL, TRC1_Component{"ZEB.elements", 12, 0}, 1, 0, nullptr);
    zebLogOk();
  }

  void SetUp() override {
    // Sends the log into the temporary folder, where tests look for *.log files and where the
    // search for the clear password also covers them.
    setenv("QNUVO_LOG_PATH", temp.path().c_str(), 1);
    setenv("WYDNODENAME", "TESTNODE", 1);
    SetDirectoryClock(FakeClock);
    // The pointer is not kept here: the tests reach the list through GInfo.pStatBEList, and
    // TearDown() deletes it there.
    new StatBEList;
    // Drops what earlier tests traced.
    TakeTrace();
  }

  void TearDown() override {
    // The client goes first, while the list that its load filled and the clock it reads are still
    // in place.
    client.reset();
    delete GInfo.pStatBEList;
    SetDirectoryClock(nullptr);
    unsetenv("WYDDIRURL");
    unsetenv("WYDNODENAME");
  }

  bool File() const { return GetParam() == Backend::kFile; }

  // Starts the master and the configured directory. masterAccess builds the
  // access entry that names the master, given its "host:port" name.
  void StartDirectories(const std::function<std::string(const std::string&)>& masterAccess) {
    if (File()) {
      WriteFile(temp / "master.ldif", Directory(""));
      WriteFile(temp / "directory.ldif",
                Directory(masterAccess("127.0.0.1:1389") /* a file: no server there */));
      masterUrl = "FILE://" + temp / "master.ldif";
      setenv("WYDDIRURL", ("FILE://" + temp / "directory.ldif").c_str(), 1);
      return;
    }
    WriteFile(temp / "master.ldif", Directory(""));
    // The master has to run before the other directory is written, because its port goes into the
    // access entry there.
    ASSERT_TRUE(master.Start(temp / "master", {"--ldif", temp / "master.ldif"})) << master.error();
    masterUrl = master.url();
    WriteFile(temp / "directory.ldif",
              Directory(masterAccess("127.0.0.1:" + std::to_string(master.port()))));
    ASSERT_TRUE(replica.Start(temp / "replica", {"--ldif", temp / "directory.ldif"}))
        << replica.error();
    // Names the replica, not the master: the client has to find the master by itself through the
    // access entry.
    setenv("WYDDIRURL", replica.url().c_str(), 1);
  }

  // The usual pair: a replica entry first, then the master as "STANDALONE".
  void StartUsualDirectories() {
    StartDirectories([this](const std::string& name) {
      // A client that took the first access entry without looking at its replicatype would get the
      // password "nothing" and fail the updates. For a server the entry's name is the master's
      // address; a file needs the directoryURL.
      return AccessEntry("replica1", "replica", Scrambled("nothing")) +
             AccessEntry(name, "STANDALONE", Scrambled(kAdminPassword),
                         File() ? "directoryURL: FILE://" + temp / "master.ldif" : "");
    });
  }

  // The constructor already performs the first load, so environment, directories and clock must be
  // set up before this call. The client keeps working on the fixture's own settings through these
  // pointers.
  void MakeClient() {
    client = std::make_unique<ZebInit>("TESTHOST", &checkTime, &ctime, &csize, &persist, &maxappl,
                                       &transfersz);
  }

  // An attribute's first value in the entry dn of the directory at url.
  std::string Read(const std::string& url, const std::string& dn, const char* attribute) {
    WYDEXCEPTION exception{nullptr, 0, 0};
    WYDYDTL ctl{};
    ctl.exception = &exception;
    // A new interface for each call, with no bind, reads what the directory holds now and not what
    // the client may have kept. "(none)" means no connection or not exactly one entry, "(absent)"
    // an entry without the attribute.
    std::unique_ptr<wydDirInterface> iface(wydDirInterface::makeInterface(&ctl, 0, url.c_str()));
    if (iface == nullptr || iface->getEntries(&ctl, dn.c_str(), 0, nullptr) != 1) return "(none)";
    char** values = iface->getEntry(&ctl, 0)->getAttrValue(attribute);
    return values != nullptr ? values[0] : "(absent)";
  }

  // Changes an attribute in the configured directory (a write by someone
  // else than the agent).
  void Change(const std::string& dn, const char* attribute, const char* value) {
    WYDEXCEPTION exception{nullptr, 0, 0};
    WYDYDTL ctl{};
    ctl.exception = &exception;
    // The null URL stands for the directory that WYDDIRURL names, so the write goes to the replica
    // and never to masterUrl.
    std::unique_ptr<wydDirInterface> iface(wydDirInterface::makeInterface(&ctl, 0, nullptr));
    ASSERT_NE(iface, nullptr);
    // Reading works without a bind, but the modification below is made as the administrator.
    ASSERT_EQ(iface->bindAs(&ctl, "cn=zebadmin,o=Test", kAdminPassword), 1);
    ASSERT_EQ(iface->getEntries(&ctl, dn.c_str(), 0, nullptr), 1);
    wydFreeForm* entry = iface->getEntry(&ctl, 0);
    // The list of values ends with a null pointer.
    const char* values[] = {value, nullptr};
    ASSERT_NE(entry->setAttrValue(attribute, values), 0);
    ASSERT_EQ(iface->modify(&ctl, entry), 1);
  }

  TempFolder temp;
  SlapdServer master;
  SlapdServer replica;
  std::string masterUrl;
  // These are the defaults that the directory may override. A setting that has left its default is
  // not replaced by a later load.
  std::atomic<uint32_t> checkTime{300}, ctime{300}, csize{65535}, maxappl{10},
      transfersz{20 * 1024};
  std::atomic<int> persist{0};
  // Declared after the settings it points to, so it is destroyed before them even without the
  // reset in TearDown().
  std::unique_ptr<ZebInit> client;
};

const std::string kQuotes = "cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test";

TEST_P(DirectoryClient, LoadReadsMasterNamesNodesLocationsAndStartupRecords) {
  StartUsualDirectories();
  MakeClient();
  ASSERT_EQ(client->IsLdapConnect(), 1u);
  // The constructor's load is the only one traced so far, so exactly one pass through the five
  // steps is expected, in this order.
  EXPECT_EQ(LoadSteps(TakeTrace()),
            (std::vector<std::string>{"ZebInit::GetMasterHost", "ZebInit::GetBFNames",
                                      "ZebInit::GetAllNodes", "ZebInit::GetHttpConfig",
                                      "ZebInit::startup"}));

  std::vector<std::string> names;
  client->VisitFlowNames([&](const char* name) { names.emplace_back(name); });
  // Flows and services are merged into one sorted list, with Billing once.
  EXPECT_EQ(names, (std::vector<std::string>{"Audit", "Billing", "OrderFlow"}));

  // The node entry matched without regard to case gave its settings.
  EXPECT_EQ(maxappl, 25u);
  EXPECT_EQ(transfersz, 50u * 1024);
  EXPECT_EQ(checkTime, 300u) << "checktime 30 is out of range";
  EXPECT_EQ(ctime, 0u);
  // The directory's -1 becomes the largest signed 32-bit value.
  EXPECT_EQ(csize, 2147483647u);
  EXPECT_EQ(persist, 1);

  struct LocationCase {
    const char* node;
    const char* location;
    const char* nickname;
  };
  // lowernode's "eu:uk:x" finds EU:UK whatever the case. The node name itself is matched exactly
  // here: testnode has a location, TESTNODE has none, although the settings above were taken from
  // testnode for TESTNODE.
  for (const LocationCase& c : {LocationCase{"testnode", "51/-1", "United Kingdom"},
                                LocationCase{"REMOTE", "0/0", "NA"},
                                LocationCase{"lowernode", "51/-1", "United Kingdom"},
                                LocationCase{"TESTNODE", "0/0", "NA"}}) {
    // Both buffers are filled with blanks and not read as C strings: "51/-1" comes back as five
    // characters and three blanks. Hence the explicit lengths in the comparisons.
    char location[8];
    char nickname[16];
    LocationHold hold(client.get(), c.node);
    hold.FindLocation(location, sizeof location, nickname, sizeof nickname);
    EXPECT_EQ(std::string(location, sizeof location), std::string(c.location) +
                                                          std::string(8 - strlen(c.location), ' '))
        << c.node;
    EXPECT_EQ(std::string(nickname, strlen(c.nickname)), c.nickname) << c.node;
  }
  { LocationHold released(client.get(), "testnode"); }  // no FindLocation: released anyway

  // This host's startup record (machine in lower case with a domain) only.
  ASSERT_NE(GInfo.pStatBEList->FindSubnode("QUOTES"), nullptr);
  EXPECT_STREQ(GInfo.pStatBEList->FindSubnode("QUOTES")->startGroup, "HERE");
  // The startup record alone is enough to list an element.
  ASSERT_NE(GInfo.pStatBEList->FindSubnode("LATER"), nullptr);
  EXPECT_STREQ(GInfo.pStatBEList->FindSubnode("LATER")->startGroup, "THERE");
  EXPECT_NE(GInfo.pStatBEList->FindSubnode(kOddName), nullptr);
  EXPECT_EQ(GInfo.pStatBEList->FindSubnode("BRIDGE1")->elementType, ZEB_ELEMENT_BRIDGE);
  EXPECT_EQ(GInfo.pStatBEList->FindSubnode("PMSUB"), nullptr);
}

TEST_P(DirectoryClient, ReloadsOnlyWhenTheDirectoryChanged) {
  StartUsualDirectories();
  MakeClient();
  // Removes the constructor's load from the trace, so that the two calls below must add no step at
  // all.
  TakeTrace();
  client->LdapConnect();
  client->LdapConnect();
  EXPECT_TRUE(LoadSteps(TakeTrace()).empty()) << "an unchanged directory was read again";
  Change("cn=testnode,dc=Node,dc=Vesk,o=Test", "ctime", "600");
  client->LdapConnect();
  // Exactly one whole load: any change makes the client read everything again, not just the
  // changed entry.
  EXPECT_EQ(LoadSteps(TakeTrace()).size(), 5u);
  // The first load moved ctime from its default 300 to 0, so the new 600 is ignored.
  EXPECT_EQ(ctime, 0u) << "a setting no longer at its default stays";
}

TEST_P(DirectoryClient, UpdatesLandOnTheMasterOnly) {
  StartUsualDirectories();
  MakeClient();
  struct CostCase {
    const char* name;
    uint32_t op;
    uint32_t value;
    const char* expected;
  };
  // The order matters, since each case starts from the result of the one before. QUOTES goes from
  // 100 to 99 (op 2), back to 100 (op 1), then to the given 7 (op 4); op 3 takes the odd name from
  // 40 to 100.
  for (const CostCase& c : {CostCase{"QUOTES", 2, 0, "99"}, CostCase{"QUOTES", 1, 0, "100"},
                            CostCase{"QUOTES", 4, 7, "7"}, CostCase{kOddName, 3, 0, "100"}}) {
    int result = 0;
    EXPECT_EQ(client->UpdateCost(c.name, ZEB_ELEMENT_BUSINESS, c.op, c.value, result), 1u);
    EXPECT_EQ(result, 0);
    const std::string dn = "cn=" + wydDirEscape(c.name) + ",dc=BusinessElement,dc=Vesk,o=Test";
    EXPECT_EQ(Read(masterUrl, dn, "class"), c.expected) << c.name << " op " << c.op;
  }
  int result = 0;
  EXPECT_EQ(client->UpdateAvailability("QUOTES", ZEB_ELEMENT_BUSINESS, 2, result), 1u);
  EXPECT_EQ(Read(masterUrl, kQuotes, "tempavail"), "0");
  EXPECT_EQ(Read(getenv("WYDDIRURL"), kQuotes, "tempavail"), "1") << "the replica was written";
  // Not even an attribute with an old value: QUOTES never had a class in the replica.
  EXPECT_EQ(Read(getenv("WYDDIRURL"), kQuotes, "class"), "(absent)");
  if (!File()) {
    // Asks the server with a tool of its own, so the result does not rest on the toolkit that made
    // the update.
    CommandResult search = RunCommand({"ldapsearch", "-x", "-LLL", "-H", master.url(), "-b",
                                       kQuotes, "-s", "base", "class", "tempavail"});
    EXPECT_NE(search.output.find("class: 7"), std::string::npos) << search.output;
    EXPECT_NE(search.output.find("tempavail: 0"), std::string::npos) << search.output;
  }
  result = 0;
  // Both refusals return 0 and differ only in the result: 100 for a bridge, 104 for an element
  // that does not exist.
  EXPECT_EQ(client->UpdateCost("BRIDGE1", ZEB_ELEMENT_BRIDGE, 1, 0, result), 0u);
  EXPECT_EQ(result, 100);
  result = 0;
  EXPECT_EQ(client->UpdateCost("NOSUCH", ZEB_ELEMENT_BUSINESS, 1, 0, result), 0u);
  EXPECT_EQ(result, 104);

  // The clear password appears in no file of the run (traces included).
  std::string traces;
  for (const std::string& line : TakeTrace()) traces += line + "\n";
  // Puts the trace lines where the loop below finds them; it also goes through the folders of the
  // servers, since they lie under temp.
  WriteFile(temp / "trace.txt", traces);
  for (const auto& file : std::filesystem::recursive_directory_iterator(temp.path())) {
    if (!file.is_regular_file()) continue;
    EXPECT_EQ(ReadFile(file.path()).find(kAdminPassword), std::string::npos) << file.path();
  }
}

TEST_P(DirectoryClient, UpdateFailuresAnswerTheirResults) {
  struct FailureCase {
    const char* what;
    // The fixture is passed as an argument because the lambdas in the table capture nothing.
    std::function<std::string(DirectoryClient*, const std::string&)> access;
    int expected;
  };
  const FailureCase cases[] = {
      {"wrong password",
       [](DirectoryClient* t, const std::string& name) {
         return AccessEntry(name, "master", Scrambled("wrongpassword"),
                            t->File() ? "directoryURL: FILE://" + t->temp / "master.ldif" : "");
       },
       103},
      {"master unreachable",
       [](DirectoryClient* t, const std::string&) {
         // Ignores the real master's name and points to port 1, where no server of the test
         // listens; for a file it is a path that was not written.
         return AccessEntry("127.0.0.1:1", "master", Scrambled(kAdminPassword),
                            t->File() ? "directoryURL: FILE://" + t->temp / "missing.ldif" : "");
       },
       102},
      {"no password: no master known",
       [](DirectoryClient*, const std::string& name) { return AccessEntry(name, "master", ""); },
       101},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes the directories afresh and sets WYDDIRURL again, so no case sees the access
    // entry of the one before.
    StartDirectories([&](const std::string& name) { return c.access(this, name); });
    MakeClient();
    int result = 0;
    EXPECT_EQ(client->UpdateCost("QUOTES", ZEB_ELEMENT_BUSINESS, 1, 0, result), 0u);
    EXPECT_EQ(result, c.expected);
    result = 0;
    EXPECT_EQ(client->UpdateAvailability("QUOTES", ZEB_ELEMENT_BUSINESS, 2, result), 0u);
    EXPECT_EQ(result, c.expected);
    // The client must let go of its connections before the servers stop and the next round starts
    // new ones in the same folders.
    client.reset();
    master.Stop();
    replica.Stop();
  }
}

TEST_P(DirectoryClient, StartRecordsAndDynamicValuesFollowTheirIntervals) {
  StartUsualDirectories();
  MakeClient();
  void* record = nullptr;
  // The nines are values that a read must overwrite; ZEB_NEVER_LOADED makes the first read go to
  // the directory whatever the clock says.
  uint32_t minimum = 9, maximum = 9, autoStart = 9, startCount = ZEB_NEVER_LOADED;
  const char *program = nullptr, *parameters = nullptr, *style = nullptr;
  char *subsystem = nullptr, *subsystemId = nullptr;
  WYDTIMESTAMP reloaded{0, 0};
  // Count, time and record are captured by reference, so repeated calls act as one caller that
  // comes back later, which is what the interval applies to.
  auto readStart = [&](const char* name) {
    return client->ReadStart(name, ZEB_ELEMENT_BUSINESS, record, minimum, maximum, autoStart,
                             program, parameters, style, subsystem, subsystemId, startCount,
                             &reloaded);
  };
  ASSERT_EQ(readStart("QUOTES"), 1u);
  EXPECT_STREQ(program, "/bin/sleep");
  EXPECT_EQ(maximum, 2u);
  EXPECT_STREQ(subsystem, "none");
  Change(kQuotes, "maxInstances", "5");
  // checkTime is still 300, as the directory's 30 was refused. At exactly 300 s the old values
  // stay; one second more brings the 5.
  fakeNow.seconds += 300;
  readStart("QUOTES");
  EXPECT_EQ(maximum, 2u) << "re-read after 300 s, not more than checkTime";
  fakeNow.seconds += 1;
  readStart("QUOTES");
  EXPECT_EQ(maximum, 5u);
  // The strings and the record belong to the caller; the record is a wydFreeForm behind a void
  // pointer and needs the cast to be deleted properly.
  ZebInit::ReadStartClean(subsystem, subsystemId);
  delete static_cast<wydFreeForm*>(record);

  uint32_t cost = 0, available = 0, dynamicCount = ZEB_NEVER_LOADED;
  WYDTIMESTAMP read{0, 0};
  // The load set ctime to 0; an interval is needed for the steps below.
  ctime = 300;
  ASSERT_EQ(client->ReadDynamic(kOddName, ZEB_ELEMENT_BUSINESS, cost, available, dynamicCount, &read), 1u);
  EXPECT_EQ(cost, 40u);
  EXPECT_EQ(available, 1u);
  Change(kQuotes, "tempavail", "0");
  // The count and time of the first read are reused for QUOTES, so at 299 s the call leaves the
  // values alone. Here the read happens at exactly 300 s, unlike ReadStart, which needs more than
  // its interval.
  fakeNow.seconds += 299;
  client->ReadDynamic("QUOTES", ZEB_ELEMENT_BUSINESS, cost, available, dynamicCount, &read);
  EXPECT_EQ(available, 1u) << "read again before ctime";
  fakeNow.seconds += 1;
  client->ReadDynamic("QUOTES", ZEB_ELEMENT_BUSINESS, cost, available, dynamicCount, &read);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(cost, 100u);
  // Forces a read although no time has passed since the last one.
  dynamicCount = ZEB_NEVER_LOADED;
  client->ReadDynamic("PMSUB", ZEB_ELEMENT_BUSINESS, cost, available, dynamicCount, &read);
  EXPECT_EQ(available, 0u) << "availability 0";
  // The name is taken as one whole cn: commas inside a real name are fine, but a piece of a DN is
  // not a name.
  EXPECT_EQ(client->CheckName(kOddName), 1u);
  EXPECT_EQ(client->CheckName("QUOTES,dc=BusinessElement"), 0u);
}

TEST_P(DirectoryClient, UnreachableDirectoryIsReportedAndRetried) {
  if (File()) {
    setenv("WYDDIRURL", ("FILE://" + temp / "absent.ldif").c_str(), 1);
  } else {
    setenv("WYDDIRURL", "ldap://127.0.0.1:1", 1);
  }
  MakeClient();
  EXPECT_EQ(client->IsLdapConnect(), 0u);
  uint32_t cost = 0, available = 0, count = ZEB_NEVER_LOADED;
  WYDTIMESTAMP read{0, 0};
  // A failed read still fills in usable values: cost 100 and available.
  EXPECT_EQ(client->ReadDynamic("QUOTES", ZEB_ELEMENT_BUSINESS, cost, available, count, &read), 0u);
  EXPECT_EQ(cost, 100u);
  EXPECT_EQ(available, 1u);
  int result = 0;
  EXPECT_EQ(client->UpdateCost("QUOTES", ZEB_ELEMENT_BUSINESS, 1, 0, result), 0u);
  // The same result as for an access entry without a password: with no load done, no master is
  // known.
  EXPECT_EQ(result, 101);
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(temp.path()))
    if (file.path().extension() == ".log") log += ReadFile(file.path());
  EXPECT_NE(log.find("ZEBRC_FAILED_LDAPCONNECT the directory cannot be reached"), std::string::npos)
      << log;
  StartUsualDirectories();
  // The client made for the unreachable address now gets through, so the URL is taken from
  // WYDDIRURL when connecting and not fixed at construction.
  client->LdapConnect();
  EXPECT_EQ(client->IsLdapConnect(), 1u);
}

// A server that takes connections but never answers (stopped): the
// operation's time-out (WYDDIRTIMEOUT) ends the load, and the report names
// what was searched and on which server.
TEST_P(DirectoryClient, AServerThatNeverAnswersIsNamedWithWhatWasSearched) {
  if (File()) GTEST_SKIP() << "a file has no server to stop";
  StartUsualDirectories();
  // Paused only after it has started, and before the client exists, so that the constructor's
  // first search is the one left without an answer.
  ASSERT_TRUE(replica.Pause());
  setenv("WYDDIRTIMEOUT", "1", 1);
  MakeClient();
  // The short time-out is meant for this one load; left set, it would also apply to later tests.
  unsetenv("WYDDIRTIMEOUT");
  replica.Resume();
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(temp.path()))
    if (file.path().extension() == ".log") log += ReadFile(file.path());
  EXPECT_NE(log.find("search of the root entry (base \"\") on " + replica.url() + ": Timed out"),
            std::string::npos)
      << log;
}

TEST_P(DirectoryClient, ServerRestartsAreRidden) {
  if (File()) GTEST_SKIP() << "a file has no server to restart";
  StartUsualDirectories();
  MakeClient();
  // Cuts the connections that the client made during its load; it has to connect again without a
  // complaint in the trace.
  ASSERT_TRUE(replica.Restart()) << replica.error();
  ASSERT_TRUE(master.Restart()) << master.error();
  TakeTrace();
  client->LdapConnect();
  EXPECT_FALSE(Traced(TakeTrace(), "cannot be read"));
  Change("cn=testnode,dc=Node,dc=Vesk,o=Test", "csize", "5");
  client->LdapConnect();
  EXPECT_EQ(LoadSteps(TakeTrace()).size(), 5u);
  int result = 0;
  // The update shows the same for the master, which was restarted as well.
  EXPECT_EQ(client->UpdateCost("QUOTES", ZEB_ELEMENT_BUSINESS, 4, 3, result), 1u);
  EXPECT_EQ(Read(masterUrl, kQuotes, "class"), "3");
}

// Runs each test once per back end; those that need a live server skip themselves for the file.
INSTANTIATE_TEST_SUITE_P(Backends, DirectoryClient,
                         ::testing::Values(Backend::kFile, Backend::kSlapd),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kFile ? "LdifFile" : "Slapd";
                         });

}  // namespace
