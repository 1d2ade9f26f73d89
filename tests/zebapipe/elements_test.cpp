// Managed elements of a running zebapipe as jolctl shows them: stand-in
// platform processes of two business elements and a client connect, and the
// SVRSTATUS, INSTANCES and ETESTATUS rows give their process counts, names
// and networks; a process killed with SIGKILL leaves the connected count
// and keeps its instance row while its retain interval runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

class ElementsSandbox : public ZebapipeSandbox {
 public:
  std::vector<Row> Get(const std::string& table) {
    std::string output;
    EXPECT_EQ(Jolctl({"get", table}, &output), 0) << output;
    return ParseRows(output);
  }

  // The rows of table whose column has value.
  std::vector<Row> Where(const std::string& table, const std::string& column,
                         const std::string& value) {
    std::vector<Row> found;
    for (const Row& row : Get(table))
      if (row.at(column) == value) found.push_back(row);
    return found;
  }

  // A connected process of the object with its input queue name.
  PlatformProcess* Connect(const std::string& type, const std::string& name,
                           const std::string& queue, const std::string& extra = "") {
    PlatformProcess* platform = StartPlatform(type, name);
    if (platform == nullptr) return nullptr;
    EXPECT_EQ(platform->Call("initdtl queue " + queue), "initdtl");
    EXPECT_EQ(platform->Call("initdtl environment 0x2040000"), "initdtl");
    if (!extra.empty()) {
      EXPECT_EQ(platform->Call(extra), "initdtl");
    }
    EXPECT_EQ(platform->Call("initialize"), "initialize 1");
    return platform;
  }
};

// A host that no startup record of the directory is for leaves SVRSTATUS
// empty; the agent says so at its start and in its log, with the machines
// that the records are for and the setting that names this host.
TEST(Elements, AHostWithoutAStartupRecordIsToldWhichMachinesTheRecordsAreFor) {
  const struct {
    const char* hostSetting;  // empty: unset
    const char* host;
  } cases[] = {
      {"elsewhere.example.lan", "ELSEWHERE (JOL_HOSTNAME=elsewhere.example.lan)"},
      {"", "(the system's host name: JOL_HOSTNAME is not set)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ElementsSandbox sandbox;
    sandbox.Set("JOL_HOSTNAME", c.hostSetting);
    pid_t agent = sandbox.StartServingAgent();
    ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
    EXPECT_TRUE(sandbox.Get("SVRSTATUS").empty());
    const std::string told = "No startup record of the directory matched this host ";
    const std::string fix =
        ": the agent shows only the elements whose processes connect. The startup records are "
        "for the machines EXAMPLENODE, REMOTENODE.example.lan; set JOL_HOSTNAME to the one this "
        "host is (compared in upper case, up to its first dot)";
    const std::string output = sandbox.Output(agent);
    EXPECT_TRUE(Contains(output, "zebapipe: " + told)) << output;
    EXPECT_TRUE(Contains(output, fix)) << output;
    const std::string log = sandbox.FrameworkLog();
    EXPECT_TRUE(Contains(log, "ZEBYDINF " + told)) << log;
    // Without the setting, the system's host name (whatever it is) is named.
    const std::string host = *c.hostSetting != '\0' ? told + c.host : c.host;
    EXPECT_TRUE(Contains(output, host + fix)) << output;
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  }
}

// A directory that cannot be read leaves SVRSTATUS empty; the agent says so
// at its start, on standard error with the reason and what to do, once
// until it reads the directory again, which it does at its next directory
// check once the file is there.
TEST(Elements, ADirectoryThatCannotBeReadIsToldAtTheStartWithTheFix) {
  ElementsSandbox sandbox;
  sandbox.Set("JOL_HOSTNAME", "examplenode");
  const std::string file = sandbox.folder() / "late.ldif";
  sandbox.Set("WYDDIRURL", "FILE://" + file);
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  EXPECT_TRUE(sandbox.Get("SVRSTATUS").empty());
  const std::string told = "zebapipe: The directory cannot be reached (WYDDIRURL=FILE://" + file +
                           "): cannot read " + file +
                           ": No such file or directory: the agent shows no element until it "
                           "reads the directory, which it tries again at each directory check "
                           "(every ZEBAPACT seconds); check that WYDDIRURL names the platform "
                           "directory: FILE:///path of an LDIF file that this user may read, or "
                           "ldap://host:port of a server that answers\n";
  // The directory checks run every 0.3 s here: each reports to the log,
  // the user is told once.
  ASSERT_TRUE(sandbox.WaitForLog("ZEBRC_FAILED_LDAPCONNECT the directory cannot be reached", 3))
      << sandbox.FrameworkLog();
  EXPECT_EQ(CountOf(sandbox.Output(agent), told), 1) << sandbox.Output(agent);

  std::filesystem::copy_file(sandbox.folder() / "directory.ldif", file);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return !sandbox.Get("SVRSTATUS").empty(); }))
      << sandbox.FrameworkLog();
  EXPECT_EQ(CountOf(sandbox.Output(agent), told), 1) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
}

