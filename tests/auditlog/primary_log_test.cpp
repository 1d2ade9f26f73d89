// Primary and temporary logs: log references, sequence numbers, whether two
// file logs are the same log, and the safe rewrite of a primary file beside
// an audit plug-in that goes on appending.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <functional>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_secondary.h"
#include "auditfile/audit_file_lock.h"
#include "tests/auditlog/log_fixture.h"

namespace {

using logfix::Bytes;
using logfix::Record;
using logfix::SeqOf;

class PrimaryLog : public logfix::LogTest {
 protected:
  std::unique_ptr<CLogPrimary> Primary(const std::string& reference) {
    unsigned long ok = 0;
    auto log = std::make_unique<CLogPrimary>(ZEBU_MEDIUM_FILE, reference.c_str(), &ok);
    EXPECT_EQ(ok, 1u);
    return log;
  }
  std::unique_ptr<CLogLinear> Multi(const std::string& reference) {
    unsigned long ok = 0;
    auto log = std::make_unique<CLogLinear>(ZEBU_MEDIUM_FILE, reference.c_str(), &ok);
    EXPECT_EQ(ok, 1u);
    return log;
  }
  static std::vector<int> ReadAll(CLog& log) {
    std::vector<int> seqs;
    if (log.Open() != 1) return {-1};
    while (const unsigned char* record = log.getNextRecord(0)) seqs.push_back(SeqOf(record));
    log.Close();
    return seqs;
  }
};

TEST_F(PrimaryLog, ReferenceSplitsIntoDirectoryAndName) {
  struct Case {
    const char* reference;
    const char* directory;
    const char* name;
  } cases[] = {{"logs/app/audit.log", "logs/app/", "audit.log"},
               {"audit.log", "", "audit.log"},
               {"/audit.log", "/", "audit.log"},
               {"logs/", "logs/", ""}};
  for (const Case& c : cases) {
    auto log = Primary(c.reference);
    EXPECT_STREQ(log->directory(), c.directory) << c.reference;
    EXPECT_STREQ(log->name(), c.name) << c.reference;
    EXPECT_EQ(log->getLun(), 0u);
    EXPECT_EQ(log->getLogUnit()->m_ulLun, 0u);
  }
}

TEST_F(PrimaryLog, SequenceNumberCountsTheBytesBeforeEachRecord) {
  const Bytes a = Record(1, 24, false, "A"), b = Record(2, 300, false, "B"), c = Record(3, 24, false, "C");
  logfix::WriteBytes(Path("p.log"), logfix::Join({a, b, c}));
  auto log = Primary(Path("p.log"));
  ASSERT_EQ(log->Open(), 1u);
  ASSERT_NE(log->getNextRecord(0), nullptr);
  EXPECT_EQ(log->getLogUnit()->m_oLsn, 0u);
  log->Close();

  Where("APPDEF.NAME=C");
  ASSERT_EQ(log->Open(), 1u);
  const unsigned char* record = log->getNextRecord(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(SeqOf(record), 3);
  EXPECT_EQ(log->getLogUnit()->m_oLsn, static_cast<uint32_t>(a.size() + b.size()));
  EXPECT_EQ(log->getRba(), a.size() + b.size());
  log->Close();

  // Appends advance it by each record's length.
  log->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
  ASSERT_EQ(log->Open(), 1u);
  log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(a.size());
  const CLsn before = log->getLogUnit()->m_oLsn;
  EXPECT_EQ(log->addRecord(const_cast<unsigned char*>(a.data())), 0u);
  EXPECT_EQ(log->getLogUnit()->m_oLsn, before + static_cast<uint32_t>(a.size()));
  EXPECT_EQ(log->Close(), 1u);
}

// The end of the log is told from a failed read: a record cut at the end
// (its writer ended inside its write; the next append cuts it back) is the
// end, said with its offset and length; a record with bad blocks is a
// failure. Each read starts afresh.
TEST_F(PrimaryLog, EndOfTheLogIsToldFromAFailedRead) {
  Bytes cut = Record(3, 500), bad = Record(3);
  cut.resize(cut.size() - 1);
  auditfix::SetWord(&bad, 24, 100);  // a detail shorter than its blocks
  const Bytes whole = logfix::Join({Record(1), Record(2)});
  const struct {
    const char* name;
    Bytes tail;
    bool end;
    std::vector<int> messages;
  } cases[] = {
      {"whole records", {}, true, {}},
      {"a record cut at the end", cut, true, {2033}},
      {"whole records again", {}, true, {}},
      {"a record with bad blocks", bad, false, {2017}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logfix::WriteBytes(Path("p.log"), logfix::Join({whole, c.tail}));
    auto log = Primary(Path("p.log"));
    int read = 0;
    const std::string printed = logfix::Printed([&] {
      ASSERT_EQ(log->Open(), 1u);
      while (log->getNextRecord(0) != nullptr) ++read;
    });
    EXPECT_EQ(read, 2);
    EXPECT_EQ(log->atEnd(), c.end);
    EXPECT_EQ(logfix::Messages(printed), c.messages) << printed;
    if (c.end && !c.tail.empty()) {
      EXPECT_NE(printed.find(std::to_string(cut.size()) + " bytes at offset " + std::to_string(whole.size()) +
                             " at the end of the log are no whole record: not read"),
                std::string::npos)
          << printed;
    }
    log->Close();
  }
}

TEST_F(PrimaryLog, FileLogsAreTheSameLogWhenTheyNameTheSameFileOrFolder) {
  const std::string root = folder_.path();
  ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("e").c_str(), 0700), 0);
  ASSERT_EQ(symlink("d", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  WriteFile(Path("d/a"), "");
  struct Case {
    bool multiA;
    std::string a;
    bool multiB;
    std::string b;
    eXBOOL result;
  } cases[] = {
      {false, root + "/d/a", false, root + "/d/a", XBOOL_SAME},
      {false, root + "/d/a", false, root + "/d/../d/a", XBOOL_SAME},
      {false, root + "/d/a", false, root + "/link/a", XBOOL_SAME},
      {false, root + "/d/a", false, root + "/e/a", XBOOL_DIFFERENT},
      {false, root + "/d/new", false, root + "/link/new", XBOOL_SAME},        // not there yet
      {false, root + "/d/x/y", false, root + "/link/x/y", XBOOL_SAME},        // nor its folder
      {false, root + "/d/new", false, root + "/d/other", XBOOL_DIFFERENT},
      {true, "x", true, root + "/x", XBOOL_SAME},                             // under the log root
      {true, root + "/d/x", true, root + "/link/x", XBOOL_SAME},
      {true, root + "/d/x", true, root + "/e/x", XBOOL_DIFFERENT},
      {false, root + "/x/ZEBU0000.LOG", true, "x", XBOOL_SAME},               // a unit of the log
      {false, root + "/x.log", true, "x", XBOOL_DIFFERENT},
      {false, root + "/loop/a", false, root + "/d/a", XBOOL_ERROR},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CLog> a, b;
    if (c.multiA) a = Multi(c.a); else a = Primary(c.a);
    if (c.multiB) b = Multi(c.b); else b = Primary(c.b);
    std::string printed = logfix::Printed([&] {
      EXPECT_EQ(a->compare(b.get()), c.result) << c.a << " " << c.b;
      EXPECT_EQ(b->compare(a.get()), c.result) << c.b << " " << c.a;
    });
    const std::vector<int> expected = c.result == XBOOL_ERROR ? std::vector<int>{2014, 2014} : std::vector<int>{};
    EXPECT_EQ(logfix::Messages(printed), expected) << printed;
  }
}

TEST_F(PrimaryLog, TemporaryLogKeepsRecordsWithTheirPositions) {
  unsigned long ok = 0;
  CLogTmp log(ZEBU_MEDIUM_FILE, &ok);
  ASSERT_EQ(ok, 1u);
  ASSERT_EQ(log.Open(), 1u);
  const Bytes record = Record(4);
  ASSERT_EQ(log.addRecord(TMPLOGHDR{0, 99, 7, 2, 0}, record.data()), 0u);
  ASSERT_EQ(log.Reset(), 1u);
  EXPECT_EQ(log.getLogUnit()->m_oLsn, 0u);
  const unsigned char* kept = log.getNextRecord(0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(SeqOf(kept + sizeof(TMPLOGHDR)), 4);
  EXPECT_EQ(log.getNextRecord(0), nullptr);
  EXPECT_EQ(log.CycleIndex(), 0u);
  std::string printed = logfix::Printed([&] { EXPECT_EQ(log.DeleteAndReportError(), 0u); });
  EXPECT_EQ(printed, "\nDeletion not supported.\n");
  EXPECT_EQ(log.Close(), 1u);
}

// The TRANSFER of a primary file: the selected records go, the others are
// written to a sibling, and whatever the plug-in appended meanwhile stays.
TEST_F(PrimaryLog, RewriteKeepsTheRecordsAndWhatWasAppendedSinceTheRead) {
  const std::string path = Path("primary.log");
  std::vector<Bytes> records;
  for (int seq = 1; seq <= 5; ++seq) records.push_back(Record(seq, 50 * seq, false, seq % 2 ? "KEEP" : "MOVE"));
  logfix::WriteBytes(path, logfix::Join(records));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  auto log = Primary(path);
  log->getLogUnit()->m_iAccess = ZEBU_FACCESS_REMOVE;
  Where("APPDEF.NAME=MOVE");
  ASSERT_EQ(log->Open(), 1u);
  std::vector<int> moved;
  while (const unsigned char* record = log->getNextRecord(1)) moved.push_back(SeqOf(record));
  EXPECT_EQ(moved, (std::vector<int>{2, 4}));

  // The plug-in appends two records, one of them cut in the middle of its
  // write, so that the tail holds a partial record.
  Bytes appended = logfix::Join({Record(6), Record(7, 500)});
  appended.resize(appended.size() - 100);
  {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    AuditFileLock plugin;
    ASSERT_EQ(plugin.take(fd, AuditFileLock::kExclusive), 0);
    ASSERT_EQ(write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
    plugin.give();
    close(fd);
  }

  ASSERT_EQ(log->beginRewrite(), 1u);
  EXPECT_EQ(ModeOf(log->siblingPath()) & 0777, 0600u);
  filter_.Reset();
  logfix::RestoreKept(*log);
  ASSERT_EQ(log->commitRewrite(), 1u);
  EXPECT_EQ(log->Close(), 1u);

  const std::string expected = [&] {
    Bytes b = logfix::Join({records[0], records[2], records[4], appended});
    return std::string(b.begin(), b.end());
  }();
  EXPECT_EQ(ReadFile(path), expected);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ModeOf(log->siblingPath()), 0u);
}

TEST_F(PrimaryLog, RewriteLeavesTheFileWhenItCannotReplaceIt) {
  const std::string path = Path("primary.log");
  const Bytes original = logfix::Join({Record(1), Record(2)}), other = Record(9);
  struct Case {
    const char* name;
    std::function<void(CLogPrimary&)> between;  // after beginRewrite
    Bytes expected;
  } cases[] = {
      {"aborted", [](CLogPrimary& log) { log.abortRewrite(); }, original},
      {"replaced since the read",
       [&](CLogPrimary&) {
         logfix::WriteBytes(path + ".other", other);
         ASSERT_EQ(rename((path + ".other").c_str(), path.c_str()), 0);
       },
       other},
  };
  for (const Case& c : cases) {
    logfix::WriteBytes(path, original);
    auto log = Primary(path);
    ASSERT_EQ(log->Open(), 1u);
    while (log->getNextRecord(0) != nullptr) {
    }
    ASSERT_EQ(log->beginRewrite(), 1u) << c.name;
    log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(other.size());
    ASSERT_EQ(log->addRecord(const_cast<unsigned char*>(other.data())), 0u);
    c.between(*log);
    logfix::Printed([&] { EXPECT_EQ(log->commitRewrite(), 0u) << c.name; });
    log->Close();
    EXPECT_EQ(ReadFile(path), std::string(c.expected.begin(), c.expected.end())) << c.name;
    EXPECT_EQ(ModeOf(log->siblingPath()), 0u) << c.name;
  }
}

TEST_F(PrimaryLog, SiblingLeftByARunThatEndedIsDiscardedAndALiveOneRespected) {
  const std::string path = Path("primary.log");
  logfix::WriteBytes(path, Record(1));
  auto log = Primary(path);
  WriteFile(log->siblingPath(), "half a copy");
  ASSERT_EQ(log->Open(), 1u);
  EXPECT_EQ(ModeOf(log->siblingPath()), 0u);
  log->Close();

  // Another run is rewriting: its sibling is held.
  int live = open(log->siblingPath().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(AuditFileLock::TryExclusive(live));
  ASSERT_EQ(log->Open(), 1u);
  while (log->getNextRecord(0) != nullptr) {
  }
  std::string printed = logfix::Printed([&] { EXPECT_EQ(log->beginRewrite(), 0u); });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2033});
  EXPECT_NE(ModeOf(log->siblingPath()), 0u);
  log->Close();
  close(live);
}

// What others may do to a log between two appends of the utility: leave a
// lock file of an earlier version beside it, damage or remove the end hint
// that writers leave in its extended attribute, or cut the log itself. The
// next append finds the end of the last whole record all the same and goes
// on; the records that the cut left whole stay, and what it left of a
// record is cut back.
TEST_F(PrimaryLog, AppendsGoOnWhateverOthersDoToTheLogAndItsHint) {
  const std::string path = Path("primary.log");
  const Bytes first = Record(1, 900);
  auto hint = [&](const std::string& value) { return setxattr(path.c_str(), "user.zebu.end", value.data(), value.size(), 0); };
  auto words = [](uint64_t lastStart, uint64_t end) {
    std::string value(16, '\0');
    memcpy(value.data(), &lastStart, 8);
    memcpy(value.data() + 8, &end, 8);
    return value;
  };
  struct Case {
    const char* name;
    std::function<int()> change;
    size_t kept;  // bytes of the log that stay, from its start; SIZE_MAX: all
  } cases[] = {
      {"a lock file of an earlier version beside it",
       [&] {
         WriteFile(path + ".zebulock", std::string(4096, '\x7f'));
         return 0;
       },
       SIZE_MAX},
      {"the hint empty", [&] { return hint(""); }, SIZE_MAX},
      {"the hint 1 byte", [&] { return hint("x"); }, SIZE_MAX},
      {"the hint 40 bytes of garbage", [&] { return hint(std::string(40, 'g')); }, SIZE_MAX},
      {"the hint removed", [&] { return removexattr(path.c_str(), "user.zebu.end"); }, SIZE_MAX},
      {"the hint naming the middle of a record", [&] { return hint(words(17, 17 + first.size())); }, SIZE_MAX},
      {"the hint naming an end past the file", [&] { return hint(words(0, 1 << 20)); }, SIZE_MAX},
      {"the hint naming the first record only", [&] { return hint(words(0, first.size())); }, SIZE_MAX},
      {"the log cut to 40 bytes", [&] { return truncate(path.c_str(), 40); }, 0},
      {"the log cut to 1 byte", [&] { return truncate(path.c_str(), 1); }, 0},
      {"the log cut to 3 bytes", [&] { return truncate(path.c_str(), 3); }, 0},

      {"the log cut inside its second record", [&] { return truncate(path.c_str(), first.size() + 100); },
       first.size()},
      {"the log cut to nothing", [&] { return truncate(path.c_str(), 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    auto log = Primary(path);
    log->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
    ASSERT_EQ(log->Open(), 1u);
    std::vector<Bytes> written = {first, Record(2, 500), Record(3, 700)};
    for (Bytes& record : written) {
      log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
      ASSERT_EQ(log->addRecord(record.data()), 0u);
      ASSERT_EQ(log->Commit(), 1u);
    }
    // Closed, the writer leaves its hint; open again, it knows its end.
    ASSERT_EQ(log->Close(), 1u);
    ASSERT_EQ(log->Open(), 1u);
    Bytes expected = logfix::Join(written);
    ASSERT_EQ(c.change(), 0) << strerror(errno);
    if (c.kept != SIZE_MAX) expected.resize(c.kept);
    // One that opens the log now walks from the hint or the start; the one
    // that wrote before, from its own end.
    auto other = Primary(path);
    other->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
    logfix::Printed([&] {
      ASSERT_EQ(other->Open(), 1u);
      for (CLogPrimary* writer : {other.get(), log.get(), other.get()}) {
        const Bytes next = Record(static_cast<int>(expected.size()), 300);
        writer->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(next.size());
        EXPECT_EQ(writer->addRecord(const_cast<unsigned char*>(next.data())), 0u);
        EXPECT_EQ(writer->Commit(), 1u);
        expected.insert(expected.end(), next.begin(), next.end());
      }
      EXPECT_EQ(log->Close(), 1u);
      EXPECT_EQ(other->Close(), 1u);
    });
    EXPECT_EQ(ReadFile(path), std::string(expected.begin(), expected.end()));
    unlink((path + ".zebulock").c_str());
  }
}

}  // namespace
