// Multi-unit file logs: rollover of linear logs, the wrap of circular logs
// with their info file and read order, the info file's checks, deletion,
// and the rewrite through a recovery log.
#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_secondary.h"
#include "tests/auditlog/log_fixture.h"

namespace {

using logfix::Bytes;
using logfix::Record;
using logfix::SeqOf;

// Two records take 7160 bytes of a unit; a third would need 10740, so every odd record from 3 on
// starts a new unit.
constexpr uint32_t kLogSize = 8192;
constexpr size_t kData = 1800;  // records of 3580 bytes: two to a unit

// Names that start with a dot are left out. A folder that cannot be opened gives an empty set,
// just as an empty one does.
std::set<std::string> FolderEntries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

class MultiUnitLog : public logfix::LogTest {
 protected:
  // The base class points the logs at config_, so a test can still change a limit here after it
  // has made a log.
  void SetUp() override {
    LogTest::SetUp();
    config_.logsize = kLogSize;
    config_.lognum = 3;
  }

  // Makes a log of the wanted kind and sets the shared configuration to match. That setting stays
  // at the kind made last, so a test with both kinds finishes with one log before it makes the
  // other.
  std::unique_ptr<CLogSecondary> Log(bool circular, const std::string& reference = "AUDIT") {
    config_.logging = circular ? 1 : 0;
    unsigned long ok = 0;
    std::unique_ptr<CLogSecondary> log;
    if (circular)
      log = std::make_unique<CLogCircular>(ZEBU_MEDIUM_FILE, reference.c_str(), &ok);
    else
      log = std::make_unique<CLogLinear>(ZEBU_MEDIUM_FILE, reference.c_str(), &ok);
    EXPECT_EQ(ok, 1u);
    return log;
  }

  // Appends records first .. last (inclusive) and closes the log; the
  // printed text.
  std::string Append(CLogSecondary& log, int first, int last, size_t data = kData) {
    // A failed ASSERT in here leaves the lambda, not the test: the caller goes on with the text
    // printed so far.
    return logfix::Printed([&] {
      log.getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
      ASSERT_EQ(log.Open(), 1u);
      for (int seq = first; seq <= last; ++seq) {
        // The application name follows the parity of the number, so that a WHERE clause on
        // APPDEF.NAME can pick out every second record.
        Bytes record = Record(seq, data, false, seq % 2 ? "ODD" : "EVEN");
        // addRecord gets a bare pointer; the length reaches it through the unit, and has to be set
        // before the call.
        log.getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
        ASSERT_EQ(log.addRecord(record.data()), 0u) << seq;
      }
      ASSERT_EQ(log.Close(), 1u);
    });
  }

  // What a reader sees of one record: its number, its sequence number as one 64-bit value, and the
  // log unit it came from.
  struct Read {
    int seq;
    uint64_t lsn;
    unsigned long lun;
  };
  // Reads what the filter selects, up to the end of the log. A log that does not open gives an
  // empty result without a failure here, so callers that expect an empty log may want the printed
  // text too.
  static std::vector<Read> ReadAll(CLogSecondary& log, std::string* printed = nullptr) {
    std::vector<Read> read;
    std::string text = logfix::Printed([&] {
      log.getLogUnit()->m_iAccess = ZEBU_FACCESS_BROWSE;
      if (log.Open() != 1) return;
      while (const unsigned char* record = log.getNextRecord(1)) {
        const CLsn& lsn = log.getLogUnit()->m_oLsn;
        EXPECT_EQ(log.getLun(), log.getLogUnit()->m_ulLun);
        read.push_back({SeqOf(record), uint64_t{lsn.high()} << 32 | lsn.low(), log.getLun()});
      }
      // Null from getNextRecord stands for the end as well as for a failure; atEnd tells them
      // apart.
      EXPECT_TRUE(log.atEnd());
      log.Close();
    });
    if (printed) *printed = text;
    return read;
  }
  // Reads until the log gives null, which must be a failure.
  static std::vector<Read> ReadAllUntilFailure(CLogSecondary& log, std::string* printed) {
    // Only the numbers are filled in; the other two fields stay 0.
    std::vector<Read> read;
    *printed = logfix::Printed([&] {
      log.getLogUnit()->m_iAccess = ZEBU_FACCESS_BROWSE;
      ASSERT_EQ(log.Open(), 1u);
      while (const unsigned char* record = log.getNextRecord(0)) read.push_back({SeqOf(record), 0, 0});
      EXPECT_FALSE(log.atEnd());
      log.Close();
    });
    return read;
  }
  static std::vector<int> Seqs(const std::vector<Read>& read) {
    std::vector<int> seqs;
    for (const Read& r : read) seqs.push_back(r.seq);
    return seqs;
  }

