// The file of kept loss sums: what one agent keeps there reaches the log of
// the next, whatever its writes met (a file-size limit, a disk that fills),
// never twice and never lost; a name that is no file of the agent's user is
// refused and left as it was; a slot that is torn or forged is not read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_loss_file.h"
#include "foundation/base/zeb_loss_log.h"
#include "testkit/temp_folder.h"
#include "tests/foundation/test_support.h"

namespace {

uint64_t keepNow = 0;

constexpr ZebLossKind kFull = {ZEBRC_FAILED_DQ_NOROOM, "ZEBRC_FAILED_DQ_NOROOM", "records lost"};

class LossKeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebLogOk();
    keepNow = 1000;
    zebSetLossClock([] { return keepNow; });
    Forget();
    std::filesystem::remove(QNUVO_log_file());
    kept = QNUVO_log_file() + ".sums";
  }
  void TearDown() override {
    zebFlushLosses(true);
    zebSetLossClock(nullptr);
  }

  // Logs every sum, then forgets the sources: their next loss is logged at
  // once.
  static void Forget() {
    zebFlushLosses(true);
    keepNow += ZEB_LOSS_REPORT_SECONDS;
    zebFlushLosses(false);
  }

  // The records that the log's lines of kFull count.
  uint64_t Logged() const {
    static const std::regex line("Reason\\(([0-9]+)\\) RetCode\\(10018\\)");
    uint64_t sum = 0;
    for (const std::string& text : folder.LogLines()) {
      std::smatch match;
      if (std::regex_search(text, match, line)) sum += std::stoull(match[1]);
    }
    return sum;
  }
  // The log's lines that hold text.
  size_t LinesWith(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : folder.LogLines()) n += line.find(text) != std::string::npos;
    return n;
  }

  TempLogFolder folder;
  std::string kept;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs body in a child with a file system of bytes of its own at folder (a
// tmpfs in a mount namespace of the child): true when it ran, false when no
// such file system can be made here.
bool RunOnSmallDisk(const std::string& folder, const char* bytes, const std::function<void()>& body) {
  std::filesystem::create_directories(folder);
  const pid_t child = fork();
  if (child == 0) {
    const std::string size = std::string("size=") + bytes;
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
      _exit(77);
    const bool failedBefore = ::testing::Test::HasFailure();
    body();
    _exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1);
  return WIFEXITED(status) && WEXITSTATUS(status) != 77;
}

// Takes every free byte of the file system at folder.
void Fill(const std::string& folder) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string page(4096, 'f');
  while (write(fd, page.data(), page.size()) > 0) {
  }
  close(fd);
}

// An agent that loses records at every activity pass, on a small disk that
// is full from the start, fills as its sums grow, or cuts a write short, is
// killed; the next agent starts. Every record is logged once, and the first
// agent said once why it could not keep them.
TEST_F(LossKeepTest, AFullDiskCostsNoCount) {
  struct Row {
    const char* name;
    const char* disk;
    int fillAt;     // the pass that finds the disk filled; -1: never
    int newPerPass; // sources that start losing at each pass
  };
  const Row rows[] = {
      {"no room from the start", "64k", 0, 1},
      {"the disk fills as the sums grow, from the fifth pass on", "64k", 4, 10},
      {"writes cut short by an 8 KiB disk", "8k", -1, 10},
  };
  constexpr int kPasses = 20;
  const std::string disk = QNUVO_log_file() + ".disk";
  const std::string keptOnDisk = disk + "/zebapipe.log.sums";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(QNUVO_log_file());
    const bool ran = RunOnSmallDisk(disk, row.disk, [&] {
      RunKilledAgent([&] {
        zebKeepLossSums(keptOnDisk);
        for (int pass = 0; pass < kPasses; ++pass) {
          if (pass == row.fillAt) Fill(disk);
          for (int s = 0; s < row.newPerPass * (pass + 1); ++s)
            zebLost(ZEB_HERE, kFull, std::string(100, 'S') + " process " + std::to_string(s), 1);
          zebFlushLosses(false);
        }
      });
      zebKeepLossSums(keptOnDisk);
    });
    if (!ran) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(LinesWith("ZEBRC_FAILED_FILE_WRITE " + keptOnDisk), 1u) << Join(folder.LogLines());
    const uint64_t lost = row.newPerPass * kPasses * (kPasses + 1) / 2;
    EXPECT_EQ(Logged(), lost) << Join(folder.LogLines());
    Forget();
  }
}

