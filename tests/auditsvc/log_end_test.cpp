// The end of an audit log file as a writer settles it before its append:
// what follows the last whole record is cut back and said, nothing at or
// below it ever is, bytes that are no record between records stay, a file
// that is no audit log is left as it is whatever its size, and the
// boundaries a writer starts from (its own last end, the file's hint) are
// taken only where they still are boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "auditfile/audit_append.h"
#include "auditfile/audit_log_end.h"
#include "testkit/audit_records.h"
#include "testkit/temp_folder.h"

namespace {

using auditfix::Bytes;

// Pieces of a log's content.
Bytes Record(uint32_t data = 100) {
  auditfix::Spec spec;
  spec.data = std::string(data, 'd');
  return auditfix::Render(spec);
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Front(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr AuditEnd kNone{UINT64_MAX, UINT64_MAX};

class LogEnd : public ::testing::Test {
 protected:
  void Write(const Bytes& content) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(log_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(write(fd_, content.data(), content.size()), ssize_t(content.size()));
  }
  Bytes Content() const {
    struct stat st;
    fstat(fd_, &st);
    Bytes bytes(size_t(st.st_size));
    EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
  }
  AuditSettled Settle(const AuditEnd& own = kNone) { return auditSettleEnd(fd_, Content().size(), own); }
  // Appends through appender, keeping what it said.
  int Append(AuditAppender& appender, const Bytes& records) {
    return appender.append(fd_, records.data(), records.size(),
                           [this](const AuditSettled& settled) { said_.push_back(settled); });
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  TempFolder folder_;
  std::string log_ = folder_ / "eb.log";
  int fd_ = -1;
  std::vector<AuditSettled> said_;
};

const Bytes kA = Record(100), kB = Record(333), kC = Record(7);

// A record whose message holds a whole record of its own, as a replayed or
// forwarded message may, and where that inner record ends in it.
Bytes Carrier() {
  auditfix::Spec spec;
  spec.data = std::string(kC.begin(), kC.end()) + std::string(40, 'o');
  return auditfix::Render(spec);
}
const Bytes kCarrier = Carrier();
const size_t kCarrierInnerEnd = kCarrier.size() - 40 - auditfix::WordAt(kCarrier, 32);

// What follows the last whole record is cut back and said; the records stay.
TEST_F(LogEnd, WhatFollowsTheLastWholeRecordIsCutBack) {
  const struct {
    const char* name;
    Bytes tail;
    AuditWalk::Tail cut;
  } cases[] = {
      {"nothing", {}, AuditWalk::kNone},
      {"half a record", Front(kC, kC.size() / 2), AuditWalk::kCut},
      {"a record but its last byte", Front(kC, kC.size() - 1), AuditWalk::kCut},
      {"the first 10 bytes of a header", Front(kC, 10), AuditWalk::kCut},
      {"24 bytes of text", Text("not this system's bytes"), AuditWalk::kNotRecords},
      {"1 byte of text", Text("z"), AuditWalk::kNotRecords},
      {"a record cut short that holds a whole record", Front(kCarrier, kCarrierInnerEnd + 3), AuditWalk::kCut},
      {"4000 bytes of text", Text(std::string(4000, 'z')), AuditWalk::kNotRecords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes records = Join({kA, kB});
    Write(Join({records, c.tail}));
    const AuditSettled settled = Settle();
    EXPECT_EQ(settled.error, 0);
    EXPECT_EQ(settled.cut, c.cut);
    EXPECT_EQ(settled.end.end, records.size());
    EXPECT_EQ(settled.end.lastStart, kA.size());
    EXPECT_TRUE(Content() == records);
    if (c.cut != AuditWalk::kNone) {
      EXPECT_EQ(settled.cutAt, records.size());
      EXPECT_EQ(settled.cutBytes, c.tail.size());
      // A record cut short was cut back; bytes were.
      EXPECT_NE(auditCutText(settled).find("at offset " + std::to_string(records.size()) + " (" +
                                           std::to_string(c.tail.size()) + (c.tail.size() == 1 ? " byte) " : " bytes) ") +
                                           (c.cut == AuditWalk::kCut ? "was cut back" : "were cut back")),
                std::string::npos);
    }
  }
}

// Bytes that are no record between whole records (another program's, in a
// log that an earlier version wrote) stay where they are and are said; a
// tail behind the last record is still cut. A record whose own message holds
// a whole record's bytes is one record: nothing inside it passes for one.
TEST_F(LogEnd, BytesBetweenRecordsStay) {
  auditfix::Spec inner;
  inner.data = std::string(50, 'i');
  const Bytes fake = auditfix::Render(inner);
  auditfix::Spec outer;
  outer.data = std::string(fake.begin(), fake.end()) + std::string(9, 'o');
  const Bytes carrier = auditfix::Render(outer);
  const Bytes text = Text("foreign bytes!"), tail = Text("more foreign bytes at the end");
  Write(Join({kA, text, carrier, text, kB, tail}));
  const AuditSettled settled = Settle();
  EXPECT_EQ(settled.error, 0);
  ASSERT_EQ(settled.islands.size(), 2u);
  EXPECT_EQ(settled.islands[0].at, kA.size());
  EXPECT_EQ(settled.islands[0].bytes, text.size());
  EXPECT_EQ(settled.islands[1].at, kA.size() + text.size() + carrier.size());
  EXPECT_EQ(settled.cut, AuditWalk::kNotRecords);
  EXPECT_EQ(settled.cutBytes, tail.size());
  EXPECT_TRUE(Content() == Join({kA, text, carrier, text, kB}));
  EXPECT_NE(auditIslandText(settled.islands[0]).find(std::to_string(text.size()) + " bytes at offset " +
                                                     std::to_string(kA.size()) + " are no audit record"),
            std::string::npos);
}

// A whole record that lies between bytes that are no record is never cut:
// only what follows the last whole record is.
TEST_F(LogEnd, AWholeRecordBetweenForeignBytesIsKept) {
  const Bytes text = Text("foreign bytes!");
  Write(Join({kA, text, kB, text}));
  const AuditSettled settled = Settle();
  EXPECT_EQ(settled.error, 0);
  EXPECT_TRUE(Content() == Join({kA, text, kB}));
}

// A file that does not begin with a record is no audit log: nothing is cut,
// whatever its size. Only bytes that begin a header (fewer than a header)
// are a first record cut short, and cut.
TEST_F(LogEnd, AFileThatIsNoAuditLogIsLeftAsItIs) {
  const std::string text =
      "This is a text file where an audit log was expected; it holds no audit record at all, none whatsoever.";
  for (size_t n = 1; n <= 100; ++n) {
    SCOPED_TRACE(n);
    const Bytes content = Text(text.substr(0, n));
    Write(content);
    EXPECT_EQ(Settle().error, EBADMSG);
    EXPECT_TRUE(Content() == content);
  }
  Write(Join({Text("junk at the start"), kA}));
  EXPECT_EQ(Settle().error, EBADMSG);
  for (size_t n : {4, 8, 20, 35}) {
    SCOPED_TRACE(n);
    Write(Front(kA, n));
    const AuditSettled settled = Settle();
    EXPECT_EQ(settled.error, 0);
    EXPECT_EQ(settled.cut, AuditWalk::kCut);
    EXPECT_EQ(Content().size(), 0u);
  }
}

// A writer starts from its own last end only where that still is a
// boundary: a log emptied and written again since must not be cut from
// there. Here the old end falls inside a whole record whose own bytes end
// in what looks like the first bytes of a header.
TEST_F(LogEnd, AnOwnEndThatIsNoLongerABoundaryIsNotTaken) {
  auditfix::Spec spec;
  spec.data = std::string(200, 'x');
  Bytes trap = auditfix::Render(spec);
  const size_t at = trap.size() - 20;  // 20 bytes before its end: a header's first bytes
  std::copy(kC.begin(), kC.begin() + 20, trap.begin() + long(at));
  Write(Join({kA, trap}));
  const AuditEnd stale{0, kA.size() + at};  // a record of another length ended there before
  const AuditSettled settled = Settle(stale);
  EXPECT_EQ(settled.error, 0);
  EXPECT_EQ(settled.cut, AuditWalk::kNone);
  EXPECT_TRUE(Content() == Join({kA, trap}));
}

// The hint lets a writer start late in the file; one that names no
// boundary (garbage, a wrong offset, short) is not taken, and the walk from
// the start finds the same end. What is to be cut is found from the start
// whatever the hint says: a hint may name a record inside a record.
TEST_F(LogEnd, AHintIsTakenOnlyWhereItNamesARecord) {
  const Bytes text = Text("foreign bytes!");
  const Bytes content = Join({kA, text, kB, kC});
  const uint64_t cStart = kA.size() + text.size() + kB.size();
  // The hint's value: the last record's start and end, two 64-bit words.
  auto hint = [](uint64_t lastStart, uint64_t end) {
    Bytes value(16);
    memcpy(value.data(), &lastStart, 8);
    memcpy(value.data() + 8, &end, 8);
    return value;
  };
  const struct {
    const char* name;
    Bytes value;
    bool taken;
  } cases[] = {
      {"the last record", hint(cStart, content.size()), true},
      {"a wrong offset", hint(cStart + 4, content.size()), false},
      {"40 bytes of garbage", Bytes(40, 0xEE), false},
      {"1 byte", Bytes(1, 0), false},
      {"0 bytes", Bytes(), false},
  };
  for (const auto& c : cases) {
    for (const bool tail : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tail ? ", a record cut short behind" : ""));
      Write(tail ? Join({content, Front(kA, 30)}) : content);
      ASSERT_EQ(fsetxattr(fd_, "user.zebu.end", c.value.data(), c.value.size(), 0), 0) << strerror(errno);
      const AuditSettled settled = Settle();
      EXPECT_EQ(settled.error, 0);
      // From the hint the walk does not pass the foreign bytes; from the start it does.
      EXPECT_EQ(settled.islands.size(), c.taken && !tail ? 0u : 1u);
      EXPECT_EQ(settled.end.end, content.size());
      EXPECT_TRUE(Content() == content);
    }
  }
}

// A hint that names a record inside another record's message (left stale,
// or set by another program) never decides a cut: the record that holds it
// is found from the start, and only what follows it is cut.
TEST_F(LogEnd, AHintInsideARecordCutsNothingOfIt) {
  const uint64_t innerStart = kA.size() + kCarrierInnerEnd - kC.size();
  for (const bool cutAfter : {false, true}) {
    SCOPED_TRACE(cutAfter ? "a record cut short behind it" : "whole records only");
    const Bytes records = Join({kA, kCarrier, kB});
    Write(cutAfter ? Join({records, Front(kC, 20)}) : records);
    const uint64_t value[2] = {innerStart, innerStart + kC.size()};
    ASSERT_EQ(fsetxattr(fd_, "user.zebu.end", value, sizeof value, 0), 0) << strerror(errno);
    const AuditSettled settled = Settle();
    EXPECT_EQ(settled.error, 0);
    EXPECT_EQ(settled.end.end, records.size());
    EXPECT_TRUE(settled.islands.empty());
    EXPECT_TRUE(Content() == records);
  }
}

// An appender writes at the settled end, leaves its end as the hint as it
// closes the file, and a failed write (a file-size limit) leaves nothing of
// its records.
TEST_F(LogEnd, AnAppendWritesAtTheEndAndAFailedOneLeavesNothing) {
  Write(Join({kA, Text("tail")}));
  AuditAppender appender;
  ASSERT_EQ(Append(appender, kB), 0);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0].cut, AuditWalk::kNotRecords);
  EXPECT_TRUE(Content() == Join({kA, kB}));
  appender.leaveHint(fd_);
  AuditRecordReader reader(fd_);
  AuditEnd hint;
  ASSERT_TRUE(auditReadEndHint(reader, fd_, Content().size(), &hint));
  EXPECT_EQ(hint.lastStart, kA.size());
  EXPECT_EQ(hint.end, kA.size() + kB.size());

  const size_t before = Content().size();
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = before + kC.size() / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int error = Append(appender, kC);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(Content() == Join({kA, kB}));
}

// A writer that keeps the log open leaves its end as the hint after every
// 64 KiB it appends, not only as it closes the file: a writer that comes
// later walks at most that much of its records.
TEST_F(LogEnd, AWriterThatStaysOpenLeavesAHintEvery64KiB) {
  Write(kA);
  AuditAppender appender;
  const Bytes record = Record(1000);
  for (int i = 0; i < 3 * 64; ++i) ASSERT_EQ(Append(appender, record), 0);
  AuditRecordReader reader(fd_);
  AuditEnd hint;
  const uint64_t size = Content().size();
  ASSERT_TRUE(auditReadEndHint(reader, fd_, size, &hint));
  EXPECT_LE(size - hint.end, 64u * 1024);
  EXPECT_EQ(hint.end - hint.lastStart, record.size());
}

}  // namespace