// A directory server that takes the agent's connection and never answers:
// the agent says on standard error what its start waits for and how long at
// most, before the wait (the line precedes the one that says why it gave
// up), as the README's row says; then it takes commands. (The server goes
// once it has been given up on: the agent's checks of the directory, every
// few milliseconds here, are refused at once from then on.)
TEST(Elements, AStartThatWaitsForTheDirectorySaysSoAtOnce) {
  ElementsSandbox sandbox;
  std::optional<SilentListener> directory(std::in_place, false);
  ASSERT_NE(directory->port(), 0);
  const std::string url = "ldap://127.0.0.1:" + std::to_string(directory->port());
  sandbox.Set("WYDDIRURL", url);
  sandbox.Set("WYDDIRTIMEOUT", "3");
  const pid_t agent = sandbox.StartAgent();
  const std::string waiting = "zebapipe: Waiting for the directory at " + url +
                              " (WYDDIRURL): the agent takes commands once it has read it, or has waited "
                              "WYDDIRTIMEOUT (3 s) for an answer that does not come\n";
  const std::string gaveUp = "zebapipe: The directory cannot be reached (WYDDIRURL=" + url + "): ";
  ASSERT_TRUE(sandbox.WaitForOutput(agent, gaveUp)) << sandbox.Output(agent);
  const std::string output = sandbox.Output(agent);
  EXPECT_NE(output.find(waiting), std::string::npos) << output;
  EXPECT_LT(output.find(waiting), output.find(gaveUp)) << output;
  directory.reset();
  ASSERT_TRUE(sandbox.WaitUntilServing(agent)) << sandbox.FrameworkLog();
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
}