  // The text of the info file is "first:last": the unit where reading starts and the highest unit
  // number in use. After a wrap the first can equal the last, as in "2:2", while all three units
  // still hold records.
  std::string Info(const std::string& name = "AUDIT") { return ReadFile(Path(name + "/zebullf.log")); }
};

TEST_F(MultiUnitLog, LinearLogRollsOverIntoNewUnits) {
  auto log = Log(false);
  const std::string printed = Append(*log, 1, 5);
  EXPECT_EQ(Info(), "0:2");
  EXPECT_EQ(FolderEntries(Path("AUDIT")),
            (std::set<std::string>{"ZEBU0000.LOG", "ZEBU0001.LOG", "ZEBU0002.LOG", "zebullf.log"}));
  const std::string unit0 = Path("AUDIT/ZEBU0000.LOG"), unit1 = Path("AUDIT/ZEBU0001.LOG");
  EXPECT_NE(printed.find("\n! Log unit (" + unit0 + ") full (8192 bytes):\n  allocating new log unit (" +
                         unit1 + ")\n"),
            std::string::npos)
      << printed;

  const size_t length = Record(1, kData).size();
  std::vector<Read> read = ReadAll(*log);
  ASSERT_EQ(Seqs(read), (std::vector<int>{1, 2, 3, 4, 5}));
  // A sequence number is the unit's place in the log times the unit size, plus the offset in the
  // unit. Record 4 is second in unit 1: 8192 + 3580 = 11772.
  const uint64_t lsns[] = {0, length, kLogSize, kLogSize + length, 2 * kLogSize};
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].lsn, lsns[i]) << i;
    EXPECT_EQ(read[i].lun, i / 2) << i;
  }
  // Appending later goes on in the last unit.
  Append(*log, 6, 6);
  // Record 5 was alone in unit 2, so record 6 fits beside it and the info file does not change.
  EXPECT_EQ(Seqs(ReadAll(*log)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Info(), "0:2");
}

