// In-flight and end-to-end message paths through a running zebapipe, as
// jolctl shows them. A client and two servers report a request path; the
// servers' records carry the agent's own address list and name the client by
// its name and start time. INFLIGHT shows the path hop by hop, also when the
// servers' events travel as XML documents ("http bypass"); an intervalized
// request of a situation shows a complete message once and deletes it; the client's
// end-to-end record of the same path gives ETECOMPD and ETECOMPS rows; trace
// commands reach the client's exit. The expected rows follow from the events
// the test reports.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wyd/wyd_types.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

constexpr char kClient[] = "ORDERCLIENT";
constexpr char kUser[] = "bob";
constexpr char kService[] = "OrderEntry";
constexpr char kTargets[] = "QuoteComp,BillComp";

// The processes that report the path, and what the end-to-end record says
// of each: its node and platform code.
enum Reporter { kClientProcess, kQuotes, kBilling };
const char* const kElementOf[] = {kClient, "QUOTES", "BILLING"};
const char* const kEteNodeOf[] = {"EXAMPLENODE", "EXAMPLENODE", "REMOTENODE"};
const char* const kEteEnvironmentOf[] = {"0x2040000", "0x2010000", "0x1010000"};

// One event of the path.
struct PathEvent {
  Reporter reporter;
  uint32_t type;
  int hop;
  uint32_t index;
  int ms;  // after the message's start
  const char* component;
  uint32_t length;
  const char* queue;
  const char* busservice;
  const char* operation;
  const char* message;
  const char* shows;  // the label of the hop that shows it once it is taken
};

// The client's request goes to QUOTES, which passes it to BILLING, whose
// reply reaches the client.
const PathEvent kPath[] = {
    {kClientProcess, 2, 0, 0, 0, "$$Client", 100, "", "", "", "", "OrderEntry.ORDERCLIENT (bob) [Put Request]"},
    {kQuotes, 5, 1, 0, 250, "QuoteComp", 110, "", "", "", "", "QuoteComp.QUOTES [Get Request, Pending Put]"},
    {kQuotes, 2, 1, 1, 400, "QuoteComp", 120, "QL@QM1@NET1@MQSeries", "GetQuote", "Quote", "QuoteRequest",
     "QuoteComp.QUOTES [Get Request, Put Response]"},
    {kBilling, 5, 2, 0, 600, "BillComp", 130, "", "", "", "", "BillComp.BILLING [Get Request, Pending Put]"},
    {kBilling, 3, 2, 1, 1100, "BillComp", 140, "BL@QM2@NET2@msmq", "", "Bill", "BillReply",
     "BillComp.BILLING [Get Request, Put Response]"},
    {kClientProcess, 6, 3, 0, 1500, "$$Client", 150, "", "", "", "", "OrderEntry.ORDERCLIENT (bob) [Get Response]"},
};
constexpr int kEvents = static_cast<int>(std::size(kPath));

// One row of the path: the events that open and close its hop (-1: none),
// its row kind on the newest message and the label of its operation.
struct ExpectedHop {
  int open;
  int close;
  int rowtype;
  const char* label;
};
const ExpectedHop kHops[] = {
    {-1, 0, 11, "[Put Request]"},
    {1, 2, 12, "[Get Request, Put Response]"},
    {3, 4, 12, "[Get Request, Put Response]"},
    {5, -1, 13, "[Get Response]"},
};

WYDTIMESTAMP Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000000)};
}

WYDTIMESTAMP After(WYDTIMESTAMP t, int64_t ms) {
  int64_t total = int64_t{t.seconds} * 1000 + t.milliseconds + ms;
  return {static_cast<uint32_t>(total / 1000), static_cast<uint32_t>(total % 1000)};
}

int64_t MsBetween(WYDTIMESTAMP from, WYDTIMESTAMP to) {
  return (int64_t{to.seconds} - from.seconds) * 1000 + (int64_t{to.milliseconds} - from.milliseconds);
}

std::string TimeWord(WYDTIMESTAMP t) {
  char text[32];
  snprintf(text, sizeof text, "%u.%03u", t.seconds, t.milliseconds);
  return text;
}

