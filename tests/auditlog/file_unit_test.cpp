// The file unit: its reader over good, foreign, cut and bad records, its
// access modes, the removing read with its temporary unit, unit names, and
// a record that a writer is still appending.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "auditlog/zebu_file_unit.h"
#include "auditfile/audit_file_lock.h"
#include "tests/auditlog/log_fixture.h"
#include "tests/support/thread_state.h"
#include "testkit/wait_until.h"

namespace {

using logfix::Bytes;
using logfix::Record;
using logfix::SeqOf;

class FileUnit : public logfix::LogTest {
 protected:
  // Reads the file through a browsing unit to its end or first failure:
  // the sequence numbers read; the printed text and end flag aside.
  std::vector<int> ReadAll(const std::string& path, std::string* printed, uint32_t* end = nullptr) {
    CLogFile unit;
    unit.setName(path.c_str());
    std::vector<int> seqs;
    *printed = logfix::Printed([&] {
      if (unit.Open() != 1) return;
      while (const unsigned char* record = unit.getNextRecord(1)) seqs.push_back(SeqOf(record));
      if (end) *end = unit.m_bEndOfData;
      unit.Close();
    });
    return seqs;
  }
};

Bytes FileBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

Bytes WithWord(Bytes record, size_t offset, uint32_t value) {
  auditfix::SetWord(&record, offset, value);
  return record;
}

// A record whose user data is "seq=N;" followed by the bytes of another
// record and a few more: a perfect record header inside a record's own bytes.
Bytes Carrying(int seq, const Bytes& inner) {
  auditfix::Spec s;
  s.data = "seq=" + std::to_string(seq) + ";" + std::string(inner.begin(), inner.end()) + "...";
  s.tag = "";
  return auditfix::Render(s);
}

// The reader goes from record to record; bytes that are no record between
// records are skipped to the next whole record and said with their offset
// and length, never searched inside a record's own bytes; what is no whole
// record at the end is said and left unread (the end of the log); a record
// whose blocks are bad stops the read as a failure.
TEST_F(FileUnit, ReadsRecordsSkippingWhatIsNoRecordAndStopsAtABadOne) {
  const Bytes one = Record(1), two = Record(2, 300);
  Bytes cut = Record(3, 500);
  cut.resize(cut.size() - 200);
  const std::string after = std::to_string(one.size()), afterTwo = std::to_string(one.size() + two.size());
  const Bytes text = auditfix::AsBytes("not a record, 24 bytes.\n");
  const Bytes fake = Record(99);
  const std::string atEnd = " at the end of the log are no whole record: not read";
  struct Case {
    const char* name;
    Bytes file;
    std::vector<int> seqs;
    uint32_t end;
    std::vector<int> messages;
    std::string printed;  // a part of the text printed
  } cases[] = {
      {"empty file", {}, {}, 1, {}, ""},
      {"stray bytes after a record, fewer than a header", logfix::Join({one, Bytes(10, 'x')}), {1}, 1, {}, ""},
      {"a partial header only", Bytes(20, 0), {}, 1, {}, ""},
      {"cut inside the user data", logfix::Join({one, two, cut}), {1, 2}, 1, {2033},
       std::to_string(cut.size()) + " bytes at offset " + afterTwo + atEnd},
      {"lengths beyond 0x7FFFFFFF", logfix::Join({one, WithWord(Record(2), 28, 0x7FFFFF00)}), {1}, 1, {2033},
       std::to_string(Record(2).size()) + " bytes at offset " + after + atEnd},
      {"unknown type", WithWord(Record(1), 0, 0x20585958), {}, 1, {2033}, " bytes at offset 0" + atEnd},
      {"unknown version", WithWord(Record(1), 4, 7), {}, 1, {2033}, " bytes at offset 0" + atEnd},
      {"detail shorter than its blocks", WithWord(Record(1), 24, 100), {}, 0, {2017}, ""},
      {"foreign byte order", Record(5, 24, true, "X", auditfix::Order::Reversed), {5}, 1, {}, ""},
      {"text between records", logfix::Join({one, text, two, text, text}), {1, 2}, 1, {2033, 2033},
       "24 bytes at offset " + after + " are no audit record: skipped"},
      {"text before a record that carries a record", logfix::Join({one, text, Carrying(4, fake), two}), {1, 4, 2}, 1,
       {2033}, "24 bytes at offset " + after + " are no audit record: skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("case.log");
    logfix::WriteBytes(path, c.file);
    std::string printed;
    uint32_t end = 9;
    EXPECT_EQ(ReadAll(path, &printed, &end), c.seqs);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(logfix::Messages(printed), c.messages) << printed;
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

// A header that declares more bytes than the file holds (a damaged length,
// here close to 2 GiB) is checked against the file before a buffer of that
// length is had: the read stops there as at a cut record, and the buffer
// never grew past the file.
TEST_F(FileUnit, ADeclaredLengthIsCheckedAgainstTheFileBeforeItIsAllocated) {
  const Bytes one = Record(1), damaged = WithWord(Record(2), 28, 0x7FFF0000);
  const std::string path = Path("damaged.log");
  logfix::WriteBytes(path, logfix::Join({one, damaged}));
  CLogFile unit;
  unit.setName(path.c_str());
  std::vector<int> seqs;
  const std::string printed = logfix::Printed([&] {
    ASSERT_EQ(unit.Open(), 1u);
    while (const unsigned char* record = unit.getNextRecord(1)) seqs.push_back(SeqOf(record));
  });
  EXPECT_EQ(seqs, std::vector<int>{1});
  EXPECT_NE(printed.find(std::to_string(damaged.size()) + " bytes at offset " + std::to_string(one.size()) +
                         " at the end of the log are no whole record: not read"),
            std::string::npos)
      << printed;
  EXPECT_LE(unit.m_oBuffer.length(), one.size() + damaged.size());
}

TEST_F(FileUnit, ReadsVersionOneRecordsUpgraded) {
  auditfix::Spec s;
  s.version = 1;
  s.appDefVersion = 1;
  s.msgVersion = 1;
  s.optsVersion = 1;
  s.data = "seq=7;";
  logfix::WriteBytes(Path("v1.log"), auditfix::Render(s));
  CLogFile unit;
  unit.setName(Path("v1.log").c_str());
  ASSERT_EQ(unit.Open(), 1u);
  const unsigned char* record = unit.getNextRecord(0);
  ASSERT_NE(record, nullptr);
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  EXPECT_EQ(hdr.version, LOG_VERSION);
  EXPECT_EQ(hdr.ulSizeDtlHdr, LOG_GET_DTL_SIZE);
  EXPECT_EQ(SeqOf(record), 7);
}

TEST_F(FileUnit, AccessValuesOpenTheirModes) {
  const Bytes two = logfix::Join({Record(1), Record(2)});
  const std::string path = Path("modes.log");
  struct Case {
    uint32_t access;
    unsigned long opened;
    uint32_t rba;
    size_t sizeAfter;
  } cases[] = {
      {ZEBU_FACCESS_BROWSE, 1, 0, two.size()},
      {ZEBU_FACCESS_APPEND, 1, static_cast<uint32_t>(two.size()), two.size()},
      {ZEBU_FACCESS_OVERWRITE, 1, 0, 0},
      {3, 0, 0, two.size()},  // append and overwrite together: no mode
      {ZEBU_FACCESS_REMOVE, 1, 0, two.size()},
  };
  for (const Case& c : cases) {
    logfix::WriteBytes(path, two);
    CLogFile unit;
    unit.setName(path.c_str());
    unit.m_iAccess = c.access;
    std::string printed = logfix::Printed([&] { EXPECT_EQ(unit.Open(), c.opened) << c.access; });
    EXPECT_EQ(unit.m_ulRba, c.rba) << c.access;
    EXPECT_EQ(unit.Close(), 1u);
    EXPECT_EQ(ReadFile(path).size(), c.sizeAfter) << c.access;
    EXPECT_EQ(logfix::Messages(printed), c.opened ? std::vector<int>{} : std::vector<int>{2033}) << printed;
  }
}

TEST_F(FileUnit, OnlyRegularFilesAreLogs) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CLogFile unit;
  unit.setName(fifo.c_str());
  std::string printed = logfix::Printed([&] { EXPECT_EQ(unit.Open(), 0u); });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2033});
}

TEST_F(FileUnit, AppendOffsetWrapsAtFourGigabytes) {
  const std::string path = Path("big.log");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 100), 0);  // sparse: no disk used
  // Three records fill it: only their headers are written.
  const uint32_t lengths[] = {0x7FFFFFFF - 2000, 0x7FFFFFFF, 2102};
  off_t at = 0;
  for (uint32_t length : lengths) {
    const Bytes header = WithWord(Record(0), 28, length - 36 - 1744);
    ASSERT_EQ(pwrite(fd, header.data(), 36, at), 36);
    at += length;
  }
  ASSERT_EQ(at, (off_t{1} << 32) + 100);
  close(fd);
  CLogFile unit;
  unit.setName(path.c_str());
  unit.m_iAccess = ZEBU_FACCESS_APPEND;
  ASSERT_EQ(unit.Open(), 1u);
  EXPECT_EQ(unit.m_ulRba, 100u);
  Bytes record = Record(1);
  unit.m_ulRecLen = static_cast<uint32_t>(record.size());
  EXPECT_EQ(unit.addRecord(record.data()), 0u);
  EXPECT_EQ(unit.Commit(), 1u);
  EXPECT_EQ(unit.m_ulRba, 100u + record.size());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), (uint64_t{1} << 32) + 100 + record.size());
}

