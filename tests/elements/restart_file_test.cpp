// The restart file itself: records appended while a rewrite collects end up
// in the rewritten file, an append does not wait for a rewrite's slow sync,
// a short last record is ignored, files that are not the agent's own are
// neither read nor written, and a file that reaches the size limit loses no
// record.
#include "elements/restart_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_reason.h"
#include "platform/jol/uvo_log.h"
#include "testkit/temp_folder.h"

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
  file.Collect();
  EXPECT_EQ(file.Append(Record("B"), "test"), 0u);
  EXPECT_EQ(file.Rewrite({Record("C")}), 0u);
  EXPECT_EQ(file.Append(Record("D"), "test"), 0u);  // into the new file
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "B", "D"}));
  struct stat written;
  ASSERT_EQ(stat(Path().c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  EXPECT_EQ(written.st_size, 3 * 488);
}

// A disk so slow that the agent learns of new processes while a rewrite
// syncs: the first sync lasts until the test releases it (or a minute has
// passed), later ones pass at once. One at a time.
class SlowSync {
 public:
  SlowSync() { current_ = this; }
  ~SlowSync() { current_ = nullptr; }

  static int Sync(int fd) { return current_->Hold(fd); }

  // Waits until the first sync has begun; false after a minute.
  bool WaitForTheFirst() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::minutes(1), [&] { return syncs_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The first sync ended because it was released, not after its minute.
  bool ReleasedInTime() const { return releasedInTime_; }

 private:
  int Hold(int fd) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (syncs_++ == 0) {
      changed_.notify_all();
      releasedInTime_ = changed_.wait_for(hold, std::chrono::minutes(1), [&] { return released_; });
    }
    return fsync(fd);
  }

  static inline SlowSync* current_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  int syncs_ = 0;
  bool released_ = false;
  bool releasedInTime_ = false;
};

// Appends while a rewrite syncs return at once, and reach the new file.
TEST_F(RestartFileTest, AnAppendDoesNotWaitForARewritesSync) {
  SlowSync sync;
  RestartFile file(Path(), SlowSync::Sync);
  ASSERT_EQ(file.Append(Record("A"), "test"), 0u);
  file.Collect();
  uint32_t rewritten = 1;
  std::thread rewrite([&] { rewritten = file.Rewrite({Record("C")}); });
  ASSERT_TRUE(sync.WaitForTheFirst()) << "the rewrite did not sync";
  EXPECT_EQ(file.Append(Record("B"), "test"), 0u);
  sync.Release();
  rewrite.join();
  EXPECT_TRUE(sync.ReleasedInTime()) << "the append waited for the rewrite's sync";
  EXPECT_EQ(rewritten, 0u);
  EXPECT_EQ(file.Append(Record("D"), "test"), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "B", "D"}));
}

// Activity passes overlap when one's sync lasts: the second collects and
// rewrites while the first syncs. Each rewrite holds every record
// appended since its collection began, whichever renames last.
TEST_F(RestartFileTest, OverlappingRewritesLoseNoAppendedRecord) {
  SlowSync sync;
  RestartFile file(Path(), SlowSync::Sync);
  ASSERT_EQ(file.Append(Record("A"), "test"), 0u);
  file.Collect();
  uint32_t rewritten = 1;
  std::thread first([&] { rewritten = file.Rewrite({Record("C")}); });
  ASSERT_TRUE(sync.WaitForTheFirst()) << "the rewrite did not sync";
  EXPECT_EQ(file.Append(Record("X"), "test"), 0u);
  file.Collect();
  EXPECT_EQ(file.Append(Record("Y"), "test"), 0u);
  EXPECT_EQ(file.Rewrite({Record("D")}), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"D", "X", "Y"}));
  sync.Release();
  first.join();
  EXPECT_EQ(rewritten, 0u);
  EXPECT_EQ(file.Append(Record("Z"), "test"), 0u);
  EXPECT_EQ(Names(file.Read()), (std::vector<std::string>{"C", "X", "Y", "Z"}));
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
    file.Collect();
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
  size_t reports = 0;
  for (size_t at = log.find("RetCode(10045)"); at != std::string::npos;
       at = log.find("RetCode(10045)", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << log;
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