// A timestamp column: years since 1900, month, day, hour, minute, second
// and milliseconds of the UTC time.
std::string Stamp(WYDTIMESTAMP t) {
  time_t seconds = t.seconds;
  tm utc;
  gmtime_r(&seconds, &utc);
  char text[32];
  snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03u", utc.tm_year, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec, t.milliseconds);
  return text;
}

std::string Hundredths(int64_t ms) { return std::to_string(ms / 10 + (ms % 10 >= 5 ? 1 : 0)); }

// The transport code and network parts of a queue name low@high@subnet@kind.
struct Network {
  std::string transport, high, low, subnet;
};
Network NetworkOf(const std::string& queue) {
  if (queue.empty()) return {"99", "NA", "NA", "NA"};
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t at = queue.find('@', from);
    parts.push_back(queue.substr(from, at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  std::string kind = parts[3];
  return {kind == "MQSeries" ? "1" : kind == "msmq" ? "2" : "99", parts[1], parts[0], parts[2]};
}

// One message of the path as the test reported it.
struct Message {
  int number;
  WYDTIMESTAMP start;
  std::string theme;  // hexadecimal, as reported

  // The tag of an in-flight event: its hop; an end-to-end record's events
  // all have index 0, so each has a hop of its own, its place on the path.
  std::string Tag(const PathEvent& e) const { return std::to_string(number) + "." + std::to_string(e.hop); }
  std::string EteTag(const PathEvent& e) const { return std::to_string(number) + "." + std::to_string(&e - kPath); }
  std::string ThemeColumn() const { return theme + std::string(48 - theme.size(), '0'); }
  WYDTIMESTAMP TimeOf(const PathEvent& e) const { return After(start, e.ms); }
};

// What the path's walk gives each row: the times in milliseconds.
struct ModelRow {
  const ExpectedHop* hop;
  const PathEvent* open;
  const PathEvent* close;
  bool client = false;
  std::string service{};
  int64_t appl = 0, accumulated = 0, elapsed = 0, transit = 0;
};

// The rows of the path: the elapsed time of a hop runs from the start to
// the receipt of its closing event (its opening one when it has none);
// lastReceipt, when not negative, is the receipt time of every event.
std::vector<ModelRow> Walk(int64_t lastReceipt) {
  std::vector<ModelRow> rows;
  int64_t previous = 0;
  int64_t accumulated = 0;
  for (const ExpectedHop& hop : kHops) {
    ModelRow row{&hop, hop.open >= 0 ? &kPath[hop.open] : nullptr, hop.close >= 0 ? &kPath[hop.close] : nullptr};
    const PathEvent* named = row.close != nullptr ? row.close : row.open;
    row.client = named->reporter == kClientProcess;
    row.service = named->busservice[0] != '\0' ? named->busservice : kService;
    row.appl = row.open != nullptr && row.close != nullptr ? row.close->ms - row.open->ms : 0;
    accumulated += row.appl;
    row.accumulated = accumulated;
    int64_t receipt = lastReceipt >= 0 ? lastReceipt : named->ms;
    row.elapsed = hop.rowtype % 10 == 1 ? 0 : receipt;
    int64_t x = row.open != nullptr ? (lastReceipt >= 0 ? lastReceipt : row.open->ms) - previous : INT64_MAX;
    int64_t y = row.close != nullptr ? row.elapsed - row.appl - previous : INT64_MAX;
    row.transit = std::min(x, y);
    previous = row.elapsed;
    rows.push_back(row);
  }
  return rows;
}

// The facts of the client process that its rows show.
struct ClientFacts {
  std::string originnode;
  WYDTIMESTAMP start;
};

// Location columns of a node of the example directory.
struct Location {
  std::string location, nickname, zoomin;
};
Location LocationOf(const std::string& node) {
  return node == "REMOTENODE" ? Location{"50/8", "Germany", "EU:DE"} : Location{"51/-1", "United Kingdom", "EU:UK"};
}

// The columns INFLIGHT and ETECOMPD share.
Row HopColumns(const Message& m, const ModelRow& r, const ClientFacts& client, const std::string& node) {
  const std::string n = std::to_string(m.number);
  const PathEvent* first = r.open != nullptr ? r.open : r.close;
  const std::string element = kElementOf[first->reporter];
  Location where = LocationOf(node);
  Row row;
  row["originnode"] = client.originnode;
  row["node"] = node;
  row["init"] = Stamp(client.start);
  row["themeid"] = m.ThemeColumn();
  row["username"] = kUser;
  row["clname"] = kClient;
  row["buscomp"] = r.client ? "NA" : first->component;
  row["buselmt"] = r.client ? "NA" : element;
  row["bussvce"] = r.service;
  row["buscmpelmt"] = n + " " + (r.client ? r.service + "." + kClient + " (" + kUser + ")"
                                          : std::string(first->component) + "." + element) +
                      " " + r.hop->label;
  row["msgrcvdttm"] = r.open != nullptr ? Stamp(m.TimeOf(*r.open)) : "";
  row["msgsnddttm"] = r.close != nullptr ? Stamp(m.TimeOf(*r.close)) : "";
  row["byterecvd"] = std::to_string(r.open != nullptr ? r.open->length : 0);
  row["bytesent"] = std::to_string(r.close != nullptr ? r.close->length : 0);
  row["location"] = where.location;
  row["nickname"] = where.nickname;
  row["level"] = "1";
  row["id_zoomout"] = "NA";
  row["id_zoomin"] = where.zoomin;
  row["rsptype"] = "0";  // neither a notification nor a closed theme
  row["msgformat"] = "F" + std::to_string(first - kPath);
  row["branch"] = n;
  row["busflow"] = r.service;
  row["bussvcei"] = n + " " + r.service;
  row["operid"] = r.close != nullptr ? r.close->operation : "";
  return row;
}

std::vector<Row> ExpectedInflight(const Message& m, const ClientFacts& client, bool newest) {
  std::vector<Row> rows;
  for (const ModelRow& r : Walk(-1)) {
    Row row = HopColumns(m, r, client, "EXAMPLENODE");
    row["subsystem"] = "Unix Sun";
    row["appltime"] = Hundredths(r.appl);
    row["elapsed"] = Hundredths(r.elapsed);
    row["trantime"] = Hundredths(r.transit);
    row["rowtype"] = std::to_string(newest ? r.hop->rowtype : r.hop->rowtype - 10);
    std::string queue = r.close != nullptr ? r.close->queue : "";
    Network network = NetworkOf(queue);
    row["transport"] = network.transport;
    row["nethigh"] = network.high;
    row["netlow"] = network.low;
    row["subnet"] = network.subnet;
    row["msgname"] = r.close != nullptr ? r.close->message : "";
    rows.push_back(row);
  }
  return rows;
}

// The end-to-end record gives every event the receipt time of its last.
std::vector<Row> ExpectedEteDetail(const Message& m, const ClientFacts& client) {
  std::vector<Row> rows;
  for (const ModelRow& r : Walk(kPath[kEvents - 1].ms)) {
    const PathEvent* first = r.open != nullptr ? r.open : r.close;
    Row row = HopColumns(m, r, client, kEteNodeOf[first->reporter]);
    const std::string environment = kEteEnvironmentOf[r.client ? kClientProcess : first->reporter];
    row["subsystem"] = environment == "0x2040000" ? "Unix Sun" : environment == "0x2010000" ? "Unix AIX" : "Windows NT";
    bool returned = r.client && r.hop->rowtype == 13;
    int64_t appl = returned ? r.elapsed : r.appl;
    row["appltime"] = Hundredths(appl);
    row["accsvctime"] = Hundredths(r.accumulated);
    row["transport"] = returned ? Hundredths(appl - r.accumulated) : "0";
    row["rowtype"] = std::to_string(r.hop->rowtype - 7);  // the newest message
    rows.push_back(row);
  }
  return rows;
}

Row ExpectedEteSummary(const Message& m, const ClientFacts& client) {
  const ModelRow r = Walk(kPath[kEvents - 1].ms).back();
  Row row;
  row["originnode"] = client.originnode;
  row["clname"] = kClient;
  row["init"] = Stamp(client.start);
  row["clnode"] = kEteNodeOf[kClientProcess];
  row["username"] = kUser;
  row["msgsdttm"] = Stamp(m.start);
  row["msgedttm"] = Stamp(m.TimeOf(*r.open));
  row["resptime"] = Hundredths(r.elapsed);
  row["appltime"] = Hundredths(r.accumulated);
  row["netwtime"] = Hundredths(r.elapsed - r.accumulated);
  row["themeid"] = m.ThemeColumn();
  row["busservc"] = r.service;
  row["rsptype"] = "0";
  row["branch"] = std::to_string(m.number);
  row["busflow"] = r.service;
  return row;
}

// The line that reports event e of message m.
std::string InflightLine(const Message& m, int e, const ClientFacts& client) {
  const PathEvent& event = kPath[e];
  std::string line = "inflight " + std::to_string(event.type) + " theme " + m.theme + " tag " + m.Tag(event) +
                     " index " + std::to_string(event.index) + " time " + TimeWord(m.TimeOf(event)) +
                     " component " + event.component + " service " + kService + " length " +
                     std::to_string(event.length) + " formatname F" + std::to_string(e) + " client " + kClient +
                     " start " + TimeWord(client.start);
  for (auto [name, value] : {std::pair{"queue", event.queue}, {"busservice", event.busservice},
                             {"operation", event.operation}, {"message", event.message}})
    if (value[0] != '\0') line += std::string(" ") + name + " " + value;
  if (e == 0) line += std::string(" targets ") + kTargets;
  return line;
}

// The end-to-end record of the path of message m.
std::string EteLine(const Message& m) {
  std::string line = "ete " + std::to_string(kEvents) + " theme " + m.theme + " service " + kService;
  for (int e = 0; e < kEvents; ++e) {
    const PathEvent& event = kPath[e];
    line += " event " + std::to_string(e) + " type " + std::to_string(event.type) + " time " +
            TimeWord(m.TimeOf(event)) + " length " + std::to_string(event.length) + " node " +
            kEteNodeOf[event.reporter] + " component " + event.component + " element " +
            kElementOf[event.reporter] + " formatname F" + std::to_string(e) + " environment " +
            kEteEnvironmentOf[event.reporter] + " tag " + m.EteTag(event);
    if (event.busservice[0] != '\0') line += std::string(" busservice ") + event.busservice;
    if (event.operation[0] != '\0') line += std::string(" operation ") + event.operation;
  }
  return line;
}

// Columns whose values differ from expected, with both values.
std::string Differences(const Row& actual, const Row& expected, const std::vector<std::string>& skipped = {}) {
  std::string differences;
  for (const auto& [column, value] : expected) {
    if (std::find(skipped.begin(), skipped.end(), column) != skipped.end()) continue;
    auto found = actual.find(column);
    std::string shown = found == actual.end() ? "<missing>" : found->second;
    if (shown != value) differences += column + ": '" + shown + "' expected '" + value + "'\n";
  }
  if (actual.size() != expected.size()) differences += "column count " + std::to_string(actual.size()) + "\n";
  return differences;
}

class InflightSandbox : public ZebapipeSandbox {
 public:
  std::vector<Row> Jolrows(const std::vector<std::string>& request) {
    std::string output;
    EXPECT_EQ(Jolctl(request, &output), 0) << output;
    return ParseRows(output);
  }

  // The rows of table for message number.
  std::vector<Row> RowsOf(const std::string& table, int number) {
    std::vector<Row> found;
    for (const Row& row : Jolrows({"get", table}))
      if (row.at("branch") == std::to_string(number)) found.push_back(row);
    return found;
  }

  // A connected process of the object; its start time in start.
  PlatformProcess* Connect(const std::string& type, const std::string& name, WYDTIMESTAMP* start = nullptr) {
    PlatformProcess* platform = StartPlatform(type, name);
    if (platform == nullptr) return nullptr;
    EXPECT_EQ(platform->Call("initdtl environment 0x2040000"), "initdtl");
    EXPECT_EQ(platform->Call(std::string("initdtl user ") + kUser), "initdtl");
    const std::string reply = platform->Call("initialize start");
    EXPECT_EQ(reply.rfind("initialize 1 start=", 0), 0u) << reply;
    if (start != nullptr) {
      const std::string word = ReplyValue(reply, "start");
      const size_t point = word.find('.');
      *start = {static_cast<uint32_t>(std::stoul(word.substr(0, point))),
                static_cast<uint32_t>(std::stoul(word.substr(point + 1)))};
    }
    // The status gives the platform the return address of its records.
    EXPECT_NE(platform->Call("status").find(" catcher=http://127.0.0.1:"), std::string::npos);
    return platform;
  }
};

// The three processes of the path, on a serving agent.
struct PathFixture {
  InflightSandbox sandbox;
  pid_t agent = -1;
  PlatformProcess* processes[3] = {};
  ClientFacts client;

  explicit PathFixture(const std::string& diagnostic = "") {
    if (!diagnostic.empty()) sandbox.Set("ZEBAPUT", diagnostic);
    agent = sandbox.StartServingAgent();
    processes[kClientProcess] = sandbox.Connect("client", kClient, &client.start);
    processes[kQuotes] = sandbox.Connect("business", "QUOTES");
    processes[kBilling] = sandbox.Connect("business", "BILLING");
    for (const Row& row : sandbox.Jolrows({"get", "INSTANCES"}))
      if (row.at("name") == kClient) client.originnode = row.at("originnode");
  }

  bool Ready() const { return agent > 0 && processes[0] && processes[1] && processes[2] && !client.originnode.empty(); }

  // Reports the events of message m one at a time, each once INFLIGHT
  // shows the one before; the wall times before each report and after it
  // showed.
  void Report(const Message& m, std::vector<WYDTIMESTAMP>* sent = nullptr,
              std::vector<WYDTIMESTAMP>* seen = nullptr) {
    for (int e = 0; e < kEvents; ++e) {
      SCOPED_TRACE(e);
      if (sent != nullptr) sent->push_back(Now());
      ASSERT_EQ(processes[kPath[e].reporter]->Call(InflightLine(m, e, client)), "inflight 1");
      const std::string label = std::to_string(m.number) + " " + kPath[e].shows;
      ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
        for (const Row& row : sandbox.RowsOf("INFLIGHT", m.number))
          if (row.at("buscmpelmt") == label) return true;
        return false;
      })) << label;
      if (seen != nullptr) seen->push_back(Now());
    }
  }

  // Ends the processes and the agent.
  void Shutdown() {
    for (PlatformProcess* process : processes) {
      EXPECT_EQ(process->Call("terminate"), "terminate 1");
      process->CloseInput();
      EXPECT_EQ(process->Wait(), 0);
    }
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  }
};

