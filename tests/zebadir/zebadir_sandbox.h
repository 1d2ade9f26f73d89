// A sandbox for tests of the real zebadir: a temporary folder that serves as
// BRUMEL_VESK_HOME (control socket, forwarded-command file) and
// QNUVO_LOG_PATH (framework log, trace files), a key-file prefix of its own,
// the host name "localhost" and loopback as the only interface, so that the
// agent monitors the private slapd servers of the test. It runs zebadir and
// jolctl with that environment, reads table rows by column name, and checks
// that no key file and no System V object of the sandbox is left behind.
//
// Framework periods run at their real length unless a test sets
// JOL_TIME_SCALE: the 300-second timer then never samples during a test,
// and each DIRPERF row is known from what the test did.
#ifndef ZEB_TESTS_ZEBADIR_ZEBADIR_SANDBOX_H_
#define ZEB_TESTS_ZEBADIR_ZEBADIR_SANDBOX_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "testkit/slapd_server.h"
#include "tests/support/text_search.h"

// One table row: column name to the value jolctl shows.
using Row = std::map<std::string, std::string>;

// A loopback port on which nothing listens (it was free a moment ago).
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class ZebadirSandbox : public Sandbox {
 public:
  ZebadirSandbox() : Sandbox("zd") {
    std::filesystem::create_directories(folder() / "mgmt/bin");
    std::filesystem::create_directories(folder() / "log");
    Set("ZEB_KEYFILEPREFIX", prefix());
    KeyWithAnIdOfItsOwn();
    Set("BRUMEL_VESK_HOME", folder().path());
    Set("QNUVO_LOG_PATH", folder() / "log");
    Set("JOL_HOSTNAME", "localhost");
    Set("NVO_INTERFACES", "lo");
    // A stopped server holds a sample for two seconds at most.
    Set("DIRC_TIMEOUT", "2");
  }

  // Starts the agent and waits until it serves its tables; -1 when it ended
  // first. Then notes its System V objects.
  pid_t StartAgent(const std::vector<std::string>& args = {}) {
    pid_t agent = Spawn(ZEBADIR_PATH, args, "/dev/null");
    const bool serving = WaitUntil(
        [&] {
          std::string tables;
          return !Running(agent) || (Jolctl({"tables"}, &tables) == 0 && Contains(tables, "DIRSTATUS"));
        },
        std::chrono::seconds(60));
    if (!serving || !Running(agent)) return -1;
    NoteObjects();
    return agent;
  }

  // Runs program to its end; its exit value, its output in output.
  int Run(const std::string& program, const std::vector<std::string>& args,
          std::string* output = nullptr) {
    pid_t pid = Spawn(program, args, "/dev/null");
    int result = WaitAtMost(pid, std::chrono::seconds(120));
    if (output != nullptr) *output = Output(pid);
    return result;
  }

  // One request to the agent's control channel; jolctl's exit value.
  int Jolctl(const std::vector<std::string>& request, std::string* output = nullptr) {
    std::vector<std::string> args = {"-a", "zebadir"};
    args.insert(args.end(), request.begin(), request.end());
    return Run(JOLCTL_PATH, args, output);
  }

  // The rows of a jolctl request that prints rows ("get TABLE", "rows ID");
  // a failed request fails the test and gives no rows.
  std::vector<Row> Rows(const std::vector<std::string>& request) {
    std::string output;
    const int result = Jolctl(request, &output);
    EXPECT_EQ(result, 0) << output;
    std::vector<Row> rows;
    if (result != 0) return rows;
    std::istringstream lines(output);
    std::string line;
    std::vector<std::string> columns;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::istringstream cut(line);
      for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
      if (line.size() > 0 && line.back() == '\t') fields.push_back("");
      if (columns.empty()) {
        columns = fields;
        continue;
      }
      Row row;
      for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) row[columns[i]] = fields[i];
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<Row> Get(const std::string& table) { return Rows({"get", table}); }

  // Opens an intervalized request of table; its id (jolctl prints it).
  std::string OpenInterval(const std::string& table, int seconds) {
    std::string output;
    EXPECT_EQ(Jolctl({"open", table, "-i", std::to_string(seconds)}, &output), 0) << output;
    return output.substr(0, output.find('\n'));
  }
  // One sample of an open request; its rows.
  std::vector<Row> Sample(const std::string& id) {
    std::string output;
    EXPECT_EQ(Jolctl({"sample", id}, &output), 0) << output;
    return Rows({"rows", id});
  }

  // Forwards args to the running agent through a second zebadir.
  int Forward(const std::vector<std::string>& args) { return Run(ZEBADIR_PATH, args); }

  // Shuts the agent down with a forwarded SHUTDOWN; its exit value.
  int Shutdown(pid_t agent) {
    if (Forward({"SHUTDOWN"}) != 0) return -1;
    return WaitAtMost(agent, std::chrono::seconds(120));
  }

  std::string FrameworkLog() const { return ReadFile(folder() / "log/zebadir.log"); }
};

// A private slapd whose database with the empty suffix holds the entry
// "cn=monitor" in the agent's layout (monitor_entry.schema); Set changes
// its values.
class MonitorEntryServer {
 public:
  // Starts the server in folder with the entry's first values; empty
  // values are left out.
  bool Start(const std::string& folder, const std::map<std::string, std::string>& values) {
    folder_ = folder;
    std::filesystem::create_directories(folder);
    std::string ldif = "dn: cn=monitor\nobjectClass: zebMonitorEntry\ncn: monitor\n";
    for (const auto& [name, value] : values)
      if (!value.empty()) ldif += name + ": " + value + "\n";
    WriteFile(folder + "/entry.ldif", ldif);
    return server_.Start(folder + "/slapd",
                         {"--schema", std::string(ZEB_SOURCE_DIR) + "/tests/zebadir/monitor_entry.schema",
                          "--empty-suffix", folder + "/entry.ldif", "--rootpw", "monitor-test"});
  }

  // Replaces each value; an empty value removes the attribute. True when
  // ldapmodify succeeded.
  bool Set(const std::map<std::string, std::string>& values) {
    std::string ldif = "dn: cn=monitor\nchangetype: modify\n";
    for (const auto& [name, value] : values)
      ldif += value.empty() ? "replace: " + name + "\n-\n" : "replace: " + name + "\n" + name + ": " + value + "\n-\n";
    WriteFile(folder_ + "/change.ldif", ldif);
    CommandResult result = RunCommand({"ldapmodify", "-x", "-H", server_.url(), "-D", "cn=admin", "-w",
                                       "monitor-test", "-f", folder_ + "/change.ldif"});
    if (result.status != 0) ADD_FAILURE() << result.output;
    return result.status == 0;
  }

  SlapdServer& server() { return server_; }
  int port() const { return server_.port(); }
  // The agent's URL of the server: this host's name and the port.
  std::string AgentUrl() const { return "ldap://localhost:" + std::to_string(port()); }
  std::string Wyddir() const { return "ldap://127.0.0.1:" + std::to_string(port()); }

 private:
  std::string folder_;
  SlapdServer server_;
};

#endif  // ZEB_TESTS_ZEBADIR_ZEBADIR_SANDBOX_H_
