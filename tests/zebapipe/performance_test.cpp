// Performance statistics and alerts of a running zebapipe as jolctl shows
// them: stand-in platform processes of a business element and a client send
// a known script of requests, responses, a notification, datagrams and
// alerts, and the MSGSIZE, APMSGSZ, MSGRATE, SVCTIME, TFCCNTS and ALERTS rows
// hold the values that follow from the script; an intervalized request
// shows only what arrived since its previous sample.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/zebapipe/zebapipe_sandbox.h"
#include "tools/platform_pattern.h"

namespace {

class PerformanceSandbox : public ZebapipeSandbox {
 public:
  std::vector<Row> Get(const std::vector<std::string>& request) {
    std::string output;
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), request.begin(), request.end());
    EXPECT_EQ(Jolctl(args, &output), 0) << output;
    return ParseRows(output);
  }

  // The row of table for the element and key (busservc/busflow); empty
  // when there is none.
  Row KeyRow(const std::string& table, const std::string& element, const std::string& key) {
    for (const Row& row : Get({table}))
      if (row.at("buselmt") == element && row.at("busservc") + "/" + row.at("busflow") == key)
        return row;
    return {};
  }

  std::vector<std::string> Keys(const std::string& table, const std::string& element) {
    std::vector<std::string> keys;
    for (const Row& row : Get({table}))
      if (row.at("buselmt") == element) keys.push_back(row.at("busservc") + "/" + row.at("busflow"));
    return keys;
  }

  std::string Answer(const std::vector<std::string>& request) {
    std::string output;
    EXPECT_EQ(Jolctl(request, &output), 0) << output;
    return output.substr(0, output.find('\n'));
  }
};

// Milliseconds since 1970 of a 16-character timestamp text.
int64_t TimestampMs(const std::string& text) {
  if (text.size() != 16) return -1;
  tm t{};
  t.tm_year = std::stoi(text.substr(0, 3));
  t.tm_mon = std::stoi(text.substr(3, 2)) - 1;
  t.tm_mday = std::stoi(text.substr(5, 2));
  t.tm_hour = std::stoi(text.substr(7, 2));
  t.tm_min = std::stoi(text.substr(9, 2));
  t.tm_sec = std::stoi(text.substr(11, 2));
  return int64_t{timegm(&t)} * 1000 + std::stoi(text.substr(13, 3));
}

// Hundredths of messages per second over the row's interval.
std::string Rate(uint64_t count, const Row& row, const char* start, const char* end) {
  const int64_t ms = TimestampMs(row.at(end)) - TimestampMs(row.at(start));
  return std::to_string(ms <= 0 ? 0 : count * 100000 / static_cast<uint64_t>(ms));
}

// The hexadecimal digits of count bytes of the stand-in's record filling.
std::string PatternHex(size_t from, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = from; i < from + count; ++i) {
    hex += kDigits[PatternByte(i) >> 4];
    hex += kDigits[PatternByte(i) & 0xF];
  }
  return hex;
}

void Send(PlatformProcess* process, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    EXPECT_EQ(process->Call(line), line.substr(0, line.find(' ')) + " 1") << line;
}