void ExpectRows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(Differences(actual[i], expected[i]), "") << "row " << i;
}

TEST(ZebapipeInflight, APathOfThreeProcessesInInflightIntervalizedAndEndToEnd) {
  PathFixture path;
  ASSERT_TRUE(path.Ready()) << path.sandbox.FrameworkLog();
  // Events are stamped as of a little while ago.
  const WYDTIMESTAMP base = {Now().seconds - 100, 0};

  const Message first = {1, base, "C0FFEE01"};
  path.Report(first);
  ExpectRows(path.sandbox.RowsOf("INFLIGHT", 1), ExpectedInflight(first, path.client, true));

  // A situation's request keeps its own list from its first sample on:
  // the next message shows there once, complete, and is gone at the
  // sample after; the process's own list keeps both.
  std::string opened;
  ASSERT_EQ(path.sandbox.Jolctl({"open", "INFLIGHT", "-n", "PATHWATCH", "-i", "60"}, &opened), 0) << opened;
  const std::string id = opened.substr(0, opened.find('\n'));
  std::string sampled;
  ASSERT_EQ(path.sandbox.Jolctl({"sample", id}, &sampled), 0) << sampled;
  EXPECT_EQ(sampled, "rows=0 sample=1\n");
  const Message second = {2, After(base, 10000), "C0FFEE02"};
  path.Report(second);
  ASSERT_EQ(path.sandbox.Jolctl({"sample", id}, &sampled), 0) << sampled;
  ExpectRows(path.sandbox.Jolrows({"rows", id}), ExpectedInflight(second, path.client, true));
  ASSERT_EQ(path.sandbox.Jolctl({"sample", id}, &sampled), 0) << sampled;
  EXPECT_TRUE(path.sandbox.Jolrows({"rows", id}).empty());
  EXPECT_EQ(path.sandbox.Jolctl({"close", id}), 0);
  std::vector<Row> expected = ExpectedInflight(second, path.client, true);
  for (Row& row : ExpectedInflight(first, path.client, false)) expected.push_back(row);
  ExpectRows(path.sandbox.Jolrows({"get", "INFLIGHT"}), expected);

  // The client's end-to-end record of the same path.
  const Message third = {3, After(base, 20000), "C0FFEE03"};
  ASSERT_EQ(path.processes[kClientProcess]->Call(EteLine(third)), "ete 1");
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return !path.sandbox.RowsOf("ETECOMPS", 3).empty(); }));
  std::vector<Row> summary = path.sandbox.RowsOf("ETECOMPS", 3);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(Differences(summary[0], ExpectedEteSummary(third, path.client)), "");
  ExpectRows(path.sandbox.RowsOf("ETECOMPD", 3), ExpectedEteDetail(third, path.client));

  // Trace commands reach the client's exit: each asks for two messages,
  // which the exit's status checks count down.
  PlatformProcess* client = path.processes[kClientProcess];
  struct Trace {
    const char* option;
    const char* flag;  // in the status reply
    const char* on;
  };
  for (const Trace& trace : {Trace{"-i", "inflight", "10"}, Trace{"-e", "etestyle", "2"}}) {
    SCOPED_TRACE(trace.option);
    EXPECT_EQ(ReplyValue(client->Call("status"), trace.flag), "0");
    EXPECT_EQ(path.sandbox.Forward({"-trace", trace.option, "-m", "2", "-n", kClient}), 0);
    EXPECT_EQ(ReplyValue(client->Call("status"), trace.flag), trace.on);
    EXPECT_EQ(ReplyValue(client->Call("status"), trace.flag), "0");
  }

  path.Shutdown();
  EXPECT_EQ(path.sandbox.Leftovers(), "");
}

