// A stock slapd with its monitor back end: the agent reads the values of
// the server's monitor subtree, and the operations, connections and entries
// of an interval grow by at least the searches the test made in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zebadir/zebadir_sandbox.h"

namespace {

constexpr int kSearches = 5;

TEST(Monitor, StockServerGivesRealValues) {
  ZebadirSandbox sandbox;
  SlapdServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "slapd",
                           {"--ldif", std::string(ZEB_SOURCE_DIR) + "/examples/directory.ldif",
                            "--monitor"}))
      << server.error();
  sandbox.Set("WYDDIR", "ldap://127.0.0.1:" + std::to_string(server.port()));
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::vector<Row> status = sandbox.Get("DIRSTATUS");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["state"], "1");

  const std::string id = sandbox.OpenInterval("DIRPERF", 300);
  ASSERT_EQ(sandbox.Sample(id).size(), 1u);
  for (int i = 0; i < kSearches; ++i) {
    CommandResult search = RunCommand({"ldapsearch", "-x", "-LLL", "-H", server.url(), "-b",
                                       "o=Example", "-s", "base", "(objectClass=*)"});
    ASSERT_EQ(search.status, 0) << search.output;
  }
  std::vector<Row> rows = sandbox.Sample(id);
  ASSERT_EQ(rows.size(), 1u);
  Row& row = rows[0];
  EXPECT_EQ(row["version"].rfind("OpenLDAP: slapd ", 0), 0u) << row["version"];
  EXPECT_GE(std::stoi(row["acthreads"]), 1);
  EXPECT_GE(std::stoi(row["openconn"]), 1);  // the agent's own
  EXPECT_GT(std::stoi(row["maxconn"]), 0);
  EXPECT_GE(std::stoi(row["opendbase"]), 2);  // the example directory and the monitor
  EXPECT_GE(std::stoi(row["newconn"]), kSearches);
  EXPECT_GE(std::stoi(row["operinit"]), 2 * kSearches);  // a bind and a search each
  EXPECT_GE(std::stoi(row["opercomplt"]), 2 * kSearches);
  EXPECT_GE(std::stoi(row["entrysent"]), kSearches);
  EXPECT_GT(std::stoi(row["bytesent"]), 0);
  EXPECT_EQ(row["sverinit"].size(), 16u) << row["sverinit"];
  EXPECT_EQ(row["intetime"].size(), 16u) << row["intetime"];
  EXPECT_LE(row["sverinit"], row["intstime"]);
  EXPECT_LE(row["intstime"], row["intetime"]);
  EXPECT_EQ(row["server"], "ldap://localhost:" + std::to_string(server.port()));

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
