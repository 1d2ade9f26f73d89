// DIRPERF of a server whose monitor entry the test controls: each row of an
// intervalized request is known from the entry's values at the request's
// samples, through counters that rise, fall and restart, values above 32
// bits, missing attributes, long versions and time texts of every shape;
// a request without an interval reports the deltas since the server's
// connection baseline, one row per server.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/zebadir/zebadir_sandbox.h"

namespace {

using Values = std::map<std::string, std::string>;

// The entry at the agent's start.
const Values kFirstValues = {
    {"threads", "5"},           {"currentconnections", "3"},  {"totalconnections", "100"},
    {"dtablesize", "1024"},     {"readwaiters", "1"},         {"writewaiters", "2"},
    {"opsinitiated", "1000"},   {"opscompleted", "990"},      {"entriessent", "500"},
    {"bytessent", "5000000000"}, {"starttime", "20010314123456Z"}, {"nbackends", "2"},
    {"currenttime", "20010314130000Z"}, {"version", "3.0"},
};

struct Step {
  const char* what;
  // Attributes not named here keep the value an earlier step gave them: opsinitiated stays 7 after
  // the restart step, so the next step expects operinit 0.
  Values change;    // to the entry before the sample
  // Only the columns named here are compared. A time column holds one digit for the centuries
  // since 1900, then two-digit year, month, day, hour, minute and second, and three zeros:
  // 20010314123456Z becomes 1010314123456000, and 28991231235959Z becomes 9991231235959000. The
  // year 2900 would need a tenth century digit, so its column stays empty.
  Row expected;     // columns of the sample's row
};

// The order matters, as each row is the difference from the step before. Connections go from 100
// to 110, giving 10, then fall to 105 with the same start time, which counts as a wrap at
// 2147483647: 2147483647 - 110 + 105 = 2147483642. Bytes falling from 5000001000 to 1 drop by more
// than that limit, so they give 0. A changed start time makes the counters count from zero
// instead, so 3 connections give 3, and the interval opens at the new start time.
const Step kSteps[] = {
    {"the first sample is the baseline's own interval",
     {},
     {{"acthreads", "5"}, {"openconn", "3"}, {"newconn", "0"}, {"maxconn", "1024"},
      {"readwait", "1"}, {"writewait", "2"}, {"operinit", "0"}, {"opercomplt", "0"},
      {"entrysent", "0"}, {"bytesent", "0"}, {"opendbase", "2"}, {"version", "3.0"},
      {"sverinit", "1010314123456000"}, {"intstime", "1010314130000000"},
      {"intetime", "1010314130000000"}}},
    {"counters rise, also above 32 bits",
     {{"totalconnections", "110"}, {"opsinitiated", "1050"}, {"opscompleted", "1045"},
      {"entriessent", "600"}, {"bytessent", "5000001000"}, {"currenttime", "20010314130500Z"},
      {"threads", "7"}},
     {{"acthreads", "7"}, {"newconn", "10"}, {"operinit", "50"}, {"opercomplt", "55"},
      {"entrysent", "100"}, {"bytesent", "1000"}, {"intstime", "1010314130000000"},
      {"intetime", "1010314130500000"}}},
    {"a counter that falls without a restart wraps",
     {{"totalconnections", "105"}, {"currenttime", "20010314131000Z"}},
     {{"newconn", "2147483642"}, {"operinit", "0"}, {"intstime", "1010314130500000"}}},
    {"a fall of more than 2147483647 gives 0",
     {{"bytessent", "1"}, {"currenttime", "20010314131500Z"}},
     {{"bytesent", "0"}, {"newconn", "0"}}},
    {"a restart counts from the server's start",
     {{"starttime", "20010314140000Z"}, {"totalconnections", "3"}, {"opsinitiated", "7"},
      {"opscompleted", "6"}, {"entriessent", "2"}, {"bytessent", "99"},
      {"currenttime", "20010314140100Z"}},
     {{"sverinit", "1010314140000000"}, {"intstime", "1010314140000000"},
      {"intetime", "1010314140100000"}, {"newconn", "3"}, {"operinit", "7"},
      {"opercomplt", "6"}, {"entrysent", "2"}, {"bytesent", "99"}}},
    {"after a restart intervals follow each other again",
     {{"totalconnections", "13"}, {"currenttime", "20010314140600Z"}},
     {{"newconn", "10"}, {"operinit", "0"}, {"intstime", "1010314140100000"},
      {"intetime", "1010314140600000"}}},
    {"missing and non-numeric values give 0",
     {{"threads", ""}, {"nbackends", ""}, {"dtablesize", "many"}, {"readwaiters", "12abc"}},
     {{"acthreads", "0"}, {"opendbase", "0"}, {"maxconn", "0"}, {"readwait", "12"}}},
    {"a long version fills its column",
     {{"version", "Directory Server 5.1 service pack 2"}},
     {{"version", "Directory Server 5.1 ser"}}},
    {"time texts that are not times leave their columns empty",
     {{"currenttime", "2001031414"}},
     {{"intetime", ""}, {"sverinit", "1010314140000000"}}},
    {"years outside 1900 to 2899 leave the column empty",
     {{"currenttime", "29000101000000Z"}},
     {{"intetime", ""}}},
    {"the last year of the range",
     {{"currenttime", "28991231235959Z"}},
     {{"intetime", "9991231235959000"}}},
};

TEST(Dirperf, IntervalRowsFollowTheEntry) {
  ZebadirSandbox sandbox;
  // Declared after the sandbox, and so destroyed before it, because the server is started in a
  // folder of the sandbox.
  MonitorEntryServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "monitor", kFirstValues)) << server.server().error();
  sandbox.Set("WYDDIR", server.Wyddir());
  // The server must already hold kFirstValues here: the agent takes its baseline from them at the
  // start, which is why the first step expects deltas of 0.
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  const std::string id = sandbox.OpenInterval("DIRPERF", 300);
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    if (!step.change.empty()) {
      ASSERT_TRUE(server.Set(step.change));
    }
    // Each step takes exactly one sample, because a sample becomes the start of the next interval;
    // an extra one here would turn the next step's expected differences into 0.
    std::vector<Row> rows = sandbox.Sample(id);
    ASSERT_EQ(rows.size(), 1u);
    for (const auto& [column, value] : step.expected) EXPECT_EQ(rows[0][column], value) << column;
    EXPECT_EQ(rows[0]["server"], server.AgentUrl());
    EXPECT_EQ(rows[0]["originnode"], "LOCALHOST:EB");
  }
  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// Two servers: a request without an interval gives each server's deltas