TEST_F(MultiUnitLog, CircularLogWrapsOntoItsOldestUnit) {
  auto log = Log(true);
  // Six records fill all three units, so the next one has to wrap.
  Append(*log, 1, 6);
  EXPECT_EQ(Info(), "0:2");
  std::string printed = logfix::Printed([&] {
    log->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
    ASSERT_EQ(log->Open(), 1u);
    Bytes record = Record(7, kData);
    log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
    ASSERT_EQ(log->addRecord(record.data()), 0u);
    // The info file names the new first unit before the record lands.
    EXPECT_EQ(Info(), "1:2");
    ASSERT_EQ(log->Close(), 1u);
  });
  const std::string unit0 = Path("AUDIT/ZEBU0000.LOG"), unit2 = Path("AUDIT/ZEBU0002.LOG");
  EXPECT_NE(printed.find("\n! Log unit (" + unit2 + ") full (8192 bytes):\n  maximum number of log units used (3) ..."
                         "\n  setting output to log unit (" + unit0 + ") ...\n  designating log unit (1) as first\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(Info(), "1:2");
  std::vector<Read> read = ReadAll(*log);
  // The wrap emptied unit 0 and gave up records 1 and 2. Reading starts at unit 1, goes on to unit
  // 2 and ends with record 7 in unit 0.
  EXPECT_EQ(Seqs(read), (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(read.back().lun, 0u);
  // Unit 0 is now third in read order, so its first record is at 2 * 8192 = 16384. Sequence
  // numbers count from the first unit, not from the number in the file name.
  EXPECT_EQ(read.back().lsn, 2u * kLogSize);
  // Appending after a new Open resumes in unit 0, before the first unit.
  Append(*log, 8, 8);
  EXPECT_EQ(Seqs(ReadAll(*log)), (std::vector<int>{3, 4, 5, 6, 7, 8}));
  // Unit 0 is full with 7 and 8. Record 9 wraps onto unit 1, which gives up 3 and 4 and makes unit
  // 2 the first.
  Append(*log, 9, 9);
  EXPECT_EQ(Info(), "2:2");
  EXPECT_EQ(Seqs(ReadAll(*log)), (std::vector<int>{5, 6, 7, 8, 9}));
}

TEST_F(MultiUnitLog, RecordsLongerThanAUnit) {
  const size_t big = kLogSize;  // a record longer than a unit
  auto circular = Log(true, "C");
  std::string printed = logfix::Printed([&] {
    circular->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
    ASSERT_EQ(circular->Open(), 1u);
    Bytes record = Record(1, big);
    circular->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
    EXPECT_EQ(circular->addRecord(record.data()), 0u);  // an empty unit takes it
    // The unit now holds a record, and the circular log refuses the long one instead of giving up
    // an older unit for it.
    EXPECT_EQ(circular->addRecord(record.data()), ZEBU_ADD_FAILED);
    circular->Close();
  });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2047});
  EXPECT_NE(printed.find("Record too large (" + std::to_string(Record(1, big).size()) + " bytes) for Circular log (C)"),
            std::string::npos);

  auto linear = Log(false, "L");
  Append(*linear, 1, 2, big);
  // The linear log takes both long records, each in a unit of its own.
  EXPECT_EQ(Info("L"), "0:1");
}

// A record with bad blocks in a unit is a failure, not the end of the log;
// a record cut short at the end of a unit is no record: the read says so
// and goes on in the next unit.
TEST_F(MultiUnitLog, BadRecordInAUnitIsAFailureNotTheEnd) {
  const std::string unit1 = Path("AUDIT/ZEBU0001.LOG");
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut short" : "bad blocks");
    auto log = Log(false);
    Append(*log, 1, 5);
    std::string bytes = ReadFile(unit1);
    // Unit 1 holds records 3 and 4, so this is the offset of record 4: 7160 - 3580 = 3580.
    const size_t last = bytes.size() - Record(4, kData).size();
    if (cut) {
      WriteFile(unit1, bytes.substr(0, bytes.size() - 10));
    } else {
      Bytes damaged(bytes.begin(), bytes.end());
      auditfix::SetWord(&damaged, last + 24, 100);  // a detail shorter than its blocks
      logfix::WriteBytes(unit1, damaged);
    }
    std::string printed;
    if (cut) {
      // Only the cut record 4 is missing; record 5 comes from the next unit. The message gives the
      // 3570 bytes left at offset 3580.
      EXPECT_EQ(Seqs(ReadAll(*log, &printed)), (std::vector<int>{1, 2, 3, 5}));
      EXPECT_NE(printed.find(std::to_string(bytes.size() - 10 - last) + " bytes at offset " + std::to_string(last)),
                std::string::npos)
          << printed;
    } else {
      // Bad blocks stop the read at record 4, so record 5 is not reached although its unit is
      // whole.
      EXPECT_EQ(Seqs(ReadAllUntilFailure(*log, &printed)), (std::vector<int>{1, 2, 3}));
      EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2017}) << printed;
    }
    // The second pass needs a new log, or it would append to the damaged one. The folder itself
    // can stay.
    for (const char* unit : {"ZEBU0000.LOG", "ZEBU0001.LOG", "ZEBU0002.LOG", "zebullf.log"})
      unlink(Path("AUDIT/" + std::string(unit)).c_str());
  }
}

TEST_F(MultiUnitLog, InfoFileIsCheckedAtOpen) {
  // A trailing newline is refused with the same message as garbage. More units than the circular
  // limit is just a warning, and the log opens; a limit of 0 or 65536 is an error, while 65535 is
  // accepted.
  struct Case {
    const char* info;
    bool circular;
    int lognum;
    unsigned long opened;
    std::vector<int> messages;
  } cases[] = {
      {"garbage", false, 3, 0, {2046}},
      {"1:2\n", false, 3, 0, {2046}},
      {"0:70000", false, 3, 0, {2046}},
      {"2:4", false, 3, 0, {2045}},
      {"0:4", true, 3, 1, {1026}},
      {"0:1", true, 0, 0, {2043}},
      {"0:1", true, 65536, 0, {2043}},
      {"0:1", true, 65535, 1, {}},
  };
  for (const Case& c : cases) {
    // The folder stays from one case to the next, so finding it there already is fine.
    ASSERT_EQ(mkdir(Path("AUDIT").c_str(), 0700) == 0 || errno == EEXIST, true);
    WriteFile(Path("AUDIT/zebullf.log"), c.info);
    WriteFile(Path("AUDIT/ZEBU0000.LOG"), "");
    auto log = Log(c.circular);
    // The limit changes once the log object exists, so it is Open that has to check it.
    config_.lognum = c.lognum;
    std::string printed = logfix::Printed([&] { EXPECT_EQ(log->Open(), c.opened) << c.info; });
    EXPECT_EQ(logfix::Messages(printed), c.messages) << c.info << printed;
    if (c.opened) log->Close();
  }
  const std::string printed = logfix::Printed([&] {
    // The loop left the limit at 65535. With 3, the units 0 to 4 count as five and bring the
    // warning.
    config_.lognum = 3;
    auto log = Log(true);
    WriteFile(Path("AUDIT/zebullf.log"), "0:4");
    log->Open();
    log->Close();
  });
  EXPECT_NE(printed.find("ZEBU1026 Log AUDIT size of 5 log units exceeds\n circular log unit limit of 3,"),
            std::string::npos)
      << printed;
}

