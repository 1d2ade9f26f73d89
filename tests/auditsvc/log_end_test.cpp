// The end of an audit log settled under its lock while records of another
// writer may be in flight: a record cut at the end is watched until the
// deadline, cut back only when it did not grow at all, and left alone
// (kBusy) while it grows or while a writer finishes it. A writer whose write
// was cut short finishes its records only into a file that still ends with
// its part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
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

// Nothing is cut while another writer finishes a record cut short (it
// holds the finishing byte): kBusy at the deadline, the file as it was;
// once it lets go, the record is cut back.
TEST_F(LogEnd, NothingIsCutWhileAWriterFinishesARecord) {
  const int finishing = open(log_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(finishing, 0);
  ASSERT_EQ(auditLockRange(finishing, F_RDLCK, kAuditFinishingByte, 1, 0), 0);
  uint64_t cut = 0;
  AuditLogEnd end = auditSettleLogEnd(fd_, 0, size_, &cut, auditMonotonicNanos() + 50'000'000);
  EXPECT_EQ(end.state, AuditLogEnd::kBusy);
  EXPECT_EQ(end.error, ETIMEDOUT);
  EXPECT_EQ(cut, 0u);
  EXPECT_EQ(FileSize(), size_);
  close(finishing);
  end = auditSettleLogEnd(fd_, 0, size_, &cut, auditMonotonicNanos() + 50'000'000);
  EXPECT_EQ(end.state, AuditLogEnd::kWhole);
  EXPECT_EQ(FileSize(), whole_.size());
}

// A writer whose write took only part of its record (here the length of
// another record) finishes it when the file still ends with that part;
// when another cut the part back, appended behind it, or cut it and
// appended a record of the part's length, it writes nothing more: ESTALE,
// with where its part began, and the file as the others left it.
TEST_F(LogEnd, AWriterCutShortFinishesOnlyAFileThatStillEndsWithItsPart) {
  const auditfix::Bytes other = auditfix::Render(auditfix::Spec());
  auditfix::Spec large;
  large.data = std::string(3000, 'l');
  const auditfix::Bytes record = auditfix::Render(large);
  const size_t part = other.size();
  ASSERT_LT(part, record.size());
  const int theirs = open(log_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);  // another writer's open file
  ASSERT_GE(theirs, 0);
  const struct {
    const char* name;
    std::function<void()> change;
    int error;
    auditfix::Bytes after;  // what follows the whole record
  } cases[] = {
      {"unchanged", [] {}, 0, record},
      {"the part cut back", [&] { ASSERT_EQ(ftruncate(theirs, off_t(whole_.size())), 0); }, ESTALE, {}},
      {"a record appended behind the part",
       [&] { ASSERT_EQ(write(theirs, other.data(), other.size()), ssize_t(other.size())); }, ESTALE,
       [&] {
         auditfix::Bytes both(record.begin(), record.begin() + part);
         both.insert(both.end(), other.begin(), other.end());
         return both;
       }()},
      {"the part cut back and a record of its length appended",
       [&] {
         ASSERT_EQ(ftruncate(theirs, off_t(whole_.size())), 0);
         ASSERT_EQ(write(theirs, other.data(), other.size()), ssize_t(other.size()));
       },
       ESTALE, other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ftruncate(fd_, off_t(whole_.size())), 0);
    ASSERT_EQ(write(fd_, record.data(), part), ssize_t(part));
    c.change();
    const AuditAppend appended = auditFinishRecords(fd_, record.data(), record.size(), part);
    EXPECT_EQ(appended.error, c.error);
    EXPECT_EQ(appended.began, whole_.size());
    auditfix::Bytes expected = whole_;
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    const std::string file = ReadFile(log_);
    EXPECT_TRUE(auditfix::Bytes(file.begin(), file.end()) == expected);
  }
  close(theirs);
}

}  // namespace
