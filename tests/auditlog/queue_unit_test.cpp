// Storage-queue units and queue logs on the toolkit stand-in: open modes,
// the removing read, bad messages, remote and temporary queues, a queue at
// its depth limit, the guard against a client the plug-ins record, and
// which queue logs are the same log.
#include "auditlog/zebu_secondary.h"
#include "platform/wyd/wyd_dir.h"
#include "tests/auditlog/toolkit_fixture.h"

namespace {

using logfix::Bytes;
using logfix::Record;
using logfix::SeqOf;
using logfix::Text;
using logfix::ToolkitStore;

// Fixture for the storage-queue tests. Its helpers return a queue that exists and a unit that is
// still closed, so each test sets up its messages, filter and access before it calls Open itself.
class QueueUnit : public logfix::LogTest {
 protected:
  // A new queue of the test's own: "Q" and a number.
  std::string NewQueue(const std::vector<std::string>& options = {}) {
    // Static, because the test framework builds a new fixture object for each test: a plain member
    // would start again at Q1 and collide with a queue created earlier in the process.
    static int queues = 0;
    const std::string name = "Q" + std::to_string(++queues);
    std::vector<std::string> args = {"queue", "create", name};
    // Options follow the name in the create command, so {"remote"} gives "queue create Q5 remote".
    args.insert(args.end(), options.begin(), options.end());
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_EQ(ToolkitStore::Admin(args), 0) << ToolkitStore::output();
    return name;
  }

  // Gives a closed unit with its name and access set. The result of setName goes unchecked here,
  // so a test of refused names has to call setName itself.
  std::unique_ptr<CLogQ> Unit(const std::string& name, uint32_t access) {
    unsigned long ok = 0;
    auto unit = std::make_unique<CLogQ>(&ok);
    EXPECT_EQ(ok, 1u);
    unit->setName(name.c_str());
    unit->m_iAccess = access;
    return unit;
  }
};

constexpr uint32_t kBrowse = ZEBU_QACCESS_BROWSE | ZEBU_QACCESS_SHARED;
// Unlike kBrowse, a read with this access takes the messages it returns off the queue, within the
// unit of work: Commit makes that final and Rollback puts them back.
constexpr uint32_t kRemove = ZEBU_QACCESS_REMOVE | ZEBU_QACCESS_SHARED;

TEST_F(QueueUnit, EmptyQueueEndsTheReadWithoutAMessage) {
  auto unit = Unit(NewQueue(), kBrowse);
  // An ASSERT that fails inside such a lambda leaves only the lambda. The checks after it still
  // run, on whatever was printed up to then.
  std::string printed = logfix::Printed([&] {
    ASSERT_EQ(unit->Open(), 1u);
    EXPECT_EQ(unit->getNextRecord(1), nullptr);
    // A null record alone does not tell the end of the queue from a refused message. This flag
    // does: it is 1 here and stays 0 for the bad messages tested below.
    EXPECT_EQ(unit->m_bEndOfData, 1u);
    EXPECT_EQ(unit->Close(), 1u);
  });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{});
  // A queue that is not there is required to exist.
  auto missing = Unit("NOSUCHQUEUE", kBrowse);
  printed = logfix::Printed([&] { EXPECT_EQ(missing->Open(), 0u); });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2016});
}