// Under "http bypass" the servers' events reach the client through the XML
// document: the rows are those of the direct path, except that the
// contexts read from the documents carry their time of receipt, which the
// servers' hops show as their elapsed time.
TEST(ZebapipeInflight, UnderHttpBypassTheServersEventsComeBackThroughTheDocument) {
  PathFixture path("http bypass");
  ASSERT_TRUE(path.Ready()) << path.sandbox.FrameworkLog();
  const Message message = {1, {Now().seconds - 100, 0}, "C0FFEE01"};
  std::vector<WYDTIMESTAMP> sent, seen;
  path.Report(message, &sent, &seen);
  std::vector<Row> rows = path.sandbox.RowsOf("INFLIGHT", 1);
  std::vector<Row> expected = ExpectedInflight(message, path.client, true);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const ExpectedHop& hop = kHops[i];
    bool serverHop = hop.close >= 0 && kPath[hop.close].reporter != kClientProcess;
    std::vector<std::string> skipped = {"trantime"};
    if (serverHop) skipped.push_back("elapsed");
    EXPECT_EQ(Differences(rows[i], expected[i], skipped), "");
    if (serverHop) {
      int64_t elapsed = std::stoll(rows[i].at("elapsed"));
      EXPECT_GE(elapsed, MsBetween(message.start, sent[hop.close]) / 10);
      EXPECT_LE(elapsed, MsBetween(message.start, seen[hop.close]) / 10 + 1);
    }
  }
  path.Shutdown();
}

}  // namespace