TEST_F(FileUnit, FilteredReadMovesPastSkippedRecords) {
  const Bytes a = Record(1, 24, false, "A"), b = Record(2, 100, false, "B"), c = Record(3, 24, false, "C");
  logfix::WriteBytes(Path("three.log"), logfix::Join({a, b, c}));
  Where("APPDEF.NAME=C");
  CLogFile unit;
  unit.setName(Path("three.log").c_str());
  ASSERT_EQ(unit.Open(), 1u);
  const unsigned char* record = unit.getNextRecord(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(SeqOf(record), 3);
  EXPECT_EQ(unit.m_ulRba, a.size() + b.size());
  EXPECT_EQ(unit.m_ulRecLen, c.size());
}

TEST_F(FileUnit, RemovingReadKeepsTheSkippedRecordsAsideInOrder) {
  logfix::WriteBytes(Path("three.log"),
                     logfix::Join({Record(1, 24, false, "A"), Record(2, 24, false, "B"), Record(3, 900, false, "C")}));
  Where("APPDEF.NAME=B");
  CLogFile unit;
  CLogTmpFile kept;
  unit.setName(Path("three.log").c_str());
  unit.m_iAccess = ZEBU_FACCESS_REMOVE;
  unit.m_pTmpLogFile = &kept;
  ASSERT_EQ(kept.Open(), 1u);
  ASSERT_EQ(unit.Open(), 1u);
  std::vector<int> read;
  while (const unsigned char* record = unit.getNextRecord(1)) read.push_back(SeqOf(record));
  EXPECT_EQ(read, std::vector<int>{2});
  EXPECT_EQ(unit.ResetTmpLog(), 1u);
  std::vector<int> restored;
  while (TMPLOGHDR* prefix = unit.restoreFiltered()) {
    const unsigned char* bytes = reinterpret_cast<unsigned char*>(prefix);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 16), std::vector<unsigned char>(16, 0));
    unit.restoreRecsize(prefix);
    const Bytes original = Record(SeqOf(bytes + 20), SeqOf(bytes + 20) == 3 ? 900 : 24, false,
                                  SeqOf(bytes + 20) == 1 ? "A" : "C");
    EXPECT_EQ(unit.m_ulRecLen, original.size());
    restored.push_back(SeqOf(bytes + 20));
  }
  EXPECT_EQ(restored, (std::vector<int>{1, 3}));
  unit.m_pTmpLogFile = nullptr;
}