TEST_F(QueueUnit, OverwriteEmptiesAndAppendBrowsesPastTheMessages) {
  const std::string queue = NewQueue();
  const std::vector<Bytes> records = {Record(1), Record(2, 300), Record(3)};
  ToolkitStore::PutRecords(queue, records);
  auto unit = Unit(queue, ZEBU_QACCESS_OVERWRITE | ZEBU_QACCESS_SHARED);
  // Opening for overwrite is enough to empty the queue: no record is added before the queue is
  // found to hold nothing.
  ASSERT_EQ(unit->Open(), 1u);
  EXPECT_EQ(unit->m_ulRba, 0u);
  unit->Close();
  EXPECT_EQ(ToolkitStore::Messages(queue).size(), 0u);

  ToolkitStore::PutRecords(queue, records);
  unit->m_iAccess = ZEBU_QACCESS_APPEND | kBrowse;
  ASSERT_EQ(unit->Open(), 1u);
  // Open has walked past the three messages, so the position equals the sum of their lengths, and
  // the next record is counted from there.
  EXPECT_EQ(unit->m_ulRba, logfix::Join(records).size());
  const Bytes fourth = Record(4);
  // addRecord receives only a pointer, so the length must be set in the unit before the call.
  unit->m_ulRecLen = static_cast<uint32_t>(fourth.size());
  // addRecord reports success with 0, whereas Open, Commit and Close report it with 1.
  EXPECT_EQ(unit->addRecord(const_cast<unsigned char*>(fourth.data())), 0u);
  EXPECT_EQ(unit->Commit(), 1u);
  unit->Close();
  EXPECT_EQ(ToolkitStore::Messages(queue),
            (std::vector<std::string>{Text(records[0]), Text(records[1]), Text(records[2]), Text(fourth)}));
}

