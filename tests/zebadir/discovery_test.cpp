// Which servers the agent monitors: the URLs of WYDDIR (or of the LDAP
// client library's DNS list when WYDDIR is empty) whose host is an address
// of this host (here: loopback), each recorded under this host's own name.
// DIRSTATUS lists them in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zebadir/zebadir_sandbox.h"

namespace {

// Replaces every "{port}" of text by port.
std::string WithPort(std::string text, int port) {
  for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
    text.replace(at, 6, std::to_string(port));
  return text;
}

struct DiscoveryCase {
  const char* what;
  const char* wyddir;
  const char* dnsList;                // DIRC_DNS_SERVERS; null: unset
  std::vector<std::string> servers;  // DIRSTATUS server column, in order
  int rejectedPorts;                 // log messages of rejected URLs
};

// A DNS list longer than the library's first buffer of 255 bytes.
const std::string kLongDnsList = [] {
  std::string list;
  for (int i = 0; i < 15; ++i) list += "ldap://192.0.2." + std::to_string(i + 1) + ":389;";
  return list + "ldap://127.0.0.1:{port}";
}();

const DiscoveryCase kCases[] = {
    {"only the second URL is local", "ldap://192.0.2.1:389;ldap://127.0.0.1:{port}", nullptr,
     {"ldap://localhost:{port}"}, 0},
    {"a local URL before a remote one, separated by a comma",
     "ldap://127.0.0.1:{port},ldap://192.0.2.1:389", nullptr, {"ldap://localhost:{port}"}, 0},
    {"the scheme in upper case", "LDAP://127.0.0.1:{port}", nullptr, {"ldap://localhost:{port}"}, 0},
    {"no port is port 389", "ldap://127.0.0.1", nullptr, {"ldap://localhost:389"}, 0},
    {"a path after the port", "ldap://127.0.0.1:{port}/o=Example??sub", nullptr,
     {"ldap://localhost:{port}"}, 0},
    {"one server under two names is monitored twice",
     "ldap://127.0.0.1:{port};ldap://LocalHost:{port}", nullptr,
     {"ldap://localhost:{port}", "ldap://localhost:{port}"}, 0},
    {"other schemes and bad ports",
     "file:///x.ldif;ldap://127.0.0.1:0;ldap://127.0.0.1:65536;ldap://127.0.0.1:3a;ldap://127.0.0.1:",
     nullptr, {}, 4},
    {"empty WYDDIR takes the DNS list", "", "ldap://127.0.0.1:{port}", {"ldap://localhost:{port}"}, 0},
    {"a DNS list longer than 255 bytes", "", kLongDnsList.c_str(), {"ldap://localhost:{port}"}, 0},
    {"no list at all", "", nullptr, {}, 0},
};

TEST(Discovery, MonitorsTheLocalUrlsOfTheList) {
  TempFolder folder;  // outlives the server, whose pid file it holds
  MonitorEntryServer server;
  ASSERT_TRUE(server.Start(folder / "monitor", {{"threads", "1"}})) << server.server().error();
  for (const DiscoveryCase& test : kCases) {
    SCOPED_TRACE(test.what);
    ZebadirSandbox sandbox;
    sandbox.Set("WYDDIR", WithPort(test.wyddir, server.port()));
    if (test.dnsList != nullptr) sandbox.Set("DIRC_DNS_SERVERS", WithPort(test.dnsList, server.port()));
    pid_t agent = sandbox.StartAgent();
    ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
    std::vector<Row> rows = sandbox.Get("DIRSTATUS");
    ASSERT_EQ(rows.size(), test.servers.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string url = WithPort(test.servers[i], server.port());
      EXPECT_EQ(rows[i]["server"], url);
      if (url != "ldap://localhost:389") {
        EXPECT_EQ(rows[i]["state"], "1");
      }
    }
    EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
    EXPECT_EQ(CountOf(sandbox.FrameworkLog(), "rejected: its port is not a number from 1 to 65535"),
              test.rejectedPorts)
        << sandbox.FrameworkLog();
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

}  // namespace
