// PRINT, COPY, COMPRESS, TRANSFER and DELETE on every kind of log, with
// records of both byte orders, both character sets and both versions.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/store_lock.h"
#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

using auditfix::Order;

// The record offsets the checks read.
constexpr size_t kAction = 20, kDetailLength = 24, kUserLength = 28, kTagLength = 32;
constexpr size_t kDescriptorData = 36 + 424 + 92, kDescriptorTag = 36 + 424 + 108;

struct Written {
  Spec spec;
  Order order;
};

// Five records as different writers store them: a GET; a client's PUT in
// the other byte order with a workflow copy, cut to 10 audited bytes; an
// EBCDIC GET; a replay-only PUT; a GET in the other byte order cut to 4.
std::vector<Written> MixedRecords() {
  std::vector<Written> records;
  records.push_back({Numbered(1), Order::Host});
  Spec put = Numbered(2, true);
  put.elementType = 3;
  put.workflowVersion = 5;
  put.routes = 1;
  put.auditBytes = 10;
  records.push_back({put, Order::Reversed});
  Spec ebcdic = Numbered(3);
  ebcdic.ccsid = 1;
  records.push_back({ebcdic, Order::Host});
  Spec replayOnly = Numbered(4, true);
  replayOnly.appName = "REPLAYSERVER";
  replayOnly.action = 2;
  records.push_back({replayOnly, Order::Host});
  Spec cut = Numbered(5);
  cut.auditBytes = 4;
  records.push_back({cut, Order::Reversed});
  return records;
}

Bytes Rendered(const Written& record) { return auditfix::Render(record.spec, record.order); }

// What a reader returns for the record: host order, ASCII.
Bytes Normalised(Spec spec) {
  spec.ccsid = 0;
  return auditfix::Render(spec);
}

enum class Kind { kPrimaryFile, kLinearFile, kCircularFile, kPrimaryQueue, kQueue };

struct KindCase {
  const char* name;
  Kind kind;
  const char* reference;  // the log reference in scripts
};

class CommandsTest : public ZebualuTest {
 protected:
  void SetUp() override {
    ZebualuTest::SetUp();
    ASSERT_EQ(Admin({"server", "BILLING"}), 0);
  }

  void UseCircularLogging() {
    ASSERT_EQ(Admin({"node", "TESTNODE", "logSize", "65536", "logNum", "3", "logging", "circular"}), 0);
  }

  // Writes records as the log of kind named name (single unit).
  void WriteLog(Kind kind, const std::string& name, const std::vector<Bytes>& records) {
    switch (kind) {
      case Kind::kPrimaryFile:
        WriteBytes(Path(name), Concat(records));
        break;
      case Kind::kLinearFile:
      case Kind::kCircularFile:
        ASSERT_EQ(mkdir((logRoot_ + name).c_str(), 0770), 0);
        WriteBytes(logRoot_ + name + "/ZEBU0000.LOG", Concat(records));
        WriteFile(logRoot_ + name + "/zebullf.log", "0:0");
        break;
      case Kind::kPrimaryQueue:
        PutRecords(name, records);
        break;
      case Kind::kQueue:
        ASSERT_EQ(mkdir((logRoot_ + name).c_str(), 0770), 0);
        WriteFile(logRoot_ + name + "/zebullq.log", "0:0");
        PutRecords("ZEBU0000." + name, records);
        break;
    }
  }

  // The records the log of kind holds now.
  std::vector<Bytes> LogRecords(Kind kind, const std::string& name) {
    switch (kind) {
      case Kind::kPrimaryFile:
        return Split(FileBytes(Path(name)));
      case Kind::kLinearFile:
      case Kind::kCircularFile:
        return Split(FileBytes(logRoot_ + name + "/ZEBU0000.LOG"));
      case Kind::kPrimaryQueue:
        return QueueRecords(name);
      case Kind::kQueue:
        return QueueRecords("ZEBU0000." + name);
    }
    return {};
  }
};