TEST_F(QueueUnit, RemovingReadTakesOnlyTheSelectedMessage) {
  const std::string queue = NewQueue();
  const std::vector<Bytes> records = {Record(1, 24, false, "A"), Record(2, 24, false, "B"), Record(3, 24, false, "C")};
  ToolkitStore::PutRecords(queue, records);
  Where("APPDEF.NAME=B");
  auto unit = Unit(queue, kRemove);
  ASSERT_EQ(unit->Open(), 1u);
  // The argument 1 applies the filter set by Where; 0 would return records unfiltered. The read
  // passes over record 1 and stops at record 2.
  const unsigned char* record = unit->getNextRecord(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(SeqOf(record), 2);
  // Record 3 does not match either, so the second call runs to the end of the queue.
  EXPECT_EQ(unit->getNextRecord(1), nullptr);
  // Taken in the unit of work: back after a rollback, gone after a commit.
  EXPECT_EQ(unit->Rollback(), 1u);
  EXPECT_EQ(ToolkitStore::Messages(queue).size(), 3u);
  unit->Close();
  // The unit is opened afresh so that the read starts from the first message again and finds the
  // one that the rollback restored.
  ASSERT_EQ(unit->Open(), 1u);
  ASSERT_NE(unit->getNextRecord(1), nullptr);
  EXPECT_EQ(unit->Commit(), 1u);
  unit->Close();
  // Records 1 and 3 were read past in both passes but not selected, so they must still be there,
  // in their old order.
  EXPECT_EQ(ToolkitStore::Messages(queue), (std::vector<std::string>{Text(records[0]), Text(records[2])}));
}

TEST_F(QueueUnit, MessagesThatAreNotWholeRecordsAreRefused) {
  Bytes cut = Record(1, 500);
  // The header still gives the full length, so the message is 10 bytes shorter than its record
  // claims.
  cut.resize(cut.size() - 10);
  Bytes longer = Record(2);
  // Seven bytes after a whole record: the record is accepted and the surplus dropped.
  longer.resize(longer.size() + 7, 'x');
  struct Case {
    const char* name;
    Bytes message;
    int seq;  // -1: refused
    std::vector<int> messages;
  } cases[] = {
      {"shorter than its header says", cut, -1, {2017}},
      {"shorter than a header", Bytes(20, 1), -1, {2017}},
      {"longer: cut to the record", longer, 2, {}},
  };
  for (const Case& c : cases) {
    const std::string queue = NewQueue();
    ToolkitStore::PutRecords(queue, {c.message});
    auto unit = Unit(queue, kBrowse);
    std::string printed = logfix::Printed([&] {
      ASSERT_EQ(unit->Open(), 1u);
      const unsigned char* record = unit->getNextRecord(0);
      // A null record becomes -1, so one comparison serves both the refused and the accepted
      // cases.
      EXPECT_EQ(record != nullptr ? SeqOf(record) : -1, c.seq) << c.name;
      // In none of the cases has the read reached the end: it either refused the message or has
      // just returned it.
      EXPECT_EQ(unit->m_bEndOfData, 0u) << c.name;
      if (record) {
        // The unit reports the length of the record itself, not that of the message, which is 7
        // bytes more.
        EXPECT_EQ(unit->m_ulRecLen, Record(2).size());
      }
      unit->Close();
    });
    EXPECT_EQ(logfix::Messages(printed), c.messages) << c.name << printed;
  }
}

TEST_F(QueueUnit, RemoteQueueIsOpenedForAppendingOnly) {
  const std::string queue = NewQueue({"remote"});
  auto unit = Unit(queue, ZEBU_QACCESS_OVERWRITE | ZEBU_QACCESS_SHARED);
  std::string printed = logfix::Printed([&] {
    ASSERT_EQ(unit->Open(), 1u);
    // Open rewrites the caller's access: OVERWRITE becomes APPEND, while the SHARED flag is kept.
    // Code that looks at m_iAccess after Open sees the changed value.
    EXPECT_EQ(unit->m_iAccess, ZEBU_QACCESS_APPEND | ZEBU_QACCESS_SHARED);
    const Bytes record = Record(1);
    unit->m_ulRecLen = static_cast<uint32_t>(record.size());
    EXPECT_EQ(unit->addRecord(const_cast<unsigned char*>(record.data())), 0u);
    EXPECT_EQ(unit->Commit(), 1u);
    unit->Close();
  });
  // The whole output is compared, so the add, the commit and the close must print nothing of their
  // own.
  EXPECT_EQ(printed, "Destination profile for remote queue changed to: APPEND\n");
}

TEST_F(QueueUnit, TemporaryQueueGivesBackWhereEachRecordStood) {
  unsigned long ok = 0;
  CLogTmpQ unit(&ok);
  ASSERT_EQ(ok, 1u);
  ASSERT_EQ(unit.Open(), 1u);
  for (int seq = 1; seq <= 2; ++seq) {
    const Bytes record = Record(seq);
    // The position fields are set before addRecord, which stores them with the record. For seq 2
    // they are CLsn(14, 2000), offset 100 and unit number 4.
    unit.m_oLsn = CLsn(7u * seq, 1000u * seq);
    unit.m_ulRba = 50u * seq;
    unit.m_ulLun = static_cast<uint32_t>(seq + 2);
    unit.m_ulRecLen = static_cast<uint32_t>(record.size());
    ASSERT_EQ(unit.addRecord(const_cast<unsigned char*>(record.data())), 0u);
  }
  // After the adds the fields still hold the values of seq 2. The first read must therefore
  // overwrite them with CLsn(7, 1000), 50 and 3, which shows that they come from the queue and are
  // not left over.
  for (int seq = 1; seq <= 2; ++seq) {
    const unsigned char* record = unit.getNextRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(SeqOf(record), seq);
    EXPECT_EQ(unit.m_oLsn, CLsn(7u * seq, 1000u * seq));
    EXPECT_EQ(unit.m_ulRba, 50u * seq);
    EXPECT_EQ(unit.m_ulLun, static_cast<uint32_t>(seq + 2));
  }
  EXPECT_EQ(unit.getNextRecord(0), nullptr);
  EXPECT_EQ(unit.Close(), 1u);
}

TEST_F(QueueUnit, QueueNamesAreComposedAndNeverCut) {
  auto unit = Unit("", kBrowse);
  // With the 9 characters of "ZEBU0001." this makes 47, which is accepted; one more character
  // makes 48 and is refused. The directory part does not enter the queue name.
  const std::string name38(38, 'L');
  EXPECT_EQ(unit->setName(1, "ignored/", name38.c_str()), 1u);
  EXPECT_EQ(unit->m_pszName, "ZEBU0001." + name38);
  std::string printed = logfix::Printed([&] {
    EXPECT_EQ(unit->setName(1, "", (name38 + "X").c_str()), 0u);
    EXPECT_EQ(unit->setName(std::string(133, 'Q').c_str()), 0u);
  });
  // A refused name leaves the unit with an empty one, not with the earlier name or a shortened
  // form.
  EXPECT_EQ(unit->m_pszName, "");
  EXPECT_EQ(logfix::Messages(printed), (std::vector<int>{2014, 2014}));

  // Logs with such names refuse to open, with that one message.
  unsigned long ok = 0;
  CLogLinear multi(ZEBU_MEDIUM_QUEUE, (name38 + "X").c_str(), &ok);
  CLogPrimary primary(ZEBU_MEDIUM_QUEUE, std::string(133, 'P').c_str(), &ok);
  for (CLog* log : std::initializer_list<CLog*>{&multi, &primary}) {
    log->getLogUnit()->m_iAccess = ZEBU_QACCESS_OVERWRITE | ZEBU_QACCESS_SHARED;
    // The constructors took these names without complaint being checked; the refusal counted here
    // is the one from Open, a single 2014 for each log.
    printed = logfix::Printed([&] { EXPECT_EQ(log->Open(), 0u); });
    EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2014}) << printed;
  }
}