TEST(Elements, JolctlShowsTheRowsOfConnectedAndKilledProcesses) {
  ElementsSandbox sandbox;
  // A host name without a domain keeps the subnode names short.
  sandbox.Set("JOL_HOSTNAME", "examplenode");
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  ASSERT_NE(sandbox.Connect("business", "QUOTES", "QL1@QM1@NET1@MQSeries"), nullptr);
  PlatformProcess* victim = sandbox.Connect("business", "QUOTES", "QL2@QM1@NET1@MQSeries");
  ASSERT_NE(victim, nullptr);
  ASSERT_NE(sandbox.Connect("business", "ORDERS", "OL@QM2@NET2@msmq"), nullptr);
  ASSERT_NE(sandbox.Connect("client", "ORDERCLIENT", "CL@QM3@NET3", "initdtl etestyle 1"), nullptr);
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return sandbox.Get("INSTANCES").size() == 4; }));

  // SVRSTATUS: one row per business element, the network of its newest
  // process; none for the client.
  EXPECT_TRUE(sandbox.Where("SVRSTATUS", "buselmt", "ORDERCLIENT").empty());
  std::vector<Row> quotes = sandbox.Where("SVRSTATUS", "buselmt", "QUOTES");
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0]["actprocs"], "2");
  EXPECT_EQ(quotes[0]["monprocs"], "2");
  EXPECT_EQ(quotes[0]["node"], "EXAMPLENODE");
  EXPECT_EQ(quotes[0]["netlow"], "QL2");
  EXPECT_EQ(quotes[0]["nethigh"], "QM1");
  EXPECT_EQ(quotes[0]["subnet"], "NET1");
  EXPECT_EQ(quotes[0]["transport"], "1");
  EXPECT_EQ(quotes[0]["subsystem"], "Unix Sun");
  EXPECT_EQ(quotes[0]["powerrate"], "0");
  // From the example directory: the startup record, the start settings,
  // class and availability; two processes at the maximum of two.
  EXPECT_EQ(quotes[0]["startgroup"], "EXAMPLESTART");
  EXPECT_EQ(quotes[0]["startbusem"], "EXAMPLESTART.QUOTES");
  EXPECT_EQ(quotes[0]["service"], "/bin/sleep");
  EXPECT_EQ(quotes[0]["parameter"], "86400");
  EXPECT_EQ(quotes[0]["minprocs"], "0");
  EXPECT_EQ(quotes[0]["maxprocs"], "2");
  EXPECT_EQ(quotes[0]["clsofsvc"], "100");
  EXPECT_EQ(quotes[0]["avail"], "1");
  EXPECT_EQ(quotes[0]["status"], "4");
  const std::string quotesSubnode = quotes[0]["originnode"];
  EXPECT_EQ(quotesSubnode, "QUOTES0001:examplenode:EB");
  EXPECT_LE(quotesSubnode.size(), 32u);
  std::vector<Row> orders = sandbox.Where("SVRSTATUS", "buselmt", "ORDERS");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["actprocs"], "1");
  EXPECT_EQ(orders[0]["transport"], "2");
  EXPECT_EQ(orders[0]["netlow"], "OL");
  EXPECT_EQ(orders[0]["clsofsvc"], "50");
  EXPECT_EQ(orders[0]["status"], "4");
  // Elements that the startup record lists and no process has joined show
  // for the whole node: BILLING unavailable, the bridge without class.
  std::vector<Row> billing = sandbox.Where("SVRSTATUS", "buselmt", "BILLING");
  ASSERT_EQ(billing.size(), 1u);
  EXPECT_EQ(billing[0]["actprocs"], "0");
  EXPECT_EQ(billing[0]["status"], "0");
  EXPECT_EQ(billing[0]["avail"], "0");
  EXPECT_EQ(billing[0]["netlow"], "Unknown");
  EXPECT_EQ(billing[0]["node"], "EXAMPLENODE");
  std::vector<Row> bridge = sandbox.Where("SVRSTATUS", "buselmt", "ORDERBRIDGE");
  ASSERT_EQ(bridge.size(), 1u);
  EXPECT_EQ(bridge[0]["clsofsvc"], "100");
  EXPECT_EQ(bridge[0]["maxprocs"], "1");
  EXPECT_NE(orders[0]["originnode"], quotesSubnode);

  // INSTANCES: one row per process.
  std::vector<Row> instances = sandbox.Get("INSTANCES");
  std::map<std::string, std::string> typeOf;
  for (const Row& row : instances) {
    typeOf[row.at("netlow")] = row.at("objtype");
    EXPECT_EQ(row.at("node"), "EXAMPLENODE");
    EXPECT_EQ(row.at("subsystem"), "Unix Sun");
  }
  EXPECT_EQ(typeOf, (std::map<std::string, std::string>{
                        {"QL1", "2"}, {"QL2", "2"}, {"OL", "2"}, {"CL", "1"}}));
  std::vector<Row> client = sandbox.Where("INSTANCES", "name", "ORDERCLIENT");
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0]["nethigh"], "QM3");
  EXPECT_EQ(client[0]["subnet"], "Unknown");
  EXPECT_EQ(client[0]["transport"], "99");
  EXPECT_EQ(client[0]["etetrace"], "1");

  // ETESTATUS: the client's process only.
  std::vector<Row> ete = sandbox.Get("ETESTATUS");
  ASSERT_EQ(ete.size(), 1u);
  EXPECT_EQ(ete[0]["clname"], "ORDERCLIENT");
  EXPECT_EQ(ete[0]["node"], "EXAMPLENODE");
  EXPECT_EQ(ete[0]["etestatus"], "1");
  EXPECT_EQ(ete[0]["originnode"], client[0]["originnode"]);

  // Each element with processes is a subnode of the framework.
  std::string subnodes;
  ASSERT_EQ(sandbox.Jolctl({"subnodes"}, &subnodes), 0);
  EXPECT_TRUE(Contains(subnodes, quotesSubnode)) << subnodes;
  EXPECT_TRUE(Contains(subnodes, client[0]["originnode"])) << subnodes;

  // A snapshot walks every element and its processes.
  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] {
    return Contains(ReadFile(sandbox.folder() / "log/examplenode.zebapipe.SS0"),
                    "Element = QUOTES, ElementType = 1, Subnode = QUOTES0001:examplenode:EB");
  }));

  // The newest QUOTES process is killed: one connected, its row kept (the
  // example directory retains QUOTES processes for 1800 seconds), and still
  // the element's newest process.
  sandbox.NoteObjects();
  victim->Kill();
  EXPECT_EQ(victim->Wait(), 128 + SIGKILL);
  // The connected count drops as the agent finds the process gone; its
  // entry counts as terminating until the router has released it.
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
    quotes = sandbox.Where("SVRSTATUS", "buselmt", "QUOTES");
    return quotes.size() == 1 && quotes[0]["actprocs"] == "1" && quotes[0]["monprocs"] == "1";
  }));
  quotes = sandbox.Where("SVRSTATUS", "buselmt", "QUOTES");
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0]["monprocs"], "1");
  EXPECT_EQ(quotes[0]["status"], "3");
  EXPECT_EQ(quotes[0]["netlow"], "QL2");
  EXPECT_EQ(sandbox.Where("INSTANCES", "name", "QUOTES").size(), 2u);
  std::vector<Row> killed = sandbox.Where("INSTANCES", "netlow", "QL2");
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(sandbox.Jolctl({"subnodes"}, &subnodes), 0);
  EXPECT_TRUE(Contains(subnodes, quotesSubnode)) << subnodes;

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
}

}  // namespace
