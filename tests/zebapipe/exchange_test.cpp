// Two zebapipe agents hand in-flight events to each other over HTTP. Agent
// A serves the client ORDERCLIENT, agent B the server QUOTES, whose events
// carry A's address list and name the client: B sends them to A, whose
// INFLIGHT shows the path with B's hop on B's node, and the client's
// end-to-end record gives ETECOMPS and ETECOMPD rows. When A dies, B queues
// the events of the next message while its own records keep flowing; A
// comes back on the same port, its client registers again and begins the
// message, and B's "Http" tick, fired through jolctl, delivers the queue
// in order so that the path assembles.
//
// The scenario runs on loopback (two ports; B's peer setting names
// loopback) and, where network namespaces can be made, on two namespaces
// joined by a veth pair (A 198.18.0.1, B 198.18.0.2 and 198.18.0.3): A takes
// B's documents through its peer setting, refuses a connection from B's
// other address and a request whose body length is ambiguous, and B's
// queue survives a link that goes down and up. In the namespaces too, B
// keeps A's place among agents on A's host that take connections and never
// answer, and its tries of a dead host end within their share of time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/refused_setting_text.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kClient[] = "ORDERCLIENT";
constexpr char kService[] = "OrderEntry";
// B's own "Http" tick comes 60 seconds after its start; what arrives
// within this limit of the scenario's start came with the fired tick.
constexpr std::chrono::seconds kBeforeBsTick(30);

enum Reporter { kClientProcess, kQuotes };

// The events of one message: the client's request goes to QUOTES under B,
// whose reply reaches the client.
struct PathEvent {
  Reporter reporter;
  uint32_t type;
  int hop;
  uint32_t index;
  int ms;  // after the message's start
  const char* component;
  const char* shows;  // the label of the row that shows it once it is taken
};
const PathEvent kPath[] = {
    {kClientProcess, 2, 0, 0, 0, "$$Client", "OrderEntry.ORDERCLIENT (bob) [Put Request]"},
    {kQuotes, 5, 1, 0, 250, "QuoteComp", "QuoteComp.QUOTES [Get Request, Pending Put]"},
    {kQuotes, 3, 1, 1, 400, "QuoteComp", "QuoteComp.QUOTES [Get Request, Put Response]"},
    {kClientProcess, 6, 2, 0, 800, "$$Client", "OrderEntry.ORDERCLIENT (bob) [Get Response]"},
};

std::string TimeWord(uint32_t seconds, int ms) {
  char text[32];
  snprintf(text, sizeof text, "%u.%03d", seconds + ms / 1000, ms % 1000);
  return text;
}

int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

const std::string kOneBytePost =
    "POST /inflight HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx";
// A request whose body could end after 5 bytes or after 500.
const std::string kTwoLengths =
    "POST /inflight HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 500\r\n"
    "Connection: close\r\n\r\nhello";

// The calling thread works in the network namespace ns while this lives:
// the sockets it makes meanwhile stay there.
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns) : own_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int other = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = own_ >= 0 && other >= 0 && setns(other, CLONE_NEWNET) == 0;
    if (other >= 0) close(other);
  }
  ~InNamespace() {
    if (entered_ && setns(own_, CLONE_NEWNET) != 0) abort();
    if (own_ >= 0) close(own_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

  bool entered() const { return entered_; }

 private:
  int own_;
  bool entered_ = false;
};

// The seconds since the epoch of a trace line ("YYYY-MM-DD HH:MM:SS.mmm ..."),
// or -1.
double TraceTime(const std::string& line) {
  tm parts{};
  int ms = 0;
  if (line.size() < 23 || strptime(line.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &parts) == nullptr ||
      sscanf(line.c_str() + 19, ".%3d", &ms) != 1)
    return -1;
  return double(timegm(&parts)) + ms / 1000.0;
}

// The lines of text that contain needle.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) found.push_back(line);
  return found;
}