TEST_F(QueueUnit, QueueAtItsDepthLimitMovesTheRecordToAFreshUnit) {
  config_.logging = 0;
  // Large enough that the size never causes a move to another unit, which leaves the depth of 1 as
  // the cause.
  config_.logsize = 1 << 20;
  static int logs = 0;
  const std::string name = "FULL" + std::to_string(++logs);
  // Units 0 and 1 are created beforehand to give them a depth limit. Unit 2 is not, so the log has
  // to create it when it moves there.
  ASSERT_EQ(ToolkitStore::Admin({"queue", "create", "ZEBU0000." + name, "depth", "1"}), 0);
  ASSERT_EQ(ToolkitStore::Admin({"queue", "create", "ZEBU0001." + name, "depth", "1"}), 0);
  unsigned long ok = 0;
  CLogLinear log(ZEBU_MEDIUM_QUEUE, name.c_str(), &ok);
  ASSERT_EQ(ok, 1u);
  log.getLogUnit()->m_iAccess = ZEBU_QACCESS_APPEND | ZEBU_QACCESS_SHARED;
  const Bytes record = Record(1);
  std::string printed = logfix::Printed([&] {
    ASSERT_EQ(log.Open(), 1u);
    log.getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
    EXPECT_EQ(log.addRecord(const_cast<unsigned char*>(record.data())), 0u);
    // The record length is set once, before the first add. It has to survive the move to a fresh
    // unit, or the record put there would have the wrong length.
    EXPECT_EQ(log.addRecord(const_cast<unsigned char*>(record.data())), 0u);  // into unit 1
    EXPECT_EQ(log.getLun(), 1u);
    EXPECT_EQ(log.addRecord(const_cast<unsigned char*>(record.data())), 0u);  // and into unit 2
    EXPECT_EQ(log.getLun(), 2u);
    EXPECT_EQ(log.Commit(), 1u);
    EXPECT_EQ(log.Close(), 1u);
  });
  const std::vector<int> messages = logfix::Messages(printed);
  // One message for each move: from unit 0 to 1 and from 1 to 2.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), 1027), 2) << printed;
  // Even a queue log keeps this file in a folder under the log root. It reads 0:2 when the records
  // lie in units 0 to 2.
  EXPECT_EQ(ReadFile(Path(name + "/zebullq.log")), "0:2");
  EXPECT_EQ(ToolkitStore::Messages("ZEBU0000." + name).size(), 1u);
  EXPECT_EQ(ToolkitStore::Messages("ZEBU0001." + name).size(), 1u);
  EXPECT_EQ(ToolkitStore::Messages("ZEBU0002." + name).size(), 1u);
}