// Whatever stands at the name and is no file of the agent's user is named
// in the log with the fix, never written or followed; the sums are logged
// at once instead.
TEST_F(LossKeepTest, ANameThatIsNoFileOfTheAgentsUserIsRefused) {
  const std::string target = QNUVO_log_file() + ".target";
  struct Row {
    const char* name;
    const char* said;
    std::function<bool()> plant;  // false: cannot be made here
  };
  const std::string forged = "ZEBLOSS1 forged sums of another user\n";
  const Row rows[] = {
      {"a symbolic link", "is a symbolic link",
       [&] { return symlink(target.c_str(), kept.c_str()) == 0; }},
      {"a folder", "is a folder", [&] { return mkdir(kept.c_str(), 0700) == 0; }},
      {"a FIFO", "is a FIFO", [&] { return mkfifo(kept.c_str(), 0600) == 0; }},
      {"a device", "is a device",
       [&] { return mknod(kept.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"another user's file", "is a file of user",
       [&] {
         std::ofstream(kept) << forged;
         return chown(kept.c_str(), 54321, 54321) == 0;
       }},
      {"a second link of a file", "is a file with several links",
       [&] { return link(target.c_str(), kept.c_str()) == 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(QNUVO_log_file());
    std::filesystem::remove_all(kept);
    std::ofstream(target) << forged;
    if (!row.plant()) {
      std::cout << "skipped " << row.name << ": " << strerror(errno) << "\n";
      continue;
    }
    struct stat before;
    ASSERT_EQ(lstat(kept.c_str(), &before), 0);
    zebKeepLossSums(kept);
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 2);
    zebFlushLosses(false);
    EXPECT_EQ(LinesWith(kept + " " + row.said), 1u) << Join(folder.LogLines());
    EXPECT_EQ(LinesWith("remove or move aside what is there"), 1u);
    EXPECT_EQ(Logged(), 3u) << Join(folder.LogLines());
    struct stat after;
    ASSERT_EQ(lstat(kept.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(ReadFile(target), forged);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(ReadFile(kept), forged);
    }
    Forget();
    std::filesystem::remove_all(kept);
  }
}

// The slots of a file: the newest sound one is read; one cut short, with a
// wrong hash or a length past its room is not.
TEST_F(LossKeepTest, TheNewestSoundSlotIsRead) {
  const std::vector<ZebKeptLoss> older = {{18, "ZEBRC_FAILED_DQ_NOROOM", "SRV1 process 7", 5,
                                           "records lost", "a.cpp", 10}};
  const std::vector<ZebKeptLoss> newer = {{18, "ZEBRC_FAILED_DQ_NOROOM", "SRV1 process 7", 9,
                                           "records lost", "a.cpp", 11}};
  // A file of slot 0 and slot 1.
  auto file = [](const std::string& first, const std::string& second) {
    std::string bytes = first;
    if (!second.empty()) {
      bytes.resize(ZEB_KEPT_SLOT_BYTES, '\0');
      bytes += second;
    }
    return bytes;
  };
  const std::string slot1 = ZebKeptSlot(older, 1);
  const std::string slot2 = ZebKeptSlot(newer, 2);
  std::string badHash = slot2;
  badHash.back() = '\t';
  std::string tooLong = slot2;
  const uint64_t past = ZEB_KEPT_SLOT_BYTES;
  memcpy(tooLong.data() + offsetof(ZebKeptSlotHeader, length), &past, sizeof past);
  struct Row {
    const char* name;
    std::string bytes;
    uint64_t count;  // 0: none read
  };
  const Row rows[] = {
      {"the newer in slot 1", file(slot1, slot2), 9},
      {"the newer in slot 0", file(slot2, slot1), 9},
      {"the newer cut short", file(slot1, slot2.substr(0, slot2.size() - 3)), 5},
      {"the newer's header cut short", file(slot1, slot2.substr(0, 20)), 5},
      {"the newer with a wrong hash", file(slot1, badHash), 5},
      {"the newer longer than its room", file(tooLong, slot1), 5},
      {"one slot alone", file(slot1, ""), 5},
      {"a forged slot alone", file(badHash, ""), 0},
      {"text of another format", "zeb-loss-sums 10 1\nnot sums\n", 0},
      {"nothing", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ZebKeptSet set = ZebNewestKeptSet(row.bytes);
    EXPECT_EQ(set.sums.empty() ? 0 : set.sums[0].count, row.count);
    if (row.count != 0) {
      EXPECT_EQ(set.sums.size(), 1u);
    }
  }
}

// An agent killed as it wrote its newest sums leaves the ones it kept
// before: the next agent logs those, and the forged or torn slot is no loss.
TEST_F(LossKeepTest, AWriteCutByAKillLeavesTheSumsKeptBefore) {
  RunKilledAgent([&] {
    zebKeepLossSums(kept);
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);  // logged at once
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 4);
    zebFlushLosses(false);  // slot 0 keeps 4
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 2);
    zebFlushLosses(false);  // slot 1 keeps 6
  });
  EXPECT_EQ(Logged(), 1u);
  // The second write, cut by the kill.
  std::filesystem::resize_file(kept, ZEB_KEPT_SLOT_BYTES + sizeof(ZebKeptSlotHeader) + 10);
  zebKeepLossSums(kept);
  EXPECT_EQ(Logged(), 1u + 4u) << Join(folder.LogLines());
}

}  // namespace
