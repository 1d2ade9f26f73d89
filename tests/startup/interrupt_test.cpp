// A benchmark that SIGINT (Ctrl-C) or SIGTERM ends while it measures leaves
// nothing behind: bench/dirwait stops its private slapd, removes its
// temporary folder and ends by the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "testkit/slapd_server.h"
#include "testkit/wait_until.h"
#include "tests/support/sandbox.h"

namespace {

// A slapd that is a child of this process (orphaned to it as a subreaper),
// and the folder whose slapd/ holds its files.
struct Server {
  pid_t pid = 0;
  std::string folder;
};

// The NUL-separated words of a file of /proc.
std::vector<std::string> Words(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
  return words;
}

// The live slapd children of this process, with the folder that their
// configuration "FOLDER/slapd/slapd.conf" names.
std::vector<Server> ChildServers() {
  std::vector<Server> servers;
  std::error_code listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", listed)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || line.find("(slapd)") == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (sscanf(line.c_str() + nameEnd + 1, " %c %d", &state, &parent) != 2 ||
        parent != getpid() || state == 'Z')
      continue;
    const std::vector<std::string> args = Words(entry.path() / "cmdline");
    for (size_t k = 0; k + 1 < args.size(); ++k) {
      if (args[k] != "-f") continue;
      const std::filesystem::path conf = args[k + 1];
      servers.push_back({std::stoi(entry.path().filename().string()),
                         conf.parent_path().parent_path().string()});
    }
  }
  return servers;
}

// While it lives, the processes that this one's descendants leave behind
// (a daemon, say) become its children rather than init's.
class Subreaper {
 public:
  Subreaper() : set_(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  bool set() const { return set_; }

 private:
  bool set_;
};

TEST(Interrupt, ABenchmarkEndedByASignalLeavesNothingBehind) {
#ifndef BENCH_DIR
  GTEST_SKIP() << "the benchmarks are not built (ZEB_BENCH=OFF)";
#else
  const Subreaper subreaper;
  ASSERT_TRUE(subreaper.set());
  Sandbox sandbox("ir");
  for (int signal : {SIGINT, SIGTERM}) {
    const pid_t bench = sandbox.Spawn(std::string(BENCH_DIR) + "/dirwait",
                                      {"10000000", "100000"}, "/dev/null");
    // The server once its start has ended (it has a port): the benchmark
    // then measures.
    Server server;
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const Server& found : ChildServers())
            if (std::filesystem::exists(found.folder + "/slapd/port")) server = found;
          return server.pid != 0 || !sandbox.Running(bench);
        },
        std::chrono::seconds(60)));
    ASSERT_NE(server.pid, 0) << sandbox.Output(bench);
    ASSERT_EQ(kill(bench, signal), 0);
    EXPECT_EQ(sandbox.WaitAtMost(bench, std::chrono::seconds(60)), 128 + signal)
        << sandbox.Output(bench);
    const bool ended = WaitUntil([&] { return waitpid(server.pid, nullptr, WNOHANG) == server.pid; },
                                 std::chrono::seconds(30));
    EXPECT_TRUE(ended) << "slapd " << server.pid << " still runs after signal " << signal;
    EXPECT_FALSE(std::filesystem::exists(server.folder)) << server.folder;
    if (!ended) {
      RunCommand({SlapdServer::Script(), "stop", server.folder + "/slapd"});
      waitpid(server.pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(server.folder, ignored);
  }
#endif
}

}  // namespace
