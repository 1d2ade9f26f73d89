// The restart file itself: records appended while a rewrite runs end up in
// the rewritten file, a process is appended once, an append waits for no
// step of a rewrite, a pass that finds a rewrite running leaves the file to
// it, the file holds each process once wherever a kill ends a rewrite, a
// short last record is ignored, files that are not the agent's own are
// neither read nor written, and a file that reaches the size limit loses no
// record.
#include "elements/restart_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_reason.h"
#include "platform/jol/uvo_log.h"
#include "testkit/temp_folder.h"
#include "tests/elements/restart_steps.h"
#include "tests/support/text_search.h"

namespace {

ILSFile Record(const char* name) {
  ProcInfo process(nullptr);
  return ILSFile(name, 1, &process);
}

std::vector<std::string> Names(const std::vector<ILSFile>& records) {
  std::vector<std::string> names;
  for (const ILSFile& record : records) names.emplace_back(record.Name);
  return names;
}

class RestartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QNUVO_LOG_PATH", folder_.path().c_str(), 1);
    zebLogOk();
  }
  void TearDown() override { unsetenv("QNUVO_LOG_PATH"); }

  std::string Path() const { return folder_ / "zebrst"; }

  TempFolder folder_;
};

TEST_F(RestartFileTest, AppendsDuringACollectionEndUpInTheRewrite) {
  RestartFile file(Path());
  EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
  EXPECT_TRUE(file.Collect());
  EXPECT_EQ(file.Append(Record("B"), "test"), 0u);
  EXPECT_EQ(file.Rewrite({Record("C")}), 0u);
  EXPECT_EQ(file.Append(Record("D"), "test"), 0u);  // into the new file
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "B", "D"}));
  struct stat written;
  ASSERT_EQ(stat(Path().c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  EXPECT_EQ(written.st_size, 3 * 488);
}

// Appends while a rewrite is held at any of its steps (a slow disk: the new
// file's sync, the rename, the moment after it) return at once, and reach
// the file in place once the rewrite has ended.
TEST_F(RestartFileTest, AnAppendWaitsForNoStepOfARewrite) {
  for (const char* step : {"rewrite:written", "rewrite:synced", "rewrite:renamed"}) {
    SCOPED_TRACE(step);
    unlink(Path().c_str());
    RestartFile file(Path());
    RewriteGate gate(step);
    EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
    EXPECT_TRUE(file.Collect());
    uint32_t rewritten = 1;
    std::thread rewrite([&] { rewritten = file.Rewrite({Record("C")}); });
    const bool reached = gate.WaitUntilReached(1);
    if (reached) {
      EXPECT_EQ(file.Append(Record("B"), "test"), 0u);
    }
    gate.Release(1);
    rewrite.join();
    EXPECT_TRUE(reached) << "the rewrite did not reach the step";
    EXPECT_TRUE(gate.ReleasedInTime()) << "the append waited for the rewrite";
    EXPECT_EQ(rewritten, 0u);
    EXPECT_EQ(file.Append(Record("D"), "test"), 0u);
    EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "B", "D"}));
  }
}

// Activity passes overlap when one's sync lasts: the second finds the
// first's rewrite running and rewrites nothing; the first's new file takes
// every record appended meanwhile, and the next pass rewrites again.
TEST_F(RestartFileTest, APassThatFindsARewriteRunningLeavesTheFileToIt) {
  RestartFile file(Path());
  RewriteGate gate("rewrite:written");
  EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
  EXPECT_TRUE(file.Collect());
  uint32_t rewritten = 1;
  std::thread first([&] { rewritten = file.Rewrite({Record("C")}); });
  const bool reached = gate.WaitUntilReached(1);
  if (reached) {
    EXPECT_EQ(file.Append(Record("X"), "test"), 0u);
    EXPECT_FALSE(file.Collect());
    EXPECT_EQ(file.Append(Record("Y"), "test"), 0u);
    EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"A", "X", "Y"}));
  }
  gate.Release(1);
  first.join();
  EXPECT_TRUE(reached) << "the rewrite did not sync";
  EXPECT_EQ(rewritten, 0u);
  EXPECT_EQ(file.Append(Record("Z"), "test"), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "X", "Y", "Z"}));
  gate.Release(2);
  EXPECT_TRUE(file.Collect());
  EXPECT_EQ(file.Rewrite({Record("C"), Record("Z")}), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "Z"}));
}