// Where the two agents run: two ports on loopback, or two network
// namespaces joined by a veth pair; removed with everything in them.
class Hosts {
 public:
  explicit Hosts(bool namespaces) : namespaces_(namespaces) {
    if (!namespaces_) {
      ready_ = true;
      return;
    }
    const std::string id = std::to_string(getpid());
    a_ = "zexa" + id;
    b_ = "zexb" + id;
    if (Shell(std::string(kIp) + " netns add " + a_) != 0) return;
    if (Shell(std::string(kIp) + " netns add " + b_) != 0) {
      Shell(std::string(kIp) + " netns delete " + a_);
      return;
    }
    made_ = true;
    const std::string inA = std::string(kIp) + " -n " + a_ + " ";
    const std::string inB = std::string(kIp) + " -n " + b_ + " ";
    ready_ = Shell(inA + "link add zxa type veth peer name zxb netns " + b_) == 0 &&
             Shell(inA + "addr add 198.18.0.1/24 dev zxa") == 0 && Shell(inB + "addr add 198.18.0.2/24 dev zxb") == 0 &&
             Shell(inB + "addr add 198.18.0.3/24 dev zxb") == 0 && Shell(inA + "link set lo up") == 0 &&
             Shell(inB + "link set lo up") == 0 && Shell(inA + "link set zxa up") == 0 &&
             Shell(inB + "link set zxb up") == 0;
  }
  ~Hosts() {
    if (!made_) return;
    Shell(std::string(kIp) + " netns delete " + a_);
    Shell(std::string(kIp) + " netns delete " + b_);
  }
  Hosts(const Hosts&) = delete;
  Hosts& operator=(const Hosts&) = delete;

  bool namespaces() const { return namespaces_; }
  bool ready() const { return ready_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

  // B's link to A goes down or up.
  bool SetLink(bool up) const {
    return Shell(std::string(kIp) + " -n " + b_ + " link set zxb " + (up ? "up" : "down")) == 0;
  }

  // The HTTP status that request, sent from B's address source, gets from
  // A's server (0: the connection was closed unanswered), from inside B's
  // namespace.
  int PostFromB(const char* source, uint16_t port, const std::string& request = kOneBytePost) const {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      int ns = open(("/run/netns/" + b_).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(2);
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      inet_pton(AF_INET, "198.18.0.1", &to.sin_addr);
      to.sin_port = htons(port);
      if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        _exit(3);
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char reply[64] = {};
      ssize_t got = recv(fd, reply, sizeof reply - 1, MSG_WAITALL);
      int status = got > 12 && strncmp(reply, "HTTP/1.1 ", 9) == 0 ? atoi(reply + 9) : 0;
      _exit(write(fds[1], &status, sizeof status) == sizeof status ? 0 : 4);
    }
    close(fds[1]);
    int status = -1;
    if (read(fds[0], &status, sizeof status) != sizeof status) status = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return status;
  }

 private:
  bool namespaces_;
  bool made_ = false;
  bool ready_ = false;
  std::string a_, b_;
};

// One agent of the pair in a sandbox of its own.
class Agent : public ZebapipeSandbox {
 public:
  // ns: the namespace the agent runs in ("" for none), interface and
  // address: where its list and its server are.
  Agent(const std::string& ns, const std::string& interface, const std::string& address)
      : ns_(ns), address_(address), port_(FreeLoopbackPort()) {
    Set("NVO_INTERFACES", interface);
    Set("HXV_ADDRESS", address);
    Set("HXV_PORT", std::to_string(port_));
  }

  std::string List() const { return "http://" + address_ + ":" + std::to_string(port_); }

  // Starts the agent and waits until it serves; a restart waits for its
  // own initialisation.
  pid_t Serve() {
    pid = ns_.empty() ? StartAgent() : Start(kIp, {"netns", "exec", ns_, ZEBAPIPE_PATH});
    if (!WaitUntilServing(pid, ++starts_)) return pid = -1;
    return pid;
  }