TEST_F(MultiUnitLog, ReadingLeavesTheInfoFileAlone) {
  auto log = Log(false);
  Append(*log, 1, 3);
  struct stat before, after;
  ASSERT_EQ(stat(Path("AUDIT/zebullf.log").c_str(), &before), 0);
  EXPECT_EQ(Seqs(ReadAll(*log)).size(), 3u);
  ASSERT_EQ(stat(Path("AUDIT/zebullf.log").c_str(), &after), 0);
  // An info file replaced by a new one would normally show another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(MultiUnitLog, OverwriteDeletesTheUnitsAndStartsAtUnitZero) {
  auto log = Log(false);
  Append(*log, 1, 5);
  logfix::Printed([&] {
    log->getLogUnit()->m_iAccess = ZEBU_FACCESS_OVERWRITE;
    ASSERT_EQ(log->Open(), 1u);
    // Open itself has already removed units 1 and 2 and reset the info file, before a record is
    // added.
    EXPECT_EQ(Info(), "0:0");
    EXPECT_EQ(FolderEntries(Path("AUDIT")), (std::set<std::string>{"ZEBU0000.LOG", "zebullf.log"}));
    ASSERT_EQ(log->Close(), 1u);
  });
  EXPECT_EQ(Seqs(ReadAll(*log)), std::vector<int>{});
}

TEST_F(MultiUnitLog, DeleteRemovesUnitsInfoAndFolderOnly) {
  auto log = Log(false);
  Append(*log, 1, 3);
  std::string printed = logfix::Printed([&] { EXPECT_EQ(log->DeleteAndReportError(), 1u); });
  // Three records make two units, and each gives one message. ModeOf gives 0 for a path that is
  // not there.
  EXPECT_EQ(logfix::Messages(printed), (std::vector<int>{1016, 1016}));
  EXPECT_EQ(ModeOf(Path("AUDIT")), 0u);

  // A log that is not there is reported, and its folder is not made.
  printed = logfix::Printed([&] { EXPECT_EQ(log->DeleteAndReportError(), 0u); });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2031});
  EXPECT_EQ(ModeOf(Path("AUDIT")), 0u);

  ASSERT_EQ(mkdir(Path("AUDIT").c_str(), 0700), 0);
  WriteFile(Path("AUDIT/zebullf.log"), "x:y");
  printed = logfix::Printed([&] { EXPECT_EQ(log->DeleteAndReportError(), 0u); });
  // This message has no number, so the whole text is compared.
  EXPECT_EQ(printed, "\nParsing error in Log Info File (" + Path("AUDIT/zebullf.log") + ").");
}

TEST_F(MultiUnitLog, LinearLogAtItsLastUnitRefusesAnother) {
  ASSERT_EQ(mkdir(Path("FULL").c_str(), 0700), 0);
  // The info file written by hand puts the log at its last unit at once, without the units before
  // it. Numbers start at 0, so unit 65534 is the 65535th.
  WriteFile(Path("FULL/zebullf.log"), "0:65534");
  auto log = Log(false, "FULL");
  std::string printed = logfix::Printed([&] {
    log->getLogUnit()->m_iAccess = ZEBU_FACCESS_APPEND;
    ASSERT_EQ(log->Open(), 1u);
    EXPECT_EQ(log->getLun(), 65534u);
    Bytes record = Record(1, kData);
    log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
    EXPECT_EQ(log->addRecord(record.data()), 0u);
    EXPECT_EQ(log->addRecord(record.data()), 0u);
    // The first two records fill the unit; the third would need unit 65535.
    EXPECT_EQ(log->addRecord(record.data()), ZEBU_ADD_FAILED);
    log->Close();
  });
  EXPECT_NE(printed.find("ZEBU2048 Linear log (FULL) at capacity (65535 units)"), std::string::npos) << printed;
}