TEST_F(CommandsTest, EveryCommandOnEveryKindOfLog) {
  const KindCase kinds[] = {
      {"primary file", Kind::kPrimaryFile, "PFILE(mixed.log)"},
      {"linear file log", Kind::kLinearFile, "FILE(mixed)"},
      {"circular file log", Kind::kCircularFile, "FILE(mixed)"},
      {"primary queue", Kind::kPrimaryQueue, "PQUEUE(MIXED)"},
      {"queue log", Kind::kQueue, "QUEUE(mixed)"},
  };
  const std::vector<Written> mixed = MixedRecords();
  std::vector<Bytes> stored, normal;
  for (const auto& record : mixed) {
    stored.push_back(Rendered(record));
    normal.push_back(Normalised(record.spec));
  }
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string name = k.kind == Kind::kPrimaryQueue ? "MIXED" : k.kind == Kind::kPrimaryFile ? "mixed.log" : "mixed";
    if (k.kind == Kind::kCircularFile) UseCircularLogging();
    WriteLog(k.kind, name, stored);
    const std::string ref = k.reference;

    // PRINT lists and counts; the queue keeps its records.
    std::string out = RunOk("PRINT " + ref + " COUNT\nPRINT " + ref + " SUMMARY WHERE(TYPE=PUT)\n");
    EXPECT_TRUE(Contains(out, "PRINT record count: 5.")) << out;
    EXPECT_EQ(LogRecords(k.kind, name).size(), 5u);

    // REPLAY (of multi-unit logs only) sends the client's PUT again.
    if (k.kind == Kind::kLinearFile || k.kind == Kind::kCircularFile || k.kind == Kind::kQueue) {
      out = RunOk("REPLAY " + ref + "\n");
      EXPECT_TRUE(Contains(out, "ZEBU1005 Selected (1) candidate messages for Replay.")) << out;
      EXPECT_TRUE(Contains(out, "Replayed (1) messages (of 1 selected) for CLIENT (APP0) to (BILLING).")) << out;
    }

    // COPY gives the records as the reader normalised them.
    out = RunOk("COPY " + ref + " PFILE(copy.log) COUNT\n");
    EXPECT_TRUE(Contains(out, "Destination profile: OVERWRITE")) << out;
    EXPECT_TRUE(Contains(out, "COPY record count: 5.")) << out;
    EXPECT_EQ(Split(FileBytes(Path("copy.log"))), normal);

    // TRANSFER moves the PUT records; the others stay in their order.
    out = RunOk("TRANSFER " + ref + " PFILE(moved.log) WHERE(TYPE=PUT) COUNT\n");
    EXPECT_TRUE(Contains(out, "TRANSFER record count: 2.")) << out;
    EXPECT_EQ(Split(FileBytes(Path("moved.log"))), (std::vector<Bytes>{normal[1], normal[3]}));
    std::vector<Bytes> left = LogRecords(k.kind, name);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], k.kind == Kind::kPrimaryQueue || k.kind == Kind::kQueue ? stored[0] : normal[0]);

    // Put them back and COMPRESS: the replay-only record goes, two are cut.
    out = RunOk("COPY PFILE(moved.log) " + ref + " APPEND\nCOMPRESS " + ref + " COUNT\n");
    EXPECT_TRUE(Contains(out, "ZEBU1010 COMPRESS removed (1) messages and compressed (2) from a total of (5).")) << out;
    EXPECT_TRUE(Contains(out, "COMPRESS record count: 4.")) << out;
    std::vector<Bytes> compressed = LogRecords(k.kind, name);
    ASSERT_EQ(compressed.size(), 4u);
    // In the order of the log: GET 1, GET 3, GET 5 (cut), PUT 2 (cut).
    EXPECT_EQ(compressed[0], normal[0]);
    const Bytes& get5 = compressed[2];
    EXPECT_EQ(auditfix::WordAt(get5, kUserLength), 4u);
    EXPECT_EQ(auditfix::WordAt(get5, kTagLength), 0u);
    EXPECT_EQ(auditfix::WordAt(get5, kDescriptorData), 4u);
    EXPECT_EQ(AsText(Bytes(get5.end() - 4, get5.end())), "reco");
    const Bytes& put2 = compressed[3];
    EXPECT_EQ(auditfix::WordAt(put2, kAction), 1u);
    EXPECT_EQ(auditfix::WordAt(put2, kDetailLength), 1892u);
    EXPECT_EQ(auditfix::WordAt(put2, kUserLength), 10u);
    EXPECT_EQ(auditfix::WordAt(put2, kDescriptorTag), 0u);
    EXPECT_EQ(put2.size(), 36u + 1892 + 10);

    // DELETE removes a multi-unit log whole.
    if (k.kind == Kind::kLinearFile || k.kind == Kind::kCircularFile || k.kind == Kind::kQueue) {
      out = RunOk("DELETE " + ref + "\n");
      EXPECT_TRUE(Contains(out, "ZEBU1016 Log Unit")) << out;
      EXPECT_TRUE(Contains(out, "ZEBU1014 Log mixed deleted successfully.")) << out;
      EXPECT_NE(access((logRoot_ + name).c_str(), F_OK), 0);
    } else if (k.kind == Kind::kPrimaryFile) {
      unlink(Path(name).c_str());
    }
    unlink(Path("copy.log").c_str());
    unlink(Path("moved.log").c_str());
    if (k.kind == Kind::kCircularFile) {
      ASSERT_EQ(Admin({"node", "TESTNODE", "logSize", "65536", "logNum", "3", "logging", "linear"}), 0);
    }
  }
}