  std::vector<Row> Get(const std::vector<std::string>& request) {
    std::string output;
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), request.begin(), request.end());
    EXPECT_EQ(Jolctl(args, &output), 0) << output;
    return ParseRows(output);
  }

  // The INFLIGHT rows of message number.
  std::vector<Row> Inflight(int number) {
    std::vector<Row> found;
    for (const Row& row : Get({"INFLIGHT"}))
      if (row.at("branch") == std::to_string(number)) found.push_back(row);
    return found;
  }

  bool Shows(int number, const std::string& label) {
    for (const Row& row : Inflight(number))
      if (row.at("buscmpelmt") == std::to_string(number) + " " + label) return true;
    return false;
  }

  // A registered process of the object on node; its start time.
  PlatformProcess* Connect(const std::string& type, const std::string& name, const std::string& node,
                           std::string* start) {
    PlatformProcess* process = StartPlatform(type, name);
    if (process == nullptr) return nullptr;
    EXPECT_EQ(process->Call("node " + node), "node");
    EXPECT_EQ(process->Call("initdtl environment 0x2040000"), "initdtl");
    EXPECT_EQ(process->Call("initdtl user bob"), "initdtl");
    EXPECT_EQ(process->Call("initdtl perftype 0x80"), "initdtl");
    *start = Register(process);
    return process;
  }

  // Registers process (again); its start time "SECONDS.MMM" ("" when it
  // failed).
  std::string Register(PlatformProcess* process) {
    const std::string reply = process->Call("initialize start");
    EXPECT_EQ(reply.rfind("initialize 1 start=", 0), 0u) << reply;
    EXPECT_NE(process->Call("status").find(" catcher=" + List()), std::string::npos);
    return ReplyValue(reply, "start");
  }

  pid_t pid = -1;

 private:
  std::string ns_;
  std::string address_;
  uint16_t port_;
  int starts_ = 0;
};

// The pair of agents with their processes.
class TwoAgents {
 public:
  explicit TwoAgents(const Hosts& hosts)
      : a_(hosts.namespaces() ? hosts.a() : "", hosts.namespaces() ? "zxa" : "lo",
           hosts.namespaces() ? "198.18.0.1" : "127.0.0.1"),
        b_(hosts.namespaces() ? hosts.b() : "", hosts.namespaces() ? "zxb" : "lo",
           hosts.namespaces() ? "198.18.0.2" : "127.0.0.1") {
    // A takes B through its peer setting; on loopback B needs the setting
    // to send to a loopback address.
    if (hosts.namespaces())
      a_.Set("ZEBAPPEERS", "198.18.0.2/32");
    else
      b_.Set("ZEBAPPEERS", "127.0.0.0/8");
    // B traces its sends, so that the test sees an attempt fail, and its
    // timers keep their real periods: its "Http" tick comes when the test
    // fires it.
    b_.Set("FEP_TRACE", "ZEB.inflight.client");
    b_.Set("JOL_TIME_SCALE", "1");
  }

  bool Start() {
    if (a_.Serve() <= 0 || b_.Serve() <= 0) return false;
    client_ = a_.Connect("client", kClient, "EXAMPLENODE", &clientStart_);
    quotes_ = b_.Connect("business", "QUOTES", "REMOTENODE", &quotesStart_);
    return client_ != nullptr && quotes_ != nullptr && !clientStart_.empty();
  }

  Agent& a() { return a_; }
  Agent& b() { return b_; }

  // Reports event e of message number (its theme from the number); the
  // servers' events name the client by its start time, or by its name
  // only when named is false, and go to catcher ("": A).
  std::string Report(int number, int e, bool named = true, const std::string& catcher = "") {
    const PathEvent& event = kPath[e];
    std::string line = "inflight " + std::to_string(event.type) + " theme C0FFEE" + std::to_string(10 + number) +
                       " tag " + std::to_string(number) + "." + std::to_string(event.hop) + " index " +
                       std::to_string(event.index) + " time " + TimeWord(base_ + 10 * number, event.ms) +
                       " component " + event.component + " service " + kService + " length 100 client " + kClient +
                       " start " + (named || event.reporter == kClientProcess ? clientStart_ : "0");
    if (e == 0) line += " targets QuoteComp";
    if (event.reporter == kQuotes) line += " catcher " + (catcher.empty() ? a_.List() : catcher);
    PlatformProcess* process = event.reporter == kClientProcess ? client_ : quotes_;
    return process->Call(line);
  }

