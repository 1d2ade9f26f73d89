// A stock slapd with its monitor back end: the agent reads the values of
// the server's monitor subtree, and each counter of an interval is the
// difference between the server's own counters read around the interval's
// end, so a row of raw counters, or of any other figure, fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zebadir/zebadir_sandbox.h"

namespace {

constexpr int kSearches = 5;

// The server's counters behind the DIRPERF counter columns, and the
// connections open as one of them is read.
struct Counters {
  int64_t total = 0;      // connections since the start (newconn)
  int64_t current = 0;    // connections open
  int64_t initiated = 0;  // operations (operinit)
  int64_t completed = 0;  // (opercomplt)
  int64_t entries = 0;    // entries sent (entrysent)
  int64_t bytes = 0;      // bytes sent (bytesent)

  Counters operator-(const Counters& o) const {
    return {total - o.total, current - o.current, initiated - o.initiated, completed - o.completed,
            entries - o.entries, bytes - o.bytes};
  }
  Counters operator*(int64_t n) const {
    return {total * n, current * n, initiated * n, completed * n, entries * n, bytes * n};
  }
  Counters operator/(int64_t n) const {
    return {total / n, current / n, initiated / n, completed / n, entries / n, bytes / n};
  }
  Counters operator+(const Counters& o) const { return *this - o * -1; }
};

// Reads the counters from the server's monitor subtree with ldapsearch, a
// client of its own (a connection, a bind, a search and an unbind), as the
// same read each time.
class MonitorReader {
 public:
  explicit MonitorReader(const std::string& url) : url_(url) {}

  // Reads until a read finds the server quiet: no connection open but the
  // agent's and the reader's, every operation done but the read's own. So
  // each client before it counts in full, and only the read's own part up
  // to its reading counts of it. skipped counts the reads before it.
  bool QuietRead(Counters* quiet, int* skipped) {
    *skipped = -1;
    return WaitUntil(
        [&] {
          ++*skipped;
          return Read(quiet) && quiet->current == 2 && quiet->completed == quiet->initiated - 1;
        },
        std::chrono::seconds(60));
  }

 private:
  bool Read(Counters* counters) {
    const std::string base = "cn=Monitor";
    const std::map<std::string, std::vector<std::pair<std::string, int64_t*>>> values = {
        {"cn=Total,cn=Connections," + base, {{"monitorCounter", &counters->total}}},
        {"cn=Current,cn=Connections," + base, {{"monitorCounter", &counters->current}}},
        {"cn=Operations," + base,
         {{"monitorOpInitiated", &counters->initiated}, {"monitorOpCompleted", &counters->completed}}},
        {"cn=Entries,cn=Statistics," + base, {{"monitorCounter", &counters->entries}}},
        {"cn=Bytes,cn=Statistics," + base, {{"monitorCounter", &counters->bytes}}},
    };
    std::string filter = "(|";
    for (const auto& [dn, attributes] : values) filter += "(entryDN=" + dn + ")";
    filter += ")";
    CommandResult read = RunCommand({"ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", url_, "-b", base,
                                     "-s", "sub", filter, "monitorCounter", "monitorOpInitiated",
                                     "monitorOpCompleted"});
    EXPECT_EQ(read.status, 0) << read.output;
    size_t found = 0;
    std::istringstream lines(read.output);
    std::string dn;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("dn: ", 0) == 0) dn = line.substr(4);
      auto entry = values.find(dn);
      if (entry == values.end()) continue;
      for (const auto& [attribute, value] : entry->second) {
        if (line.rfind(attribute + ": ", 0) == 0) {
          *value = std::stoll(line.substr(attribute.size() + 2));
          ++found;
        }
      }
    }
    EXPECT_EQ(found, 6u) << read.output;
    return read.status == 0 && found == 6;
  }

  std::string url_;
};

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

  // The row of the second sample counts what the server did from the
  // agent's read at the first sample to its read at the second. Quiet reads
  // q1 after the first sample and q3 after the second span as much, shifted
  // at both ends by what one agent's read and one reader's read do around
  // their reading: the same each time. They differ only by the reads that
  // were not quiet before q1 and before q3. Quiet read q2 lets the searches
  // end before the second sample.
  MonitorReader reader(server.url());
  const std::string id = sandbox.OpenInterval("DIRPERF", 300);
  ASSERT_EQ(sandbox.Sample(id).size(), 1u);
  Counters q1, q2, q3;
  int skipped1 = 0, skipped2 = 0, skipped3 = 0;
  ASSERT_TRUE(reader.QuietRead(&q1, &skipped1));
  for (int i = 0; i < kSearches; ++i) {
    CommandResult search = RunCommand({"ldapsearch", "-x", "-LLL", "-H", server.url(), "-b",
                                       "o=Example", "-s", "base", "(objectClass=*)"});
    ASSERT_EQ(search.status, 0) << search.output;
  }
  ASSERT_TRUE(reader.QuietRead(&q2, &skipped2));
  std::vector<Row> rows = sandbox.Sample(id);
  ASSERT_TRUE(reader.QuietRead(&q3, &skipped3));
  Counters expected = q3 - q1;
  if (skipped1 != skipped3) {
    // One read's share, from two quiet reads with only reads between.
    Counters q4;
    int skipped4 = 0;
    ASSERT_TRUE(reader.QuietRead(&q4, &skipped4));
    expected = expected + (q4 - q3) * (skipped1 - skipped3) / (skipped4 + 1);
  }

  ASSERT_EQ(rows.size(), 1u);
  Row& row = rows[0];
  EXPECT_EQ(row["version"].rfind("OpenLDAP: slapd ", 0), 0u) << row["version"];
  EXPECT_GE(std::stoi(row["acthreads"]), 1);
  EXPECT_GE(std::stoi(row["openconn"]), 1);  // the agent's own
  EXPECT_GT(std::stoi(row["maxconn"]), 0);
  EXPECT_GE(std::stoi(row["opendbase"]), 2);  // the example directory and the monitor
  EXPECT_GE(expected.total, kSearches);
  EXPECT_EQ(std::stoll(row["newconn"]), expected.total);
  EXPECT_EQ(std::stoll(row["operinit"]), expected.initiated);
  EXPECT_EQ(std::stoll(row["opercomplt"]), expected.completed);
  EXPECT_EQ(std::stoll(row["entrysent"]), expected.entries);
  // The reads' answers grow by a byte where a counter gains a digit.
  EXPECT_NEAR(std::stoll(row["bytesent"]), expected.bytes, 32);
  EXPECT_EQ(row["sverinit"].size(), 16u) << row["sverinit"];
  EXPECT_EQ(row["intetime"].size(), 16u) << row["intetime"];
  EXPECT_LE(row["sverinit"], row["intstime"]);
  EXPECT_LE(row["intstime"], row["intetime"]);
  EXPECT_EQ(row["server"], "ldap://localhost:" + std::to_string(server.port()));

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