// The whole report of a short script, times masked.
TEST_F(CommandsTest, ReportOfAShortScript) {
  Spec put = Numbered(2, true);
  put.elementType = 3;
  WriteBytes(Path("day.log"), Concat({auditfix::Render(Numbered(1)), auditfix::Render(put, Order::Reversed)}));
  const std::string out = RunOk(
      "** Audit of the day\n"
      "PRINT PFILE(day.log) SUMMARY\n"
      "COPY PFILE(day.log) FILE(archive) COUNT\n"
      "TRANSFER FILE(archive) PFILE(puts.log) WHERE(TYPE=PUT AND ELEMENTTYPE=CLIENT) COUNT\n"
      "COMPRESS PFILE(puts.log) COUNT\n"
      "DELETE FILE(archive)\n");
  std::string report = Masked(out);
  for (size_t at; (at = report.find(folder_.path())) != std::string::npos;)
    report.replace(at, folder_.path().size(), "<folder>");
  EXPECT_EQ(report, ReadFile(std::string(ZEBUALU_GOLDEN_DIR) + "/short_script.txt"));
}

TEST_F(CommandsTest, CopyIntoAMultiUnitLogAndBack) {
  std::vector<Bytes> records;
  for (int n = 0; n < 60; ++n) {
    Spec spec = Numbered(n, n % 3 == 0);
    spec.data = std::string(2000, char('a' + n % 26));
    records.push_back(Normalised(spec));
  }
  WriteBytes(Path("big.log"), Concat(records));
  // 60 records of about 4 KiB in units of 64 KiB: several units.
  std::string out = RunOk("COPY PFILE(big.log) FILE(archive) SYNCPOINT(7)\nCOPY FILE(archive) PFILE(back.log)\n");
  EXPECT_TRUE(Contains(out, "allocating new log unit")) << out;
  EXPECT_EQ(Split(FileBytes(Path("back.log"))), records);
  EXPECT_EQ(ReadFile(logRoot_ + "archive/zebullf.log"), "0:3");

  // APPEND keeps what the log holds; OVERWRITE empties it first.
  out = RunOk("COPY PFILE(big.log) FILE(archive) APPEND WHERE(TYPE=PUT)\nPRINT FILE(archive) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: 80.")) << out;
  out = RunOk("COPY PFILE(big.log) FILE(archive) WHERE(TYPE=GET)\nPRINT FILE(archive) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: 40.")) << out;
}