TEST(Performance, JolctlShowsTheStatisticsAndAlertsOfAScript) {
  PerformanceSandbox sandbox;
  ASSERT_GT(sandbox.StartServingAgent(), 0) << sandbox.FrameworkLog();

  PlatformProcess* server = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->Call("initdtl perftype 0x80"), "initdtl");
  ASSERT_EQ(server->Call("initialize"), "initialize 1");
  PlatformProcess* client = sandbox.StartPlatform("client", "ORDERCLIENT");
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->Call("initdtl perftype 0x40"), "initdtl");
  ASSERT_EQ(client->Call("initialize"), "initialize 1");
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return sandbox.Get({"INSTANCES"}).size() == 2; }));

  const std::string quote = " bs=Quote bf=QuoteFlow";
  Send(server, {
      "perfevent theme=1 time=5000.000 flags=1 size=100 appl=80" + quote,
      "perfevent theme=2 time=5000.250 flags=1 size=200 appl=150" + quote,
      "perfevent theme=1 time=5001.500 flags=2 size=300 appl=250" + quote,  // 1.5 s
      "perfevent theme=2 time=5002.500 flags=6 size=50 appl=40" + quote,    // 2.25 s
      "perfevent kind=5 size=60 appl=30 bs=Order",                          // transmitted
      "perfevent kind=4 size=70 appl=35 bs=Order",                          // received
      "alert 2 0 hello",
      "alertformat 4 3 30",
      "alertformat 2 1 0 other text",
  });
  Send(client, {"perfevent theme=9 time=100.000 flags=1 size=10 appl=5",
                "perfevent theme=9 time=100.995 flags=2 size=20 appl=15"});
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
    return sandbox.KeyRow("TFCCNTS", "QUOTES", "Total/Total")["dtcount"] == "1" &&
           sandbox.Get({"ALERTS"}).size() == 4 &&
           sandbox.KeyRow("TFCCNTS", "ORDERCLIENT", "Total/Total")["rspcount"] == "1";
  })) << [&] {
    std::string tfccnts, alerts;
    sandbox.Jolctl({"get", "TFCCNTS"}, &tfccnts);
    sandbox.Jolctl({"get", "ALERTS"}, &alerts);
    return tfccnts + alerts;
  }();

  // Per service and flow, the flow of a record without one is its service.
  EXPECT_EQ(sandbox.Keys("TFCCNTS", "QUOTES"),
            (std::vector<std::string>{"Total/Total", "Quote/Total", "Order/Total"}));
  std::vector<Row> flowRows = sandbox.Get({"TFCCNTS", "-f", "BUSFLOW", "==", "QuoteFlow"});
  ASSERT_EQ(flowRows.size(), 1u);
  EXPECT_EQ(flowRows[0]["busservc"], "Quote");
  EXPECT_EQ(flowRows[0]["reqcount"], "2");

  Row counts = sandbox.KeyRow("TFCCNTS", "QUOTES", "Total/Total");
  EXPECT_EQ(counts["reqcount"], "2");
  EXPECT_EQ(counts["rspcount"], "1");
  EXPECT_EQ(counts["notcount"], "1");
  EXPECT_EQ(counts["drcount"], "1");
  EXPECT_EQ(counts["hreqcount"], "0");
  EXPECT_EQ(counts["node"], "EXAMPLENODE");
  EXPECT_EQ(counts["inittime"], "");

  // Sizes x 100: requests 100 and 200, a response of 300, a notification of
  // 50, datagrams of 60 out and 70 in. An element's rows merge its
  // processes' statistics, whose last sizes they do not carry.
  Row sizes = sandbox.KeyRow("MSGSIZE", "QUOTES", "Total/Total");
  EXPECT_EQ(sizes["avgreqmsiz"], "15000");
  EXPECT_EQ(sizes["minreqmsiz"], "10000");
  EXPECT_EQ(sizes["maxreqmsiz"], "20000");
  EXPECT_EQ(sizes["avgrspmsiz"], "30000");
  EXPECT_EQ(sizes["avgnotmsiz"], "5000");
  EXPECT_EQ(sizes["avgdtmsgsz"], "6000");
  EXPECT_EQ(sizes["maxdrmsgsz"], "7000");
  EXPECT_EQ(sizes["totreqmsiz"], "0");
  EXPECT_EQ(sizes["havgreqmsz"], "0");
  Row appl = sandbox.KeyRow("APMSGSZ", "QUOTES", "Quote/Total");
  EXPECT_EQ(appl["avgaprqmsz"], "11500");
  EXPECT_EQ(appl["minaprqmsz"], "8000");
  EXPECT_EQ(appl["avgaprsmsz"], "25000");
  EXPECT_EQ(appl["avgapnomsz"], "4000");
  EXPECT_EQ(appl["avgapdtmsz"], "0");

  Row times = sandbox.KeyRow("SVCTIME", "QUOTES", "Total/Total");
  EXPECT_EQ(times["avgsvctime"], "150");
  EXPECT_EQ(times["maxsvctime"], "150");
  EXPECT_EQ(times["avgnostime"], "225");
  EXPECT_EQ(times["minnostime"], "225");
  EXPECT_EQ(times["servcetime"], "0");

  Row rates = sandbox.KeyRow("MSGRATE", "QUOTES", "Total/Total");
  EXPECT_EQ(rates["msgrate"], Rate(6, rates, "intstime", "intetime"));
  EXPECT_EQ(rates["initrate"], Rate(2, rates, "intstime", "intetime"));
  EXPECT_EQ(rates["abortrate"], Rate(1, rates, "intstime", "intetime"));
  EXPECT_EQ(rates["hmsgrate"], "0");

  // The client's rows come from its process, last values included.
  Row clientTimes = sandbox.KeyRow("SVCTIME", "ORDERCLIENT", "Total/Total");
  EXPECT_EQ(clientTimes["servcetime"], "100");  // 0.995 s
  EXPECT_EQ(clientTimes["node"], "EXAMPLENODE");
  EXPECT_EQ(clientTimes["inittime"].size(), 16u);
  Row clientSizes = sandbox.KeyRow("MSGSIZE", "ORDERCLIENT", "Total/Total");
  EXPECT_EQ(clientSizes["totrspmsiz"], "20");
  EXPECT_EQ(clientSizes["totreqmsiz"], "10");

  // Alerts, newest first; the hexadecimal one takes two rows.
  std::vector<Row> alerts = sandbox.Get({"ALERTS"});
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[0]["entrysev"], "0");
  EXPECT_EQ(alerts[0]["message"], "other text");
  EXPECT_EQ(alerts[1]["entrysev"], "4");
  EXPECT_EQ(alerts[1]["dump"], PatternHex(0, 24));
  EXPECT_EQ(alerts[1]["cont"], "1");
  EXPECT_EQ(alerts[2]["dump"], PatternHex(24, 6));
  EXPECT_EQ(alerts[2]["cont"], "0");
  EXPECT_EQ(alerts[3]["message"], "hello");
  EXPECT_EQ(alerts[3]["entrysev"], "3");
  EXPECT_EQ(alerts[3]["name"], "QUOTES");
  // The process's highest kept severity: 3.
  for (const Row& row : sandbox.Get({"INSTANCES"}))
    if (row.at("name") == "QUOTES") {
      EXPECT_EQ(row.at("alertlevel"), "5");
    }

  // An intervalized request: each sample's current columns hold what came
  // after the previous one; the history grows.
  const std::string id = sandbox.Answer({"open", "TFCCNTS", "-i", "30"});
  ASSERT_FALSE(id.empty());
  Send(server, {"perfevent theme=3 time=5003.000 flags=1 size=10" + quote});
  ASSERT_TRUE(ZebapipeSandbox::WaitFor(
      [&] { return sandbox.KeyRow("TFCCNTS", "QUOTES", "Total/Total")["reqcount"] == "3"; }));
  sandbox.Answer({"sample", id});
  Send(server, {"perfevent theme=4 time=5004.000 flags=1 size=10" + quote,
                "perfevent theme=5 time=5005.000 flags=1 size=10" + quote});
  ASSERT_TRUE(ZebapipeSandbox::WaitFor(
      [&] { return sandbox.KeyRow("TFCCNTS", "QUOTES", "Total/Total")["reqcount"] == "5"; }));
  sandbox.Answer({"sample", id});
  std::string output;
  ASSERT_EQ(sandbox.Jolctl({"rows", id}, &output), 0);
  Row second;
  for (const Row& row : ParseRows(output))
    if (row.at("buselmt") == "QUOTES" && row.at("busservc") == "Total") second = row;
  EXPECT_EQ(second["reqcount"], "2");
  EXPECT_EQ(second["hreqcount"], "5");
  sandbox.Answer({"close", id});

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
}