// Moving to a new unit or wrapping commits nothing of the command's unit of
// work: a rollback takes back every record put since its last commit.
TEST_F(QueueUnit, UnitChangesStayInTheUnitOfWork) {
  config_.logsize = 8192;
  for (int logging : {0, 1}) {
    config_.logging = logging;
    const std::string name = "UOW" + std::to_string(logging);
    unsigned long ok = 0;
    std::unique_ptr<CLogSecondary> log;
    // Logging 1 takes the circular log, which reuses its units, and 0 the linear one, which goes
    // on to new ones.
    if (logging) log = std::make_unique<CLogCircular>(ZEBU_MEDIUM_QUEUE, name.c_str(), &ok);
    else log = std::make_unique<CLogLinear>(ZEBU_MEDIUM_QUEUE, name.c_str(), &ok);
    log->getLogUnit()->m_iAccess = ZEBU_QACCESS_APPEND | ZEBU_QACCESS_SHARED;
    logfix::Printed([&] {
      ASSERT_EQ(log->Open(), 1u);
      for (int seq = 1; seq <= 10; ++seq) {  // three to a unit: units 0 to 3, or a wrap
        const Bytes record = Record(seq, 700);
        log->getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
        ASSERT_EQ(log->addRecord(const_cast<unsigned char*>(record.data())), 0u) << seq;
      }
      // Records 1 to 3 go to unit 0, 4 to 6 to unit 1 and 7 to 9 to unit 2. The tenth opens unit 3
      // in the linear log and wraps to unit 0 in the circular one.
      EXPECT_EQ(log->getLun(), logging ? 0u : 3u);
      EXPECT_EQ(log->Rollback(), 1u);
      log->RollbackClose();
    });
    // The circular log has units 0 to 2 and the linear one reached unit 3. A record left in one of
    // them would mean that a unit change had committed it.
    for (int unit = 0; unit <= (logging ? 2 : 3); ++unit) {
      const std::string queue = "ZEBU000" + std::to_string(unit) + "." + name;
      EXPECT_EQ(ToolkitStore::Messages(queue).size(), 0u) << queue;
    }
  }
}

TEST_F(QueueUnit, RollbackGivesTheUnitsResult) {
  unsigned long ok = 0;
  CLogPrimary log(ZEBU_MEDIUM_QUEUE, NewQueue().c_str(), &ok);
  // The log was never opened, so there is nothing to undo and this counts as success.
  ASSERT_EQ(log.Rollback(), 1u);
  log.getLogUnit()->m_iAccess = kBrowse;
  // The cast holds because a primary log on the queue medium has a CLogQ as its unit. The bogus
  // handle makes the unit's rollback fail, and the log must pass that 0 on.
  static_cast<CLogQ*>(log.getLogUnit())->m_hClient = 0xDEAD;  // no such client
  std::string printed = logfix::Printed([&] { EXPECT_EQ(log.Rollback(), 0u); });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2015});
}