// A circular log written with more units than it may now have is not
// compressed: writing it back would wrap over its oldest records.
TEST_F(CommandsTest, CompressRefusesMoreThanACircularLogHolds) {
  UseCircularLogging();
  ASSERT_EQ(mkdir((logRoot_ + "wide").c_str(), 0770), 0);
  std::vector<Bytes> records;
  for (int unit = 0; unit < 5; ++unit) {
    Spec spec = Numbered(unit);
    spec.data = std::string(60000, 'u');
    records.push_back(Normalised(spec));
    char name[16];
    snprintf(name, sizeof name, "ZEBU%04X.LOG", unit);
    WriteBytes(logRoot_ + "wide/" + name, records.back());
  }
  WriteFile(logRoot_ + "wide/zebullf.log", "0:4");
  Result result = Run("COMPRESS FILE(wide)\n");
  EXPECT_EQ(result.exit, 8);
  EXPECT_TRUE(Contains(result.out, "ZEBU1026 Log wide size of 5 log units exceeds")) << result.out;
  EXPECT_TRUE(Contains(result.out, "ZEBU2047 Record too large (")) << result.out;
  EXPECT_TRUE(Contains(result.out, "Capacity is (3 units of 65536 bytes each = 196608 total bytes)"));
  for (int unit = 0; unit < 5; ++unit) {
    char name[16];
    snprintf(name, sizeof name, "ZEBU%04X.LOG", unit);
    EXPECT_EQ(FileBytes(logRoot_ + "wide/" + name), records[unit]);
  }
  EXPECT_EQ(ReadFile(logRoot_ + "wide/zebullf.log"), "0:4");
}