  // Reports the events from..to of message number, each once A shows it.
  void ReportShown(int number, int from, int to, bool named = true) {
    for (int e = from; e <= to; ++e) {
      SCOPED_TRACE(e);
      ASSERT_EQ(Report(number, e, named), "inflight 1");
      ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return a_.Shows(number, kPath[e].shows); })) << kPath[e].shows;
    }
  }

  // The complete path of message number in A's INFLIGHT: the client's
  // request, B's hop on B's node, the reply.
  void ExpectPath(int number) {
    std::vector<Row> rows = a_.Inflight(number);
    ASSERT_EQ(rows.size(), 3u);
    const char* labels[] = {kPath[0].shows, kPath[2].shows, kPath[3].shows};
    const char* nodes[] = {"EXAMPLENODE", "REMOTENODE", "EXAMPLENODE"};
    const char* rowtypes[] = {"11", "12", "13"};
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].at("buscmpelmt"), std::to_string(number) + " " + labels[i]);
      EXPECT_EQ(rows[i].at("node"), nodes[i]);
      EXPECT_EQ(rows[i].at("rowtype"), rowtypes[i]);
      EXPECT_EQ(rows[i].at("clname"), kClient);
    }
    EXPECT_EQ(rows[1].at("appltime"), "15");  // 400 - 250 ms on B
  }

  // The client's end-to-end record of message number.
  void ReportEte(int number) {
    std::string line = "ete 4 theme C0FFEE" + std::to_string(10 + number) + " service " + kService;
    for (int e = 0; e < 4; ++e) {
      const PathEvent& event = kPath[e];
      const bool server = event.reporter == kQuotes;
      line += " event " + std::to_string(e) + " type " + std::to_string(event.type) + " time " +
              TimeWord(base_ + 10 * number, event.ms) + " length 100 node " + (server ? "REMOTENODE" : "EXAMPLENODE") +
              " component " + event.component + " element " + (server ? "QUOTES" : kClient) +
              " environment 0x2040000 tag " + std::to_string(number) + "." + std::to_string(e);
    }
    ASSERT_EQ(client_->Call(line), "ete 1");
  }

  // Waits until B has failed count attempts to connect.
  bool BFailed(int count) {
    return ZebapipeSandbox::WaitFor([&] { return CountOf(b_.Output(b_.pid), "HXV1_NewActivity returned") >= count; });
  }

  // A's client ends its registration with the agent that died and
  // registers with the new one.
  void RegisterClientAgain() {
    EXPECT_EQ(client_->Call("terminate"), "terminate 1");
    clientStart_ = a_.Register(client_);
  }

  void Shutdown() {
    for (PlatformProcess* process : {client_, quotes_}) {
      EXPECT_EQ(process->Call("terminate"), "terminate 1");
      process->CloseInput();
      EXPECT_EQ(process->Wait(), 0) << ReadFile(a_.folder() / "platform0.err")
                                    << ReadFile(b_.folder() / "platform0.err");
    }
    for (Agent* agent : {&a_, &b_}) {
      EXPECT_EQ(agent->Forward({"SHUTDOWN"}), 0);
      EXPECT_EQ(agent->Wait(agent->pid), 0) << agent->Output(agent->pid);
    }
    EXPECT_EQ(a_.Leftovers(), "");
    EXPECT_EQ(b_.Leftovers(), "");
  }

  PlatformProcess* quotes() { return quotes_; }

 private:
  Agent a_;
  Agent b_;
  PlatformProcess* client_ = nullptr;
  PlatformProcess* quotes_ = nullptr;
  std::string clientStart_;
  std::string quotesStart_;
  uint32_t base_ = uint32_t(time(nullptr)) - 1000;
};