TEST_F(QueueUnit, QueueLogsAreTheSameLogWhenTheyStandForTheSameQueues) {
  // A single queue belongs to a multi-unit log when its name is ZEBU, four upper-case hexadecimal
  // digits, a dot and exactly the log's name. So ZEBU00A1.X is part of X, but ZEBU00a1.X and
  // ZEBU0000.XY are not.
  struct Case {
    bool multiA;
    const char* a;
    bool multiB;
    const char* b;
    eXBOOL result;
  } cases[] = {
      {false, "ZEBU0000.X", true, "X", XBOOL_SAME},  {false, "ZEBU00A1.X", true, "X", XBOOL_SAME},
      {false, "ZEBU0000.XY", true, "X", XBOOL_DIFFERENT}, {false, "ZEBU00a1.X", true, "X", XBOOL_DIFFERENT},
      {true, "X", true, "X", XBOOL_SAME},            {true, "X", true, "Y", XBOOL_DIFFERENT},
      {false, "P", false, "P", XBOOL_SAME},          {false, "P", false, "R", XBOOL_DIFFERENT},
  };
  auto make = [](bool multi, const char* reference) -> std::unique_ptr<CLog> {
    unsigned long ok = 0;
    if (multi) return std::make_unique<CLogLinear>(ZEBU_MEDIUM_QUEUE, reference, &ok);
    return std::make_unique<CLogPrimary>(ZEBU_MEDIUM_QUEUE, reference, &ok);
  };
  for (const Case& c : cases) {
    auto a = make(c.multiA, c.a), b = make(c.multiB, c.b);
    EXPECT_EQ(a->compare(b.get()), c.result) << c.a << " " << c.b;
    // Compared both ways, since the result must not depend on which log is asked.
    EXPECT_EQ(b->compare(a.get()), c.result) << c.b << " " << c.a;
  }
  unsigned long ok = 0;
  CLogPrimary file(ZEBU_MEDIUM_FILE, "X", &ok), queue(ZEBU_MEDIUM_QUEUE, "X", &ok);
  // The same reference on different media never makes the same log.
  EXPECT_EQ(file.compare(&queue), XBOOL_DIFFERENT);
}

// A client group whose own traffic an audit plug-in records cannot be the
// utility's client.
TEST_F(QueueUnit, ClientThatThePlugInsRecordIsRefused) {
  // LOGGING records gets but not puts, which is already enough for a refusal; QUIET records
  // neither.
  ToolkitStore::AddEntries(
      "dn: cn=LOGGING,dc=Audit,dc=Vesk,o=Local\nobjectClass: veskAudit\ncn: LOGGING\naudit: 0\nreplay: 0\n"
      "logGets: 1\nlogPuts: 0\n\n"
      "dn: cn=QUIET,dc=Audit,dc=Vesk,o=Local\nobjectClass: veskAudit\ncn: QUIET\naudit: 0\nreplay: 0\n"
      "logGets: 0\nlogPuts: 0\n\n");
  // Refusal needs three things together: a service that names a plug-in, an audit entry that
  // exists and logs gets or puts, and a primary log file. A path, a lib prefix or a .so suffix
  // does not hide the plug-in's name, but a longer name such as zebuilsfx is not a match.
  struct Case {
    const char* services;
    const char* audit;
    const char* file;
    bool refused;
  } cases[] = {
      {"zebuilsf", "LOGGING", "a.log", true},
      {"other, libzebuilsr.so", "LOGGING", "a.log", true},
      {"/opt/vesk/lib/libzebuilsf.so.1", "LOGGING", "a.log", true},
      {"zebu", "LOGGING", "a.log", true},        // the start of a plug-in's name
      {"zebuilsf", "QUIET", "a.log", false},
      {"zebuilsf", "LOGGING", "", false},        // no primary log
      {"zebuilsf", "NOSUCHAUDIT", "a.log", false},
      {",, ,", "LOGGING", "a.log", false},       // empty items name nothing
      {"zebuilsfx", "LOGGING", "a.log", false},
      {"other", "LOGGING", "a.log", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string group = "GROUP" + std::to_string(++n);
    std::string entry = "dn: cn=" + group + ",dc=Client,dc=Vesk,o=Local\nobjectClass: veskClient\ncn: " + group +
                        "\ninlineServices: " + c.services + "\naudit: " + c.audit + "\n";
    // An empty file name leaves the attribute out of the entry altogether.
    if (*c.file) entry += std::string("primaryLogFile: ") + c.file + "\n";
    ToolkitStore::AddEntries(entry + "\n");
    // Each registration hands out a directory interface that lives on.
    static std::vector<std::unique_ptr<wydDirInterface>> interfaces;
    wydDirInterface* directory = nullptr;
    uint32_t handle = 0;
    std::string printed = logfix::Printed([&] { handle = CLogQ::initClient(group.c_str(), &directory); });
    EXPECT_EQ(handle == 0, c.refused) << c.services << " " << c.audit << printed;
    // The directory interface is handed out even when the client is refused, so the caller owns it
    // in both cases.
    EXPECT_NE(directory, nullptr);
    interfaces.emplace_back(directory);
    // Message 1004 comes either way; a refusal adds 2051 after it.
    const std::vector<int> expected = c.refused ? std::vector<int>{1004, 2051} : std::vector<int>{1004};
    EXPECT_EQ(logfix::Messages(printed), expected) << c.services;
    // A refused client has handle 0 and leaves nothing to terminate.
    if (handle != 0) wydTerminate(&handle);
  }
  std::string printed =
      logfix::Printed([&] { EXPECT_EQ(CLogQ::initClient(std::string(133, 'G').c_str(), nullptr), 0u); });
  // A name that is too long is refused before message 1004 would be printed.
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2014});
}

