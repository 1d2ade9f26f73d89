// The control channel end to end: a real agent loop with its socket, driven by
// the jolctl program and by a raw client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/jol/control_protocol.h"
#include "platform/jol/control_server.h"
#include "platform/jol/jol.h"
#include "platform/jol/qnra_timer.h"
#include "platform/jol/requests.h"
#include "tests/jol/jol_test_env.h"
#include "tests/jol/test_table.h"

namespace {

// Drives the control channel from both ends. Each ControlTest case runs jolmain on a second thread
// of this program and talks to its Unix socket, either through a forked jolctl whose exit status
// and output are captured, or through a RawClient that speaks the line protocol itself. Because
// agent and tests share one process, a case can also change the agent's environment, read globals
// that the command callback filled, and call the jol functions directly. The program's short name
// is both the socket's name and the agent name given to jolctl. The ControlServer tests need no
// loop and start servers on paths of their own.
std::string SocketPath() { return jol::SocketPath(program_invocation_short_name); }

// After a run, status is the exit code, or -1 when no pipe could be made or the child did not exit
// normally.
struct JolctlRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs jolctl with args alone; the child inherits the tests' settings.
JolctlRun RunJolctl(std::vector<std::string> args) {
  args.insert(args.begin(), JOLCTL_PATH);
  // argv points into the strings of args, so args must not change between here and execv. It is
  // built before fork because the child of a program with several threads should not allocate:
  // another thread may have held the heap lock.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Standard error goes to a file, so only one pipe has to be drained. With two pipes read one
  // after the other, jolctl could block on the one not being read.
  std::string err_file = JolTestEnvironment::Folder() + "/jolctl.err";
  int out[2];
  // Close-on-exec drops the child's original pipe ends at execv; the copy that dup2 puts on
  // descriptor 1 does not carry the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // test program. The parent sees 127 as the status.
    if (err < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's own write end must go first, or the read below would never reach the end of the
  // output.
  close(out[1]);
  JolctlRun run;
  char buffer[4096];
  // The output is drained before waitpid; a child with more to print than the pipe holds would
  // otherwise never end.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  close(out[0]);
  waitpid(pid, &run.status, 0);
  // Turns the wait status into the exit code: an exit with 2 arrives as 0x0200 and becomes 2,
  // while death by a signal becomes -1.
  run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  std::ifstream err(err_file);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

// Runs jolctl with args on the test's agent.
JolctlRun Jolctl(std::vector<std::string> args) {
  // The agent's name goes in front because jolctl takes its own options only before the request:
  // {"tables"} becomes "-a NAME tables".
  args.insert(args.begin(), {"-a", program_invocation_short_name});
  return RunJolctl(args);
}

// Runs jolctl on the test's agent with its output on a terminal; what the
// terminal shows, with the terminal's line ends made "\n".
std::string JolctlOnATerminal(std::vector<std::string> args) {
  args.insert(args.begin(), {JOLCTL_PATH, "-a", program_invocation_short_name});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets the new terminal as standard input, output and error, so error messages would
  // show up in the returned text too.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return "";
  std::string shown;
  char buffer[4096];
  // The terminal's end reads as EIO once jolctl has ended.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) shown.append(buffer, n);
  close(terminal);
  waitpid(pid, nullptr, 0);
  // The terminal turns each "\n" into "\r\n"; erasing one character at the match removes just the
  // "\r".
  for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
  return shown;
}

// A client on one connection that sends lines and reads answers.
class RawClient {
 public:
  // A failed connect is only recorded, not reported, because SetUp creates clients repeatedly
  // until the agent listens.
  RawClient() {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath();
    // Copies the terminating null as well, so the path must be shorter than sun_path, which has
    // 108 bytes on Linux.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }

  // Sends text and returns the answer's last line ("" when the agent hung up).
  std::string Ask(const std::string& text) {
    // MSG_NOSIGNAL makes a send to an agent that hung up fail with an error; the SIGPIPE raised
    // otherwise would end the whole test program.
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return "";
    for (;;) {
      size_t end;
      // Complete lines are taken one by one and dropped until one begins with OK or ERR, which
      // ends the answer. A line that has only partly arrived stays in pending_ until more bytes
      // come.
      while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) return line;
      }
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      pending_.append(buffer, n);
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

// Written by CommandCallback and read by the command test after jolctl has returned, when the
// callback is done.
std::string seen_command, seen_destination, seen_originnode;

// Gives jolctl three separate facts to print: the return value 0, the result 42 and the finished
// mark.
long CommandCallback(QnuvoAutomationCapsule* capsule) {
  qnuvo* request = capsule->Request();
  seen_command = capsule->Command();
  seen_destination = request->DestinationNode();
  ColumnInfo info;
  // If the column is not found, seen_originnode keeps its former value. The buffer has room for
  // the 32 bytes copied and a terminator.
  if (request->GetColumnInfoByName(&info, "ORIGINNODE") == 0) {
    char node[33];
    UVO_CopyUnpad(node, request->Data(capsule->DataRowNum()) + info.offset, 32);
    seen_originnode = node;
  }
  capsule->SetResults(42);
  request->FinishedAutomationCommand(capsule);
  return 0;
}

// Every case gets a fresh loop and fresh rows, while the table manager and the callback are
// registered once for the suite. That is why manager_ is static: it has to outlive the single test
// objects.
class ControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(TableManager::RegisterWithManager(&manager_), 0u);
    ASSERT_EQ(UVO_RegisterCommandCallback("EB", CommandCallback), 0);
  }

  void SetUp() override {
    // The filters in the cases rely on these numbers: COUNT > 1 drops alpha, LEVEL < 3 drops the
    // third row. The bytes 0x01 and 0xe9 in the third name must come out escaped.
    SetTestRows({MakeRow("NODE_A:EB", "alpha", 1, 1), MakeRow("NODE_A:EB", "beta", 5, 2),
                 MakeRow("NODE_B:EB", "g\x01\xe9", 9, 3)});
    // The async policy makes the loop start on its own thread at once; a deferred one would not
    // run until get(). The name is a writable array because argv takes char*.
    loop_ = std::async(std::launch::async, [] {
      char name[] = "agent";
      char* argv[] = {name, nullptr};
      return jolmain(1, argv);
    });
    // Polls for up to 3000 times 10 ms, about 30 seconds. Each probe is a temporary client that
    // closes its connection straight away.
    for (int i = 0; i < 3000 && !RawClient().connected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(RawClient().connected());
  }

  // A case that has already called loop_.get() leaves the future invalid, and there is nothing
  // left to stop. Otherwise get() waits for jolmain to return, because a next case could not start
  // a second loop beside it.
  void TearDown() override {
    if (!loop_.valid()) return;
    UVO_Shutdown(1);
    EXPECT_EQ(loop_.get(), 0);
  }

  static inline TestManager manager_;
  std::future<int> loop_;
};

TEST_F(ControlTest, SocketAndFolderArePrivate) {
  struct stat info;
  ASSERT_EQ(stat(SocketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask keeps the permission bits and leaves out the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((JolTestEnvironment::Folder() + "/mgmt/run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ControlTest, DescribesTablesIdentityAndSubnodes) {
  UVO_SetProduct("EB", "03.01.00");
  UVO_Subnode_Register("Order0001:testhost:EB", "0000000000000000400000000000000000000000000",
                       "EB", "03.01.00");
  // Registered subnodes are not listed until this call sends them.
  UVO_Subnode_SendRequest();
  JolctlRun run = Jolctl({"tables"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("TABLE TEST TESTTAB 92 4\n"), std::string::npos) << run.out;
  // The table is named in lower case here, so the lookup has to ignore case.
  run = Jolctl({"columns", "testtab"});
  EXPECT_NE(run.out.find("COLUMN originnode ORIGINNODE char 0 64\n"), std::string::npos);
  EXPECT_NE(run.out.find("COLUMN count COUNT int 84 4\n"), std::string::npos) << run.out;
  run = Jolctl({"identity"});
  EXPECT_NE(run.out.find("IDENTITY product EB\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("IDENTITY systemhost testhost.example\n"), std::string::npos);
  run = Jolctl({"subnodes"});
  EXPECT_EQ(run.out,
            "SUBNODE Order0001:testhost:EB 0000000000000000400000000000000000000000000 EB "
            "03.01.00\n");
}

TEST_F(ControlTest, GetPrintsRowsAsATable) {
  // Of the counts 1, 5 and 9 the filter keeps 5 and 9.
  JolctlRun run = Jolctl({"get", "TESTTAB", "-f", "COUNT", ">", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "originnode\tname\tcount\tlevel\n"
            "NODE_A:EB\tbeta\t5\t2\n"
            "NODE_B:EB\tg\\x01\\xe9\t9\t3\n");
  run = Jolctl({"-x", "get", "TESTTAB", "-f", "NAME", "==", "alpha"});
  // With -x a row is printed as the hex of its bytes. Building the expected row with MakeRow keeps
  // the test independent of the row's layout.
  test_row_t alpha = MakeRow("NODE_A:EB", "alpha", 1, 1);
  EXPECT_EQ(run.out, jol::ToHex(reinterpret_cast<char*>(&alpha), sizeof alpha) + "\n");
  // Chosen columns, in the order given.
  run = Jolctl({"-c", "level,name", "get", "TESTTAB", "-f", "COUNT", ">", "1"});
  EXPECT_EQ(run.out, "level\tname\n2\tbeta\n3\tg\\x01\\xe9\n");
  // An unknown column in -c ends with status 2, unlike a request that the agent refuses, which
  // ends with 1.
  run = Jolctl({"-c", "colour", "get", "TESTTAB"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "jolctl: the table has no column colour; its columns: originnode name count level\n");
}

// On a terminal, and with -A anywhere, the columns stand aligned under their
// names, numbers to the right; -T keeps tabs on a terminal.
TEST_F(ControlTest, RowsAreAlignedOnATerminal) {
  // Widths follow the printed text: the escaped third name takes 1 + 4 + 4 = 9 characters, so the
  // name column is 9 wide, with two spaces between columns. Single digits under count and level
  // are padded to the 5 characters of their headings.
  const std::string aligned =
      "originnode  name       count  level\n"
      "NODE_A:EB   beta           5      2\n"
      "NODE_B:EB   g\\x01\\xe9      9      3\n";
  EXPECT_EQ(JolctlOnATerminal({"get", "TESTTAB", "-f", "COUNT", ">", "1"}), aligned);
  JolctlRun run = Jolctl({"--aligned", "get", "TESTTAB", "-f", "COUNT", ">", "1"});
  EXPECT_EQ(run.out, aligned);
  EXPECT_EQ(
      JolctlOnATerminal({"-T", "-c", "name,count", "get", "TESTTAB", "-f", "COUNT", ">", "1"}),
      "name\tcount\nbeta\t5\ng\\x01\\xe9\t9\n");
}

TEST_F(ControlTest, TooManyRowsIsAnErrorAfterTheRowsKept) {
  // The agent runs in this process and so sees the new limit. It is unset again before the checks,
  // so that later cases get all three rows.
  setenv("JOL_MAX_ROWS", "2", 1);
  JolctlRun run = Jolctl({"get", "TESTTAB"});
  unsetenv("JOL_MAX_ROWS");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "originnode\tname\tcount\tlevel\n"
            "NODE_A:EB\talpha\t1\t1\n"
            "NODE_A:EB\tbeta\t5\t2\n");
  EXPECT_EQ(run.err, "jolctl: too many rows: the sample stopped at the limit of 2 rows\n");
}

TEST_F(ControlTest, OpenSampleReadAndCloseARequest) {
  // LEVEL < 3 keeps alpha with level 1 and beta with level 2, hence rows=2 in the sample below.
  JolctlRun run = Jolctl({"open", "TESTTAB", "-s", "Order0001:testhost:EB", "-n", "SIT1", "-i", "60",
                    "-f", "LEVEL", "<", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first line that open prints is the request's number, which the later commands use to name
  // it.
  std::string id = run.out.substr(0, run.out.find('\n'));
  run = Jolctl({"sample", id});
  EXPECT_EQ(run.out, "rows=2 sample=1\n");
  run = Jolctl({"requests"});
  EXPECT_EQ(run.out, "REQUEST " + id + " TESTTAB 60 0 1\n");
  run = Jolctl({"rows", id});
  EXPECT_EQ(run.out,
            "originnode\tname\tcount\tlevel\n"
            "NODE_A:EB\talpha\t1\t1\n"
            "NODE_A:EB\tbeta\t5\t2\n");
  EXPECT_EQ(Jolctl({"start", id}).status, 0);
  EXPECT_EQ(Jolctl({"stop", id}).status, 0);
  EXPECT_EQ(Jolctl({"print", id}).status, 0);
  EXPECT_EQ(Jolctl({"close", id}).status, 0);
  // A closed request's number is no longer known, so reading its rows is refused.
  run = Jolctl({"rows", id});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "jolctl: no open request " + id + "\n");
}

TEST_F(ControlTest, CommandReachesTheCallbackWithItsRow) {
  // The value given with -v reaches the callback inside a row, from which it reads the column at
  // its offset.
  JolctlRun run = Jolctl({"command", "TESTTAB", "-d", "NODE_D", "-v", "ORIGINNODE=NODE_A",
                    "EB -start -n SRV1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "returned=0 results=42 finished=1\n");
  EXPECT_EQ(seen_command, "EB -start -n SRV1");
  EXPECT_EQ(seen_destination, "NODE_D");
  EXPECT_EQ(seen_originnode, "NODE_A");
  // The first word of the command text chooses the callback by product. The suite registers one
  // for EB only.
  run = Jolctl({"command", "TESTTAB", "ZZ -start"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no command callback is registered for product ZZ"),
            std::string::npos);
}

TEST_F(ControlTest, LogIsReadable) {
  // The entry is written directly before it is read back, so that asking for one line finds it.
  // Its control character must appear escaped.
  QNUVO_insert_log("ZEBYDINF", "hello\x01", "world");
  JolctlRun run = Jolctl({"log", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" ZEBYDINF hello\\x01 world\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("lines=1\n"), std::string::npos);
}

TEST_F(ControlTest, MalformedRequestsGetAnErrorAndTheConnectionGoesOn) {
  // The answer is a prefix: the agent may add more text after it, as it does not matter here.
  struct Case {
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {"frobnicate\n", "ERR unknown request 'frobnicate' (try help)"},
      {"open \"TESTTAB\n", "ERR malformed request: unterminated quote"},
      {"\"\"\n", "ERR unknown request '' (try help)"},
      {"open\n", "ERR usage: open TABLE"},
      {"open NOSUCH\n", "ERR unknown table NOSUCH"},
      {"open TESTTAB -f COUNT\n", "ERR option -f needs ATTRIBUTE OPERATOR VALUE"},
      {"open TESTTAB -f COUNT == many\n", "ERR the value 'many' of integer column COUNT"},
      {"open TESTTAB -f COLOUR == red\n", "ERR unknown column COLOUR"},
      {"open TESTTAB -x\n", "ERR unknown option '-x'"},
      {"open TESTTAB -i 1e3\n", "ERR bad interval '1e3'"},
      {"sample 0\n", "ERR bad request number '0'"},
      {"sample 99999\n", "ERR no open request 99999"},
      {"log 0\n", "ERR bad line count '0'"},
      {"command TESTTAB -v NAME \"EB x\"\n", "ERR -v needs ATTRIBUTE=VALUE"},
      {"command TESTTAB \"EB x\" extra\n", "ERR the command text must be the one last word"},
      {"tables extra\n", "ERR usage: tables"},
  };
  RawClient client;
  ASSERT_TRUE(client.connected());
  // All cases share one connection, so each answer also shows that the error before it did not end
  // the connection. rfind with position 0 matches only at the start of the answer.
  for (const Case& c : cases) {
    std::string answer = client.Ask(c.line);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.line << " -> " << answer;
  }
  // A line that ends in "\r\n" is accepted like one that ends in "\n".
  EXPECT_EQ(client.Ask("help\r\n"), "OK");

  // 70000 bytes without a line end exceed the limit of 65536, so the agent answers without waiting
  // for the line to finish and then hangs up. This needs a client of its own.
  RawClient flood;
  EXPECT_EQ(flood.Ask(std::string(70000, 'x')), "ERR request line longer than 65536 bytes");
  EXPECT_EQ(flood.Ask("help\n"), "");  // the agent hung up
}

TEST_F(ControlTest, JolctlExitCodes) {
  JolctlRun run = Jolctl({"columns", "NOSUCH"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "jolctl: unknown table NOSUCH\n");
  // A refused get prints no table, not even an empty line.
  run = Jolctl({"get", "NOSUCH"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "jolctl: unknown table NOSUCH\n");

  // jolctl's own options after the request reach the agent, which refuses
  // them as the request's: jolctl shows the command line with them before it.
  run = Jolctl({"get", "TESTTAB", "-c", "name", "-T"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(std::string("\njolctl: the options of jolctl go before the request: "
                                     "jolctl -a ") +
                         program_invocation_short_name + " -c name -T get TESTTAB\n"),
            std::string::npos)
      << run.err;
  // Here -c is the value that NAME is compared with, not an option of jolctl, so the hint about
  // option order must not appear.
  run = Jolctl({"get", "NOSUCH", "-f", "NAME", "==", "-c"});
  EXPECT_EQ(run.err, "jolctl: unknown table NOSUCH\n");

  for (const char* help : {"-h", "--help"}) {
    // RunJolctl is used because Jolctl would add -a and hide the cases without an agent.
    run = RunJolctl({help});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: jolctl", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } usage[] = {
      {{"tables"}, "say which agent: -a AGENT or -S SOCKET"},
      {{"-a"}, "-a needs a value"},
      {{"-a", "agent"}, "no request"},
      {{"-q", "-a", "agent", "tables"}, "unknown option -q"},
      {{"-x", "-c", "name", "-a", "agent", "get", "TESTTAB"}, "-c does not go with -x"},
  };
  // Each wrong command line must give its reason first and then the usage text, with status 2.
  for (const auto& c : usage) {
    run = RunJolctl(c.args);
    EXPECT_EQ(run.status, 2) << c.reason;
    EXPECT_EQ(run.err.rfind(std::string("jolctl: ") + c.reason + "\nusage: jolctl", 0), 0u)
        << run.err;
  }
}

// Without a listening agent jolctl says where it looked, and which settings
// place an agent's control socket.
TEST_F(ControlTest, AMissingAgentIsNamedWithItsHome) {
  // The child inherits BRUMEL_VESK_HOME from the test environment, which also unsets JOL_RUN_DIR,
  // so the home is the setting that the message names.
  const std::string home = "BRUMEL_VESK_HOME=" + JolTestEnvironment::Folder();
  auto places = [](const std::string& agent) {
    return "jolctl: an agent's control socket is JOL_RUN_DIR/" + agent + ".sock, or "
           "$BRUMEL_VESK_HOME/mgmt/run/" + agent + ".sock when JOL_RUN_DIR is not set, or "
           "mgmt/run/" + agent + ".sock in the current folder when neither is: run jolctl with "
           "the agent's settings\n";
  };
  JolctlRun run = RunJolctl({"-a", "no_such_agent", "tables"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "jolctl: no_such_agent is not running under " + home +
                         ": there is no control socket " + jol::SocketPath("no_such_agent") +
                         "\n" + places("no_such_agent"));
  // A socket that an ended agent left behind.
  const std::string stale = jol::SocketPath("ended_agent");
  // bind creates the socket file and close does not remove it. A connect then finds a file with no
  // listener, which must be reported differently from a missing file.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, stale.c_str(), stale.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  run = RunJolctl({"-a", "ended_agent", "tables"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "jolctl: ended_agent is not running under " + home + ": nothing listens at " +
                         stale + "\n" + places("ended_agent"));
  unlink(stale.c_str());
}

TEST_F(ControlTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Let user nobody reach the socket: only the peer check stands in its way.
  std::string folder = JolTestEnvironment::Folder();
  // 0711 lets other users pass through the folders without listing them, and connecting to the
  // socket needs write permission on it, hence 0666.
  ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(chmod((folder + "/mgmt").c_str(), 0711), 0);
  ASSERT_EQ(chmod((folder + "/mgmt/run").c_str(), 0711), 0);
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  // The address is prepared before fork, so that the child need not allocate memory.
  std::string path = SocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const char expected[] = "ERR permission denied: user 65534";
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because after setuid the child no longer has the right to change
    // it. Each failing step exits with a number of its own.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // A peer that listens first, a peer that sends its request at once (as
    // jolctl does), and one that sends it a little later: each can send its
    // request and gets the refusal, never a bare end.
    for (int delay : {-1, 0, 50}) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
      if (delay > 0) usleep(delay * 1000);
      if (delay >= 0 && send(fd, "tables\n", 7, MSG_NOSIGNAL) != 7) _exit(5);
      char answer[128] = {};
      ssize_t got = 0;
      // Reads until the agent closes or 127 bytes have come, so the zeroed buffer of 128 always
      // keeps a terminator.
      for (ssize_t n; got < 127 && (n = read(fd, answer + got, 127 - got)) > 0;) got += n;
      close(fd);
      if (strncmp(answer, expected, sizeof expected - 1) != 0) _exit(4);
    }
    _exit(0);
  }
  int status;
  waitpid(pid, &status, 0);
  // The run folder must be 0700 again, or the next control server would refuse to start in it.
  chmod(folder.c_str(), 0700);
  chmod((folder + "/mgmt/run").c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream log(QNUVO_log_file());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Control connection refused for user 65534"), std::string::npos);
}

QNRA_Timerspec* CountTick(QNRA_Timerspec* spec) {
  // The counter is atomic because the timer's thread may raise it while the test reads it.
  ++*static_cast<std::atomic<int>*>(spec->user_data);
  return spec;
}

TEST_F(ControlTest, TimerFiresTheArmedTimersOfItsNameNow) {
  // With a period of a day the timer does not run out by itself during the test, so the one tick
  // must come from the command.
  std::atomic<int> ticks{0};
  QNRA_Timerspec spec{86400, 0, "Http", CountTick, nullptr, &ticks};
  const QNRA_Timeval day{86400, 0};
  ASSERT_EQ(QNRA_add_timer(&spec, &day), 0);
  JolctlRun run = Jolctl({"timer", "Http"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "fired=1\n");
  // jolctl may return before the callback has run, so the tick is awaited rather than expected at
  // once.
  for (int i = 0; i < 3000 && ticks == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ticks, 1);
  run = Jolctl({"timer", "Directory"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "jolctl: no timer named Directory is armed\n");
  // The armed timer holds pointers to spec and ticks, so it must be cancelled before these locals
  // go away.
  ASSERT_EQ(QNRA_cancel_timer(&spec), 0);
}

TEST_F(ControlTest, ShutdownThroughJolctlEndsTheLoop) {
  int id;
  // An open request that is sampling makes the shutdown clean up a live object, which the live
  // count checks below.
  ASSERT_TRUE(jol::OpenRequest({.table = "TESTTAB", .interval = 1}, &id).ok());
  ASSERT_TRUE(jol::StartSampling(id).ok());
  JolctlRun run = Jolctl({"shutdown"});
  EXPECT_EQ(run.out, "shutting down\n");
  // This get() empties the future, so TearDown has nothing more to do.
  EXPECT_EQ(loop_.get(), 0);
  EXPECT_EQ(TestState().live, 0);
  struct stat info;
  EXPECT_NE(stat(SocketPath().c_str(), &info), 0);
}

TEST(ControlServer, StaleSocketIsReplacedAndALiveOneIsLeftAlone) {
  std::string path = JolTestEnvironment::Folder() + "/stale/agent.sock";
  {
    jol::ControlServer first;
    // The folder named stale does not exist yet; Start has to create it.
    ASSERT_TRUE(first.Start(path).ok());
    jol::ControlServer second;
    jol::Status status = second.Start(path);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "another process serves " + path);
  }
  // A socket file that nobody serves any more.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // bind fails when the path exists, so this also shows that the first server removed its socket
  // file when it was destroyed.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  jol::ControlServer third;
  EXPECT_TRUE(third.Start(path).ok());
  // A plain file is not a stale socket: Start must fail instead of replacing it.
  std::ofstream(JolTestEnvironment::Folder() + "/stale/plain.sock") << "x";
  jol::ControlServer fourth;
  EXPECT_FALSE(fourth.Start(JolTestEnvironment::Folder() + "/stale/plain.sock").ok());
}

TEST(ControlServer, FolderOpenToOthersIsRefusedAndLeftAsItIs) {
  std::string folder = JolTestEnvironment::Folder() + "/shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The umask may take bits from the mode given to mkdir; chmod sets exactly 0755.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  jol::ControlServer server;
  jol::Status status = server.Start(folder + "/agent.sock");
  EXPECT_EQ(status.message(), folder + " is open to other users; it must have mode 0700");
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