namespace {

// A record of one shape (the same lengths, so the same header) whose data
// is all `fill`.
Bytes Shaped(char fill) {
  auditfix::Spec spec;
  spec.data = std::string(200, fill);
  return auditfix::Render(spec);
}

// The records of the file at fd as a walk from its start reads them; a
// failure where the walk finds anything else.
std::vector<Bytes> WalkedRecords(int fd) {
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  AuditRecordReader reader(fd);
  std::vector<Bytes> records;
  for (uint64_t at = 0;;) {
    const AuditStep step = auditStepAt(reader, at, uint64_t(st.st_size));
    if (step.kind == AuditStep::kEnd) return records;
    if (step.kind != AuditStep::kRecord) {
      ADD_FAILURE() << "no whole record at offset " << at;
      return records;
    }
    Bytes record(step.length);
    EXPECT_EQ(pread(fd, record.data(), record.size(), off_t(at)), ssize_t(record.size()));
    records.push_back(record);
    at += step.length;
  }
}

// Writer B of the same element writes records of A's shape, whole or cut
// short as a kill inside its write leaves them, at the end that A knows or
// behind one whole record. A's next records are acknowledged only where
// they landed: the log reads as exactly the records written, each whole,
// and none that nobody wrote.
TEST_F(LogEnd, ARecordCutShortOfAWritersOwnShapeNeverPassesForItsRecord) {
  const Bytes a1 = Shaped('a'), a2 = Shaped('b'), a3 = Shaped('c'), b1 = Shaped('x'), b2 = Shaped('y');
  const struct {
    const char* name;
    Bytes left;                // what B left at A's end
    std::vector<Bytes> whole;  // of it, the whole records
  } cases[] = {
      {"a whole record", b1, {b1}},
      {"its header", Front(b1, LOG_HDR_SIZE), {}},
      {"its header and 4 bytes", Front(b1, LOG_HDR_SIZE + 4), {}},
      {"a record but its last byte", Front(b1, b1.size() - 1), {}},
      {"a whole record and the header of the next", Join({b1, Front(b2, LOG_HDR_SIZE)}), {b1}},
      {"a whole record and the next but its last byte", Join({b1, Front(b2, b2.size() - 1)}), {b1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write({});
    said_.clear();
    AuditAppender a;
    ASSERT_EQ(Append(a, a1), 0);
    ASSERT_EQ(write(fd_, c.left.data(), c.left.size()), ssize_t(c.left.size()));  // B, without A's knowing
    ASSERT_EQ(Append(a, a2), 0);
    ASSERT_EQ(Append(a, a3), 0);
    std::vector<Bytes> expected = {a1};
    expected.insert(expected.end(), c.whole.begin(), c.whole.end());
    expected.push_back(a2);
    expected.push_back(a3);
    EXPECT_TRUE(WalkedRecords(fd_) == expected) << WalkedRecords(fd_).size() << " records";
    EXPECT_EQ(said_.size(), c.whole.size() == 0 || c.left.size() > b1.size() ? 1u : 0u);
  }
}

}  // namespace