// A process killed at each step of a rewrite, while the agent learns of
// processes that start and connect: the file it leaves holds each of its
// processes once, the one started during the rewrite included. A and B were
// recorded by an earlier pass, B has ended since; C starts while the pass
// collects, A connects again; D starts and C connects while the new file
// syncs. Before the rename the file is the one that was; after it, the new.
TEST_F(RestartFileTest, AKillAtAnyStepOfARewriteLeavesEachProcessOnce) {
  struct Case {
    const char* step;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"rewrite:written", {"A", "B", "C", "D"}},
      {"rewrite:synced", {"A", "B", "C", "D"}},
      {"rewrite:renamed", {"A", "C", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    unlink(Path().c_str());
    const pid_t child = fork();
    if (child == 0) {
      RestartFile file(Path());
      for (const char* name : {"A", "B"})
        if (file.Append(Record(name), "test") != 0) _exit(10);
      if (!file.Collect()) _exit(11);
      for (const char* name : {"C", "A"})
        if (file.Append(Record(name), "test") != 0) _exit(12);
      SetRestartFileSteps([&](const char* step) {
        if (strcmp(step, "rewrite:written") == 0)
          for (const char* name : {"D", "C"})
            if (file.Append(Record(name), "test") != 0) _exit(13);
        if (strcmp(step, c.step) == 0) kill(getpid(), SIGKILL);
      });
      file.Rewrite({Record("A"), Record("C")});
      _exit(14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    RestartFile file(Path());
    EXPECT_EQ(Names(file.Read()), c.left);
  }
}

// In a child process whose files may not grow beyond 1200 bytes, a record
// appended while a rewrite runs fits the file (two records) but not the new
// one (three). Before the rename the rewrite gives its new file up, and the
// file keeps every record; after it the append fails with 45, which says
// that the file in place lacks the record.
TEST_F(RestartFileTest, ARecordThatANewFileCannotTakeIsKeptOrReported) {
  struct Case {
    const char* step;
    uint32_t appended;
    uint32_t rewritten;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"rewrite:written", 0, ZEBRC_FAILED_FILE_WRITE, {"A", "E"}},
      {"rewrite:synced", ZEBRC_FAILED_FILE_WRITE, 0, {"C", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    unlink(Path().c_str());
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {1200, 1200};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      RestartFile file(Path());
      if (file.Append(Record("A"), "test") != 0 || !file.Collect()) _exit(11);
      SetRestartFileSteps([&](const char* step) {
        if (strcmp(step, c.step) == 0 && file.Append(Record("E"), "test") != c.appended) _exit(12);
      });
      if (file.Rewrite({Record("C"), Record("D")}) != c.rewritten) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    RestartFile file(Path());
    EXPECT_EQ(Names(file.Read()), c.left);
  }
  EXPECT_EQ(CountOf(ReadFile(QNUVO_log_file()), "RetCode(10045)"), 2) << ReadFile(QNUVO_log_file());
}

// An append leaves out a process that the file holds already, but only of
// the file it knows: one removed behind its back is made anew with it.
TEST_F(RestartFileTest, AProcessIsAppendedOnceToTheFileThatHoldsIt) {
  RestartFile file(Path());
  EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
  EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"A"}));
  EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"A"}));
  unlink(Path().c_str());
  EXPECT_EQ(file.Append(Record("A"), "test"), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"A"}));
}

TEST_F(RestartFileTest, AShortLastRecordIsIgnored) {
  {
    RestartFile file(Path());
    ASSERT_EQ(file.Append(Record("A"), "test"), 0u);
    ASSERT_EQ(file.Append(Record("B"), "test"), 0u);
  }
  WriteFile(Path(), ReadFile(Path()) + std::string(487, 'x'));
  RestartFile file(Path());
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(RestartFileTest, AFileThatIsNotTheAgentsOwnIsNotUsed) {
  const std::string target = folder_ / "target";
  {
    RestartFile file(target);
    ASSERT_EQ(file.Append(Record("A"), "test"), 0u);
  }
  ASSERT_EQ(symlink(target.c_str(), Path().c_str()), 0);
  RestartFile file(Path());
  EXPECT_TRUE(file.Read().empty());
  EXPECT_EQ(file.Append(Record("B"), "test"), ZEBRC_FAILED_FILE_OPEN);
  unlink(Path().c_str());
  WriteFile(Path(), ReadFile(target));
  chmod(Path().c_str(), 0622);  // others may write it
  EXPECT_TRUE(file.Read().empty());
  EXPECT_EQ(ReadFile(target).size(), 488u);
}

// In a child process whose files may not grow beyond 1200 bytes: a rewrite
// of three records and an append beyond the limit each fail with 45 and
// leave the two records already in the file.
TEST_F(RestartFileTest, AFileAtItsSizeLimitLosesNoRecord) {
  {
    RestartFile file(Path());
    ASSERT_EQ(file.Append(Record("A"), "test"), 0u);
    ASSERT_EQ(file.Append(Record("B"), "test"), 0u);
  }
  const std::string before = ReadFile(Path());
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1200, 1200};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    RestartFile file(Path());
    if (!file.Collect()) _exit(13);
    if (file.Rewrite({Record("C"), Record("D"), Record("E")}) != ZEBRC_FAILED_FILE_WRITE) _exit(11);
    if (file.Append(Record("F"), "test") != ZEBRC_FAILED_FILE_WRITE) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(Path()), before);
  RestartFile file(Path());
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"A", "B"}));
  const std::string log = ReadFile(QNUVO_log_file());
  EXPECT_EQ(CountOf(log, "RetCode(10045)"), 2) << log;
  // Each report names the place of its own failure: two lines of the file.
  std::set<std::string> places;
  const std::regex place("RetCode\\(10045\\) Detail\\([^)]*\\) (restart_file\\.cpp [0-9]+)");
  for (std::sregex_iterator it(log.begin(), log.end(), place), end; it != end; ++it)
    places.insert((*it)[1]);
  EXPECT_EQ(places.size(), 2u) << log;
  // Nothing of the rewrite's new file is left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    files += entry.path().filename().string().rfind("zebrst", 0) == 0;
  EXPECT_EQ(files, 1u);
}

}  // namespace