void RunScenario(Hosts& hosts) {
  TwoAgents agents(hosts);
  ASSERT_TRUE(agents.Start()) << agents.a().FrameworkLog() << agents.b().FrameworkLog();
  if (hosts.namespaces()) {
    const uint16_t port = uint16_t(std::stoi(agents.a().List().substr(agents.a().List().rfind(':') + 1)));
    EXPECT_EQ(hosts.PostFromB("198.18.0.2", port), 200);
    EXPECT_EQ(hosts.PostFromB("198.18.0.3", port), 0);  // closed before a byte is read
    EXPECT_EQ(hosts.PostFromB("198.18.0.2", port, kTwoLengths), 400);
  }

  // Message 1: B's hop reaches A's client.
  agents.ReportShown(1, 0, 3);
  agents.ExpectPath(1);
  agents.ReportEte(1);
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
    for (const Row& row : agents.a().Get({"ETECOMPS"}))
      if (row.at("branch") == "1") return true;
    return false;
  }));
  int remoteHops = 0;
  for (const Row& row : agents.a().Get({"ETECOMPD"}))
    if (row.at("branch") == "1" && row.at("node") == "REMOTENODE") ++remoteHops;
  EXPECT_GT(remoteHops, 0);

  // A dies: B queues message 2's events; its own records keep flowing.
  Agent& a = agents.a();
  Agent& b = agents.b();
  ASSERT_EQ(kill(a.pid, SIGKILL), 0);
  EXPECT_EQ(a.Wait(a.pid), 128 + SIGKILL);
  ASSERT_EQ(agents.Report(2, 1, false), "inflight 1");
  ASSERT_TRUE(agents.BFailed(1));
  ASSERT_EQ(agents.Report(2, 2, false), "inflight 1");
  ASSERT_EQ(agents.quotes()->Call("perfevent kind=5 size=60 appl=30"), "perfevent 1");
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] {
    for (const Row& row : b.Get({"TFCCNTS"}))
      if (row.at("buselmt") == "QUOTES" && row.at("busservc") == "Total" && row.at("dtcount") == "1") return true;
    return false;
  })) << "B's own rows";

  // A comes back on its port; its client registers again and begins the
  // message; B's tick delivers the queue in order.
  ASSERT_GT(a.Serve(), 0) << a.FrameworkLog();
  agents.RegisterClientAgain();
  agents.ReportShown(2, 0, 0);
  std::string fired;
  EXPECT_EQ(b.Jolctl({"timer", "Http"}, &fired), 0) << fired;
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return a.Shows(2, kPath[2].shows); }, kBeforeBsTick));
  agents.ReportShown(2, 3, 3);
  agents.ExpectPath(2);

  if (hosts.namespaces()) {
    // B's link goes down: message 3's hop waits in B's queue until the
    // link is up and B's tick comes.
    agents.ReportShown(3, 0, 0);
    ASSERT_TRUE(hosts.SetLink(false));
    ASSERT_EQ(agents.Report(3, 1), "inflight 1");
    ASSERT_TRUE(agents.BFailed(2));
    ASSERT_EQ(agents.Report(3, 2), "inflight 1");
    ASSERT_TRUE(hosts.SetLink(true));
    EXPECT_EQ(b.Jolctl({"timer", "Http"}, &fired), 0) << fired;
    ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return a.Shows(3, kPath[2].shows); }, kBeforeBsTick));
    agents.ReportShown(3, 3, 3);
    agents.ExpectPath(3);
  }
  agents.Shutdown();
}