// The load commands of the stand-in platform process that the benchmarks
// drive the agent with: perfload sends its rate for its time, perfs with a
// first theme as fast as it goes; both send requests and responses in turn,
// which the agent counts.
TEST(Performance, TheLoadCommandsSendRequestsAndResponsesInTurn) {
  PerformanceSandbox sandbox;
  // No roll-over of the current interval while the test counts.
  sandbox.Set("JOL_TIME_SCALE", "1");
  ASSERT_GT(sandbox.StartServingAgent(), 0) << sandbox.FrameworkLog();
  PlatformProcess* server = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->Call("initdtl perftype 0x40"), "initdtl");
  ASSERT_EQ(server->Call("initialize"), "initialize 1");
  const std::string reply = server->Call("perfload 2000 50 7");
  EXPECT_EQ(reply.substr(0, reply.find(" cpu=")), "perfload 1 sent=100");
  EXPECT_EQ(server->Call("perfs 30 1 1000"), "perfs 1");
  // Records the queue had no room for wait in the process's local cache
  // until its next call: the periodic check that an idle process makes.
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
    server->Call("checkterm");
    Row counts = sandbox.KeyRow("TFCCNTS", "QUOTES", "Total/Total");
    return counts["reqcount"] == "65" && counts["rspcount"] == "65";
  })) << [&] {
    std::string tfccnts;
    sandbox.Jolctl({"get", "TFCCNTS"}, &tfccnts);
    return tfccnts;
  }();
}

}  // namespace
