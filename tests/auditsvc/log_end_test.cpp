// The end of an audit log settled under its lock while records of another
// writer may be in flight: a record cut at the end is watched until the
// deadline, cut back only when it did not grow at all, and left alone
// (kBusy) while it grows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auditsvc/audit_log_end.h"
#include "testkit/audit_records.h"
#include "testkit/temp_folder.h"
#include "tests/support/thread_state.h"

namespace {

class LogEnd : public ::testing::Test {
 protected:
  // A whole record and the first half of a second one.
  void SetUp() override {
    whole_ = auditfix::Render(auditfix::Spec());
    const auditfix::Bytes cut = auditfix::Render(auditfix::Spec());
    fd_ = open(log_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(write(fd_, whole_.data(), whole_.size()), ssize_t(whole_.size()));
    ASSERT_EQ(write(fd_, cut.data(), cut.size() / 2), ssize_t(cut.size() / 2));
    size_ = whole_.size() + cut.size() / 2;
  }
  void TearDown() override { close(fd_); }

  uint64_t FileSize() const {
    struct stat st;
    return fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
  }

  TempFolder folder_;
  std::string log_ = folder_ / "eb.log";
  auditfix::Bytes whole_;
  uint64_t size_ = 0;
  int fd_ = -1;
};

TEST_F(LogEnd, ACutRecordThatDoesNotGrowByTheDeadlineIsCutBack) {
  uint64_t cut = 0;
  const AuditLogEnd end = auditSettleLogEnd(fd_, 0, size_, &cut, auditMonotonicNanos() + 50'000'000);
  EXPECT_EQ(end.state, AuditLogEnd::kWhole);
  EXPECT_EQ(end.at, whole_.size());
  EXPECT_EQ(cut, size_ - whole_.size());
  EXPECT_EQ(FileSize(), whole_.size());
}

TEST_F(LogEnd, ACutRecordThatGrowsButStaysCutIsLeftBusy) {
  std::atomic<pid_t> watcher{0};
  uint64_t cut = 0;
  AuditLogEnd end{};
  std::thread watching([&] {
    watcher = ThisThread();
    end = auditSettleLogEnd(fd_, 0, size_, &cut, auditMonotonicNanos() + 2'000'000'000);
  });
  EXPECT_TRUE(WaitUntil([&] { return watcher != 0 && Napping(watcher); }, std::chrono::seconds(60)));
  EXPECT_EQ(write(fd_, "x", 1), 1);
  watching.join();
  EXPECT_EQ(end.state, AuditLogEnd::kBusy);
  EXPECT_EQ(end.error, ETIMEDOUT);
  EXPECT_EQ(end.at, whole_.size());
  EXPECT_EQ(cut, 0u);
  EXPECT_EQ(FileSize(), size_ + 1);
}

}  // namespace