TEST_F(CommandsTest, ALogIsNeverCopiedOrTransferredOntoItself) {
  WriteBytes(Path("a.log"), Concat({Normalised(Numbered(1))}));
  ASSERT_EQ(symlink("a.log", Path("link.log").c_str()), 0);
  ASSERT_EQ(mkdir(Path("x").c_str(), 0770), 0);
  ASSERT_EQ(symlink("x", Path("y").c_str()), 0);
  WriteBytes(Path("x/b.log"), Concat({Normalised(Numbered(1))}));
  const struct {
    std::string script;
    std::string shown;
  } cases[] = {
      {"COPY PFILE(a.log) PFILE(a.log)\n", "(a.log) cannot be copied to itself.\n"},
      {"COPY PFILE(a.log) PFILE(" + folder_.path() + "/a.log)\n", "(a.log) cannot be copied to itself.\n"},
      {"COPY PFILE(link.log) PFILE(a.log)\n", "(link.log) cannot be copied to itself.\n"},
      {"COPY PFILE(x/b.log) PFILE(y/b.log)\n", "(b.log) cannot be copied to itself.\n"},
      {"TRANSFER PFILE(a.log) PFILE(link.log)\n", "(a.log) cannot be transferred to itself.\n"},
      {"TRANSFER QUEUE(q) PQUEUE(ZEBU0000.q)\n", "(q) cannot be transferred to itself.\n"},
  };
  const Bytes before = FileBytes(Path("a.log"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Result result = Run(c.script);
    EXPECT_EQ(result.exit, 8);
    EXPECT_TRUE(Contains(result.out, c.shown)) << result.out;
    EXPECT_EQ(FileBytes(Path("a.log")), before);
  }
}

TEST_F(CommandsTest, ACorruptRecordInMidLogStopsTheCommandAndLosesNothing) {
  Bytes bad = Normalised(Numbered(2));
  auditfix::SetWord(&bad, kAction, 9);  // no such action
  const std::vector<Bytes> records = {Normalised(Numbered(1)), bad, Normalised(Numbered(3, true))};
  const Bytes log = Concat(records);
  WriteBytes(Path("bad.log"), log);
  // A failed TRANSFER fails the run too, at its end.
  const struct {
    std::string script;
    std::string shown;
    int exit;
  } cases[] = {
      {"PRINT PFILE(bad.log) COUNT\n", "PRINT record count: 1.", 8},
      {"COPY PFILE(bad.log) PFILE(copy.log)\n", "ZEBU2017 Unknown or invalid record format.", 8},
      {"TRANSFER PFILE(bad.log) PFILE(moved.log)\n", "ZEBU2017 Unknown or invalid record format.", 8},
      {"COMPRESS PFILE(bad.log)\n", "ZEBU2017 Unknown or invalid record format.", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Result result = Run(c.script);
    EXPECT_EQ(result.exit, c.exit) << result.out;
    EXPECT_TRUE(Contains(result.out, "ZEBU2022 Invalid Action field.")) << result.out;
    EXPECT_TRUE(Contains(result.out, c.shown)) << result.out;
    EXPECT_EQ(FileBytes(Path("bad.log")), log);
  }
}

// TRANSFER reports its own failures; the run goes on with the next command
// and ends with 8, as a failed run does.
TEST_F(CommandsTest, AFailedTransferLetsTheRunGoOn) {
  PutRecords("ZEBU0000.S4", {Normalised(Numbered(1)), Normalised(Numbered(2, true))});
  const std::string next = "PRINT PQUEUE(ZEBU0000.S4) COUNT\n";
  const struct {
    std::string transfer;
    std::string shown;
  } cases[] = {
      {"TRANSFER PQUEUE(ZEBU0000.NOSUCH) FILE(NS1)\n", "\nTRANSFER failed to open source log.\n"},
      {"TRANSFER PFILE(absent.log) FILE(NS1)\n", "\nTRANSFER failed to open source log.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transfer);
    Result result = Run(c.transfer + next);
    EXPECT_EQ(result.exit, 8) << result.out;
    ExpectInOrder(result.out, {c.shown, "PRINT record count: 2."});
    EXPECT_FALSE(Contains(result.out, "Command not processed")) << result.out;
  }
}

// A toolkit store that another program holds fails a queue command after a
// bounded wait, with the toolkit's error, instead of hanging the run.
TEST_F(CommandsTest, ABusyToolkitStoreFailsTheCommand) {
  PutRecords("ZEBU0000.S4", {Normalised(Numbered(1))});
  Options bounded;
  bounded.settings = {{"WYD_BUSY_WAIT", "200"}};
  {
    StoreLock lock(folder_ / "toolkit.db", StoreLock::kWriteTransaction);
    Result result = Run("PRINT PQUEUE(ZEBU0000.S4) COUNT\n", bounded);
    EXPECT_EQ(result.exit, 8) << result.out;
    EXPECT_TRUE(Contains(result.out, "ZEBU2015 Ormix error: (module CLogQ::Open: Open Storage Queue) "
                                     "(2:43) (ZEBU0000.S4)"))
        << result.out;
  }
  EXPECT_TRUE(Contains(RunOk("PRINT PQUEUE(ZEBU0000.S4) COUNT\n", bounded), "PRINT record count: 1."));
}

TEST_F(CommandsTest, AFullDiskFailsTheCommandAndKeepsTheSource) {
  std::vector<Bytes> records;
  for (int n = 0; n < 12; ++n) records.push_back(Normalised(Numbered(n, n % 2 == 0)));
  const Bytes log = Concat(records);
  const struct {
    std::string script;
    int exit;  // a failed TRANSFER lets the run go on, and fails it at its end
  } cases[] = {
      {"COPY PFILE(src.log) FILE(copy)\n", 8},
      {"TRANSFER PFILE(src.log) FILE(moved)\n", 8},
      {"TRANSFER PFILE(src.log) PFILE(moved.log) WHERE(TYPE=PUT)\n", 8},
      {"TRANSFER PFILE(src.log) FILE(moved)\nPRINT PFILE(src.log) COUNT\n", 8},
      {"COMPRESS PFILE(src.log)\n", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    WriteBytes(Path("src.log"), log);
    Options small;
    small.fileSizeLimit = 3 * records[0].size();
    Result result = Run(c.script, small);
    EXPECT_EQ(result.exit, c.exit) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(FileBytes(Path("src.log")), log);
  }
}

}  // namespace
}  // namespace zebutest