// since its connection baseline; an intervalized one keeps each server's
// own previous sample, so neither is differenced against the other.
TEST(Dirperf, EachServerHasItsOwnRow) {
  ZebadirSandbox sandbox;
  MonitorEntryServer first, second;
  Values small = kFirstValues, large = kFirstValues;
  // Far from the first server's 100, so a difference taken across the two servers could not come
  // out as the expected 4 or 20.
  large["totalconnections"] = "900000";
  large["starttime"] = "20020101000000Z";
  ASSERT_TRUE(first.Start(sandbox.folder() / "first", small)) << first.server().error();
  ASSERT_TRUE(second.Start(sandbox.folder() / "second", large)) << second.server().error();
  // The order of the URLs is the order of the rows checked below: first in rows[0], second in
  // rows[1].
  sandbox.Set("WYDDIR", first.Wyddir() + ";" + second.Wyddir());
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  const std::string id = sandbox.OpenInterval("DIRPERF", 300);
  // Sampling before the entries change gives the interval request the same starting values as the
  // connection baseline, 100 and 900000. Both kinds of request can then expect the same deltas:
  // 104 - 100 = 4 and 900020 - 900000 = 20.
  ASSERT_EQ(sandbox.Sample(id).size(), 2u);
  ASSERT_TRUE(first.Set({{"totalconnections", "104"}}));
  ASSERT_TRUE(second.Set({{"totalconnections", "900020"}}));

  for (const std::vector<std::string>& request :
       {std::vector<std::string>{"get", "DIRPERF"}, std::vector<std::string>{"rows", id}}) {
    // The interval request still holds the rows from before the change, so it needs a new sample
    // before its rows are read; the plain get needs no such step.
    if (request[0] == "rows") {
      sandbox.Sample(id);
    }
    std::vector<Row> rows = sandbox.Rows(request);
    ASSERT_EQ(rows.size(), 2u) << request[0];
    EXPECT_EQ(rows[0]["server"], first.AgentUrl());
    EXPECT_EQ(rows[0]["newconn"], "4") << request[0];
    EXPECT_EQ(rows[1]["server"], second.AgentUrl());
    EXPECT_EQ(rows[1]["newconn"], "20") << request[0];
    EXPECT_EQ(rows[1]["sverinit"], "1020101000000000");
  }
  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