TEST_F(FileUnit, TemporaryUnitGivesBackPositionsWithTheRecords) {
  CLogTmpFile kept;
  ASSERT_EQ(kept.Open(), 1u);
  for (int seq = 1; seq <= 3; ++seq) {
    const Bytes record = Record(seq, 40 * seq);
    const TMPLOGHDR prefix{0, 1000u * seq, 77u * seq, static_cast<uint32_t>(seq), 0xFFFFFFFF};
    ASSERT_EQ(kept.addRecord(prefix, record.data()), 0u);
  }
  ASSERT_EQ(kept.Reset(), 1u);
  for (int seq = 1; seq <= 3; ++seq) {
    const unsigned char* bytes = kept.getNextRecord(0);
    ASSERT_NE(bytes, nullptr);
    TMPLOGHDR prefix;
    memcpy(&prefix, bytes, sizeof prefix);
    EXPECT_EQ(prefix.lsnLow, 1000u * seq);
    EXPECT_EQ(prefix.rba, 77u * seq);
    EXPECT_EQ(prefix.lun, static_cast<uint32_t>(seq));
    EXPECT_EQ(SeqOf(bytes + sizeof prefix), seq);
    EXPECT_EQ(kept.m_ulRecLen, sizeof prefix + Record(seq, 40 * seq).size());
  }
  EXPECT_EQ(kept.getNextRecord(0), nullptr);
  EXPECT_EQ(kept.m_bEndOfData, 1u);
}