// The TRANSFER of a multi-unit file log: the kept records are in the
// recovery log until the units hold them; then only units and info remain.
TEST_F(MultiUnitLog, RewriteThroughTheRecoveryLog) {
  auto log = Log(false);
  Append(*log, 1, 7);
  Where("APPDEF.NAME=EVEN");
  // A read with this access returns the selected records and keeps the others aside, from where
  // RestoreKept later takes them.
  log->getLogUnit()->m_iAccess = ZEBU_FACCESS_REMOVE;
  std::vector<int> moved;
  logfix::Printed([&] {
    ASSERT_EQ(log->Open(), 1u);
    while (const unsigned char* record = log->getNextRecord(1)) moved.push_back(SeqOf(record));
  });
  EXPECT_EQ(moved, (std::vector<int>{2, 4, 6}));
  // The loop above had to reach the end of the log, or beginRewrite would refuse. From here the
  // order is fixed: begin, put the kept records back, commit, close.
  ASSERT_EQ(log->beginRewrite(), 1u);
  EXPECT_NE(ModeOf(log->recoveryFile()), 0u);
  // With the EVEN filter still set, the read at the end would select none of the odd records that
  // remain.
  filter_.Reset();
  logfix::RestoreKept(*log);
  logfix::Printed([&] { ASSERT_EQ(log->commitRewrite(), 1u); });
  ASSERT_EQ(log->Close(), 1u);
  EXPECT_EQ(Seqs(ReadAll(*log)), (std::vector<int>{1, 3, 5, 7}));
  // Seven records took four units; the four that are kept fit in two. The exact folder listing
  // also shows that the recovery log is gone.
  EXPECT_EQ(Info(), "0:1");
  EXPECT_EQ(FolderEntries(Path("AUDIT")), (std::set<std::string>{"ZEBU0000.LOG", "ZEBU0001.LOG", "zebullf.log"}));
}

TEST_F(MultiUnitLog, RewriteIsRefusedUnlessTheWholeUnchangedLogWasRead) {
  auto log = Log(false);
  Append(*log, 1, 3);
  // The last case appends through a second log object while the first is still open and has read
  // everything, so what it read is no longer the whole log.
  struct Case {
    const char* name;
    int reads;                         // records read before beginRewrite (-1: all)
    std::function<void()> meanwhile;   // between the read and beginRewrite
    unsigned long begun;
  } cases[] = {
      {"read to the end", -1, [] {}, 1},
      {"not read to the end", 1, [] {}, 0},
      {"appended to since", -1, [&] { auto other = Log(false); Append(*other, 4, 4); }, 0},
  };
  for (const Case& c : cases) {
    log->getLogUnit()->m_iAccess = ZEBU_FACCESS_BROWSE;
    ASSERT_EQ(log->Open(), 1u);
    for (int i = 0; c.reads < 0 || i < c.reads; ++i)
      if (log->getNextRecord(0) == nullptr) break;
    c.meanwhile();
    std::string printed = logfix::Printed([&] { EXPECT_EQ(log->beginRewrite(), c.begun) << c.name; });
    // The abort follows a refused begin as well as a good one, and in both cases no recovery log
    // may remain. In the first case it also leaves the records in place for the next ones.
    log->abortRewrite();
    log->Close();
    EXPECT_EQ(ModeOf(log->recoveryFile()), 0u) << c.name;
  }
}

TEST_F(MultiUnitLog, LeftoverRecoveryLogIsReportedAndTheLogLeftAlone) {
  auto log = Log(false);
  Append(*log, 1, 3);
  logfix::WriteBytes(log->recoveryFile(), logfix::Join({Record(1), Record(3)}));
  // Even overwriting is refused: the recovery log may hold the sole copy of the kept records after
  // a rewrite that was cut off.
  for (uint32_t access : {ZEBU_FACCESS_BROWSE, ZEBU_FACCESS_APPEND, ZEBU_FACCESS_OVERWRITE}) {
    log->getLogUnit()->m_iAccess = access;
    std::string printed = logfix::Printed([&] { EXPECT_EQ(log->Open(), 0u) << access; });
    EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2033}) << printed;
    EXPECT_NE(printed.find(log->recoveryFile()), std::string::npos);
  }
  logfix::Printed([&] { EXPECT_EQ(log->DeleteAndReportError(), 0u); });
  // The refused overwrite and delete left the info file as Append wrote it.
  EXPECT_EQ(Info(), "0:1");
  // It reads as a primary log.
  unsigned long ok = 0;
  CLogPrimary recovery(ZEBU_MEDIUM_FILE, log->recoveryFile().c_str(), &ok);
  ASSERT_EQ(recovery.Open(), 1u);
  std::vector<int> seqs;
  while (const unsigned char* record = recovery.getNextRecord(0)) seqs.push_back(SeqOf(record));
  EXPECT_EQ(seqs, (std::vector<int>{1, 3}));
  recovery.Close();
  // Once the recovery log is removed the log opens again, with its records as they were.
  unlink(log->recoveryFile().c_str());
  EXPECT_EQ(Seqs(ReadAll(*log)), (std::vector<int>{1, 2, 3}));
}

}  // namespace