// An agent's payloads for a catcher that is no address list are counted in
// its operator log at once, with the catcher's text; those queued for a
// catcher that never answers (a listener whose queue is full), the one
// being sent included, are counted when the agent shuts down.
TEST(ZebapipeExchange, LostPayloadsReachTheOperatorLogUpToTheShutdown) {
  SilentListener full(true);
  ASSERT_NE(full.port(), 0);
  Agent agent("", "lo", "127.0.0.1");
  agent.Set("ZEBAPPEERS", "127.0.0.0/8");
  agent.Set("JOL_TIME_SCALE", "1");  // its "Http" tick stays a minute away
  agent.Set("HXV_CONNECT_TIMEOUT_MS", "600000");
  ASSERT_GT(agent.Serve(), 0) << agent.FrameworkLog();
  std::string start;
  PlatformProcess* quotes = agent.Connect("business", "QUOTES", "REMOTENODE", &start);
  ASSERT_NE(quotes, nullptr);
  const std::string silent = "http://127.0.0.1:" + std::to_string(full.port());
  const std::string malformed = "ftp://127.0.0.1:" + std::to_string(full.port());
  const uint32_t now = uint32_t(time(nullptr)) - 100;
  auto report = [&](int number, const std::string& catcher) {
    const std::string line = "inflight 5 theme C0FFEE" + std::to_string(10 + number) + " tag " + std::to_string(number) +
                             ".1 index 0 time " + TimeWord(now + number, 0) + " component QuoteComp service " +
                             kService + " length 100 client " + kClient + " start 0 catcher " + catcher;
    return quotes->Call(line);
  };
  for (int number = 1; number <= 3; ++number) ASSERT_EQ(report(number, silent), "inflight 1");
  // The process's records are taken in order: once the last one is
  // counted, the three before it are queued.
  ASSERT_EQ(report(4, malformed), "inflight 1");
  EXPECT_TRUE(agent.WaitForLog("1 in-flight payloads for " + malformed +
                               " lost: the destination is no address list: it does not begin with http://"))
      << agent.FrameworkLog();

  EXPECT_EQ(quotes->Call("terminate"), "terminate 1");
  quotes->CloseInput();
  EXPECT_EQ(quotes->Wait(), 0);
  EXPECT_EQ(agent.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(agent.Wait(agent.pid), 0) << agent.Output(agent.pid);
  EXPECT_TRUE(Contains(agent.FrameworkLog(),
                       "3 in-flight payloads for " + silent + " lost: the in-flight exchange stopped"))
      << agent.FrameworkLog();
  EXPECT_EQ(agent.Leftovers(), "");
}

// B's table of 64 destinations holds A, idle, and 63 agents on A's host
// that take B's connection and never answer (listeners that never accept),
// and a 65th such agent comes: A keeps its place, and every event of A's
// messages reaches A, through two of B's ticks and more such agents.
TEST(ZebapipeExchange, AgentsThatConnectButNeverAnswerLeaveALivePeersPlaceAlone) {
  Hosts hosts(true);
  if (!hosts.ready()) GTEST_SKIP() << "no network namespaces joined by a veth pair can be made here";
  TwoAgents agents(hosts);
  agents.b().Set("HXV_REQUEST_TIMEOUT_MS", "600000");  // a hung agent holds B's request to the end
  ASSERT_TRUE(agents.Start()) << agents.a().FrameworkLog() << agents.b().FrameworkLog();
  agents.ReportShown(1, 0, 3);
  std::vector<std::unique_ptr<SilentListener>> hung;
  {
    InNamespace inA(hosts.a());
    ASSERT_TRUE(inA.entered());
    for (int i = 0; i < 66; ++i) {
      hung.push_back(std::make_unique<SilentListener>(false, 0xC6120001));
      ASSERT_NE(hung.back()->port(), 0);
    }
  }
  // Each hung agent's event once B has connected to the one before (the
  // process's records then never wait in its own cache for a later one).
  auto reportToHung = [&](size_t i) {
    return agents.Report(20 + int(i), 1, true, "http://198.18.0.1:" + std::to_string(hung[i]->port())) ==
               "inflight 1" &&
           ZebapipeSandbox::WaitFor([&] { return hung[i]->Connected(); });
  };
  for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(reportToHung(i)) << i;

  Agent& b = agents.b();
  for (int number = 2; number <= 4; ++number) {
    SCOPED_TRACE(number);
    agents.ReportShown(number, 0, 3);
    agents.ExpectPath(number);
    if (number == 4) break;
    std::string fired;
    EXPECT_EQ(b.Jolctl({"timer", "Http"}, &fired), 0) << fired;
    ASSERT_TRUE(reportToHung(size_t(62 + number)));
  }
  EXPECT_EQ(CountOf(b.FrameworkLog(), "in-flight payloads for " + agents.a().List()), 0) << b.FrameworkLog();
  EXPECT_TRUE(b.WaitForLog("lost: its place went to a new destination", 3)) << b.FrameworkLog();
  agents.Shutdown();
}

// A destination of four entries on A's host whose connects go unanswered
// (listeners whose queue is full): B's try of its payload tries each entry
// once, in the 5 seconds of its connect timeout, and ends within 20 seconds
// (it was three rounds of all four, a minute, past the tick).
TEST(ZebapipeExchange, ADeadHostsTriesEndWithinTheirShareInNetworkNamespaces) {
  Hosts hosts(true);
  if (!hosts.ready()) GTEST_SKIP() << "no network namespaces joined by a veth pair can be made here";
  TwoAgents agents(hosts);
  ASSERT_TRUE(agents.Start()) << agents.a().FrameworkLog() << agents.b().FrameworkLog();
  std::vector<std::unique_ptr<SilentListener>> full;
  std::string dead = "http://";
  {
    InNamespace inA(hosts.a());
    ASSERT_TRUE(inA.entered());
    for (int i = 0; i < 4; ++i) {
      full.push_back(std::make_unique<SilentListener>(true, 0xC6120001));
      ASSERT_NE(full.back()->port(), 0);
      dead += (i == 0 ? "198.18.0.1:" : ";198.18.0.1:") + std::to_string(full.back()->port());
    }
  }
  ASSERT_EQ(agents.Report(5, 1, true, dead), "inflight 1");
  Agent& b = agents.b();
  const std::string waits = "Destination " + dead + " waits for the tick";
  ASSERT_TRUE(b.WaitForOutput(b.pid, waits)) << b.Output(b.pid);
  const std::string trace = b.Output(b.pid);
  const std::vector<std::string> began = LinesWith(trace, "Attempting connection to " + dead);
  const std::vector<std::string> ended = LinesWith(trace, waits);
  ASSERT_EQ(began.size(), 1u);
  ASSERT_EQ(ended.size(), 1u);
  const double spent = TraceTime(ended[0]) - TraceTime(began[0]);
  EXPECT_GE(spent, 19.9);  // each entry had its connect timeout
  EXPECT_LT(spent, 23.0) << "20 seconds and scheduling slack";
  for (const auto& listener : full)
    EXPECT_EQ(LinesWith(trace, "Uri = http://198.18.0.1:" + std::to_string(listener->port()) + "/").size(), 1u);
  agents.Shutdown();
}

// B's timeouts set to values that are no number, have a unit or lie beyond
// their bounds: B says each once as it starts and posts with the defaults,
// so that its hop reaches A.
TEST(ZebapipeExchange, RefusedTimeoutsOfTheSenderTakeTheirDefaults) {
  Hosts hosts(false);
  for (const auto& [connect, request] : {std::pair{"abc", "9999999"}, std::pair{"0", "5s"}}) {
    SCOPED_TRACE(std::string(connect) + ", " + request);
    TwoAgents agents(hosts);
    agents.b().Set("HXV_CONNECT_TIMEOUT_MS", connect);
    agents.b().Set("HXV_REQUEST_TIMEOUT_MS", request);
    ASSERT_TRUE(agents.Start()) << agents.a().FrameworkLog() << agents.b().FrameworkLog();
    agents.ReportShown(1, 0, 3);
    agents.ExpectPath(1);
    const std::string output = agents.b().Output(agents.b().pid);
    for (const auto& [name, value] : {std::pair{"HXV_CONNECT_TIMEOUT_MS", connect},
                                      std::pair{"HXV_REQUEST_TIMEOUT_MS", request}})
      EXPECT_EQ(CountOf(output, "zebapipe: Warning: " + RefusedSettingWarning(*FindSetting(name), value) + "\n"), 1)
          << output;
    agents.Shutdown();
  }
}

TEST(ZebapipeExchange, TwoAgentsOnLoopback) {
  Hosts hosts(false);
  RunScenario(hosts);
}

TEST(ZebapipeExchange, TwoAgentsInNetworkNamespaces) {
  Hosts hosts(true);
  if (!hosts.ready()) GTEST_SKIP() << "no network namespaces joined by a veth pair can be made here";
  RunScenario(hosts);
}

}  // namespace