TEST_F(FileUnit, UnitNamesAreComposedUnderTheRootAndNeverCut) {
  CLogFile unit;
  EXPECT_EQ(unit.setName(10, "", "AUDIT1"), 1u);
  EXPECT_EQ(unit.m_pszName, folder_.path() + "/AUDIT1/ZEBU000A.LOG");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_TRUE(S_ISDIR(ModeOf(Path("AUDIT1"))));
  EXPECT_EQ(ModeOf(Path("AUDIT1")) & 0777, 0770u & ~mask);
  EXPECT_EQ(unit.setName(0xFFFF, (folder_.path() + "/").c_str(), "L"), 1u);
  EXPECT_EQ(unit.m_pszName, folder_.path() + "/L/ZEBUFFFF.LOG");

  const std::string longName(300, 'n');
  std::string printed = logfix::Printed([&] { EXPECT_EQ(unit.setName(1, "", longName.c_str()), 0u); });
  EXPECT_EQ(unit.m_pszName, "");
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2014});
  EXPECT_EQ(ModeOf(Path(longName)), 0u);
}

// An appender makes the file end on a record boundary before it writes: a
// record that a writer killed inside its write left partial, or bytes
// behind the records that are no record, are cut back and reported; a file
// that does not begin with a record refuses the append and stays.
TEST_F(FileUnit, AppendingCutsBackAPartialLastRecord) {
  const Bytes one = Record(1), two = Record(2, 300), reversed = Record(3, 500, true, "R", auditfix::Order::Reversed);
  auditfix::Spec ebcdic;
  ebcdic.ccsid = 1;
  ebcdic.data = "seq=4;";
  const Bytes four = auditfix::Render(ebcdic);
  Bytes added = Record(9, 40);
  auto cut = [](Bytes record, size_t keep) {
    record.resize(keep);
    return record;
  };
  const std::string garbage(60, 'g');
  struct Case {
    const char* name;
    Bytes file;
    size_t whole;  // bytes of whole records at its start
    bool appends;
  } cases[] = {
      {"whole records of every writer", logfix::Join({one, reversed, four}), one.size() + reversed.size() + four.size(),
       true},
      {"cut inside a header", logfix::Join({one, cut(two, 20)}), one.size(), true},
      {"cut inside the detail", logfix::Join({one, cut(two, 900)}), one.size(), true},
      {"cut inside the user data", logfix::Join({one, cut(two, two.size() - 1)}), one.size(), true},
      {"foreign byte order, cut", logfix::Join({one, cut(reversed, reversed.size() - 7)}), one.size(), true},
      {"bytes that are no record", logfix::Join({one, Bytes(garbage.begin(), garbage.end())}), one.size(), true},
      {"no record at the start", Bytes(garbage.begin(), garbage.end()), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("cut.log");
    logfix::WriteBytes(path, c.file);
    CLogFile unit;
    unit.setName(path.c_str());
    unit.m_iAccess = ZEBU_FACCESS_APPEND;
    unsigned long opened = 0;
    const std::string printed = logfix::Printed([&] {
      opened = unit.Open();
      if (opened != 1) return;
      unit.m_ulRecLen = static_cast<uint32_t>(added.size());
      EXPECT_EQ(unit.addRecord(added.data()), 0u);
      EXPECT_EQ(unit.Commit(), 1u);
      EXPECT_EQ(unit.Close(), 1u);
    });
    EXPECT_EQ(opened, c.appends ? 1u : 0u);
    Bytes expected(c.file.begin(), c.file.begin() + c.whole);
    if (c.appends)
      expected.insert(expected.end(), added.begin(), added.end());
    else
      expected = c.file;  // left as it was
    EXPECT_EQ(FileBytes(path), expected);
    const std::string offset = std::to_string(c.whole);
    std::vector<std::string> said;
    if (!c.appends)
      said = {"the file does not begin with an audit record, so it is no audit log: nothing is written to it"};
    else if (c.file.size() - c.whole == garbage.size())
      said = {"bytes that are no audit record at offset " + offset + " (" + std::to_string(garbage.size()) +
              " bytes) were cut back: they followed the last whole record"};
    else if (c.whole != c.file.size())
      said = {"a record cut short at offset " + offset + " (" + std::to_string(c.file.size() - c.whole) + " bytes) ",
              "its writer ended inside its write, so it was never acknowledged) (" + path + ")."};
    EXPECT_EQ(logfix::Messages(printed), said.empty() ? std::vector<int>{} : std::vector<int>{2033}) << printed;
    for (const std::string& part : said) EXPECT_NE(printed.find(part), std::string::npos) << part << printed;
  }
}

// A file that others emptied and filled again behind an open appender: its
// own last end is no boundary any more, so it walks from the start before
// it cuts anything.
TEST_F(FileUnit, AnAppenderWhoseFileWasRewrittenWalksItFromTheStart) {
  const std::string path = Path("shared.log");
  const Bytes theirs = Record(2, 700), partial = Record(3, 900);
  Bytes mine = Record(1), next = Record(4);
  CLogFile unit;
  unit.setName(path.c_str());
  unit.m_iAccess = ZEBU_FACCESS_APPEND;
  ASSERT_EQ(unit.Open(), 1u);
  unit.m_ulRecLen = static_cast<uint32_t>(mine.size());
  ASSERT_EQ(unit.addRecord(mine.data()), 0u);
  ASSERT_EQ(unit.Commit(), 1u);
  // Emptied and written again: the end of "mine" lies inside "theirs" now.
  Bytes cutPartial(partial.begin(), partial.begin() + 100);
  logfix::WriteBytes(path, logfix::Join({theirs, theirs, cutPartial}));
  const std::string printed = logfix::Printed([&] {
    unit.m_ulRecLen = static_cast<uint32_t>(next.size());
    EXPECT_EQ(unit.addRecord(next.data()), 0u);
    EXPECT_EQ(unit.Commit(), 1u);
  });
  EXPECT_EQ(FileBytes(path), logfix::Join({theirs, theirs, next}));
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2033}) << printed;
  EXPECT_EQ(unit.Close(), 1u);
}