// COMPRESS of a queue log: the records go back from unit 0 in the unit of
// work that took them, so that a rollback gives the log back as it was.
TEST_F(QueueUnit, QueueLogRewriteIsOneUnitOfWork) {
  config_.logging = 0;
  config_.logsize = 1 << 20;
  const std::string name = "RW";
  unsigned long ok = 0;
  CLogLinear log(ZEBU_MEDIUM_QUEUE, name.c_str(), &ok);
  log.getLogUnit()->m_iAccess = ZEBU_QACCESS_APPEND | ZEBU_QACCESS_SHARED;
  logfix::Printed([&] {
    ASSERT_EQ(log.Open(), 1u);
    for (int seq = 1; seq <= 4; ++seq) {
      const Bytes record = Record(seq);
      log.getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
      ASSERT_EQ(log.addRecord(const_cast<unsigned char*>(record.data())), 0u);
    }
    ASSERT_EQ(log.Commit(), 1u);
    ASSERT_EQ(log.Close(), 1u);
  });
  // The order matters: the aborted pass must leave all four records in place for the committing
  // pass to read.
  for (bool commit : {false, true}) {
    logfix::Printed([&] {
      log.getLogUnit()->m_iAccess = kRemove;
      ASSERT_EQ(log.Open(), 1u);
      std::vector<Bytes> kept;
      while (const unsigned char* record = log.getNextRecord(0)) {
        // The removing read takes each message, including those to be kept, so records 1 and 3 are
        // copied out here to be put back later.
        if (SeqOf(record) % 2) kept.emplace_back(record, record + log.getLogUnit()->m_ulRecLen);
      }
      ASSERT_EQ(log.beginRewrite(), 1u);
      for (const Bytes& record : kept) {
        log.getLogUnit()->m_ulRecLen = static_cast<uint32_t>(record.size());
        ASSERT_EQ(log.addRecord(const_cast<unsigned char*>(record.data())), 0u);
      }
      if (commit) {
        ASSERT_EQ(log.commitRewrite(), 1u);
        ASSERT_EQ(log.Close(), 1u);
      } else {
        log.abortRewrite();
        // The rollback restores the messages taken by the read and drops those put back since,
        // which gives 1, 2, 3, 4 again.
        log.RollbackClose();
      }
    });
    std::vector<int> seqs;
    for (const std::string& message : ToolkitStore::Messages("ZEBU0000." + name))
      seqs.push_back(SeqOf(reinterpret_cast<const unsigned char*>(message.data())));
    EXPECT_EQ(seqs, commit ? (std::vector<int>{1, 3}) : (std::vector<int>{1, 2, 3, 4}));
  }
}

}  // namespace