// A record that a writer is still appending, under the append lock, is
// read whole once the writer is done, not reported as cut.
TEST_F(FileUnit, RecordCutAtTheEndIsReadAgainUnderTheAppendLock) {
  const std::string path = Path("growing.log");
  const Bytes first = Record(1), second = Record(2, 4000);
  logfix::WriteBytes(path, first);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    AuditFileLock lock;
    bool ok = lock.take(fd, AuditFileLock::kExclusive) == 0;
    ssize_t half = static_cast<ssize_t>(second.size() / 2);
    ok = write(fd, second.data(), half) == half && ok;
    ok = write(ready[1], "x", 1) == 1 && ok;
    // Goes on only once the reader waits for the lock.
    char byte;
    ok = read(go[0], &byte, 1) == 1 && ok;
    ok = write(fd, second.data() + half, second.size() - half) == static_cast<ssize_t>(second.size() - half) && ok;
    _exit(ok ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  std::string printed;
  std::vector<int> read;
  std::atomic<pid_t> reader{0};
  std::thread reading([&] {
    reader = ThisThread();
    read = ReadAll(path, &printed);
  });
  EXPECT_TRUE(WaitUntil([&] { return reader != 0 && Napping(reader); }, std::chrono::seconds(60)));
  EXPECT_EQ(write(go[1], "g", 1), 1);
  reading.join();
  EXPECT_EQ(read, (std::vector<int>{1, 2})) << printed;
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(status, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

}  // namespace
