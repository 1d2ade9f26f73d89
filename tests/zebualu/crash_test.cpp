// Moves and rewrites that end abruptly (kill -9 at the named steps of the
// run, or inside a write) or beside a writer: no record is lost, leftovers
// are handled by the next run, and a record appears twice at worst.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

class CrashTest : public ZebualuTest {
 protected:
  // Six records, the odd ones PUT, each told apart by its data.
  std::vector<Bytes> Six() {
    std::vector<Bytes> records;
    for (int n = 0; n < 6; ++n) records.push_back(auditfix::Render(Numbered(n, n % 2 == 1)));
    return records;
  }

  Options KilledAt(const std::string& step, int at) {
    Options options;
    options.program = ZEBUALU_STEPPED_PATH;
    options.settings = {{"ZEBU_TEST_KILL_STEP", step}, {"ZEBU_TEST_KILL_AT", std::to_string(at)}};
    return options;
  }

  std::vector<Bytes> Unit(const std::string& log) {
    const std::string path = logRoot_ + log + "/ZEBU0000.LOG";
    return access(path.c_str(), F_OK) == 0 ? Split(FileBytes(path)) : std::vector<Bytes>{};
  }
};

// How often each record occurs in the logs.
class Tally {
 public:
  explicit Tally(const std::vector<std::vector<Bytes>>& logs) {
    for (const auto& log : logs)
      for (const Bytes& record : log) ++counts_[AsText(record)];
  }
  int operator[](const Bytes& record) const {
    const auto found = counts_.find(AsText(record));
    return found != counts_.end() ? found->second : 0;
  }

 private:
  std::map<std::string, int> counts_;
};

TEST_F(CrashTest, TransferFromAFileKilledAtEachStep) {
  const std::vector<Bytes> records = Six();
  const struct {
    const char* step;
    int at;
  } steps[] = {{"transfer:record", 2}, {"transfer:destination-committed", 1}, {"rewrite:sibling-synced", 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    WriteBytes(Path("src.log"), Concat(records));
    const std::string script = "TRANSFER PFILE(src.log) FILE(moved) WHERE(TYPE=PUT)\n";
    Result killed = Run(script, KilledAt(s.step, s.at));
    ASSERT_EQ(killed.exit, 128 + SIGKILL) << killed.out;
    // Every record is still somewhere.
    Tally tally({Split(FileBytes(Path("src.log"))), Unit("moved")});
    for (const Bytes& record : records) EXPECT_GE(tally[record], 1);

    // The next run finishes the move and clears what the killed one left.
    RunOk(script);
    std::vector<Bytes> left = Split(FileBytes(Path("src.log")));
    EXPECT_EQ(left, (std::vector<Bytes>{records[0], records[2], records[4]}));
    tally = Tally({Unit("moved")});
    for (int n : {1, 3, 5}) EXPECT_GE(tally[records[n]], 1);
    EXPECT_NE(access(Path("src.log.zebunew").c_str(), F_OK), 0) << "the rewrite's sibling was left";
    RunOk("DELETE FILE(moved)\n");
  }
}

TEST_F(CrashTest, TransferFromAQueueKilledAtEachStep) {
  const std::vector<Bytes> records = Six();
  const struct {
    const char* step;
    int at;
  } steps[] = {{"transfer:record", 3}, {"transfer:destination-committed", 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    PutRecords("SRC", records);
    const std::string script = "TRANSFER PQUEUE(SRC) FILE(moved) SYNCPOINT(2)\n";
    Result killed = Run(script, KilledAt(s.step, s.at));
    ASSERT_EQ(killed.exit, 128 + SIGKILL) << killed.out;
    Tally tally({QueueRecords("SRC"), Unit("moved")});
    for (const Bytes& record : records) EXPECT_GE(tally[record], 1);

    RunOk(script);
    EXPECT_TRUE(QueueRecords("SRC").empty());
    tally = Tally({Unit("moved")});
    for (const Bytes& record : records) EXPECT_GE(tally[record], 1);
    RunOk("DELETE FILE(moved)\n");
  }
}

TEST_F(CrashTest, CopyKilledLeavesTheSourceWhole) {
  const std::vector<Bytes> records = Six();
  WriteBytes(Path("src.log"), Concat(records));
  Result killed = Run("COPY PFILE(src.log) FILE(copy)\n", KilledAt("copy:record", 3));
  ASSERT_EQ(killed.exit, 128 + SIGKILL);
  EXPECT_EQ(Split(FileBytes(Path("src.log"))), records);
  RunOk("COPY PFILE(src.log) FILE(copy)\n");
  EXPECT_EQ(Unit("copy"), records);
}

// Between two queues the SYNCPOINT count is halved (both units of work
// count the records), but never to none: what a killed copy leaves
// committed shows the count in force.
TEST_F(CrashTest, CommitsBetweenQueuesComeAtHalfTheSyncpoint) {
  std::vector<Bytes> records;
  for (int n = 0; n < 8; ++n) records.push_back(auditfix::Render(Numbered(n)));
  PutRecords("ZEBU0000.from", records);
  ASSERT_EQ(mkdir((logRoot_ + "from").c_str(), 0770), 0);
  WriteFile(logRoot_ + "from/zebullq.log", "0:0");
  const struct {
    std::string syncpoint;
    int killedAt;
    size_t committed;
  } cases[] = {{"SYNCPOINT(10)", 7, 5}, {"SYNCPOINT(1)", 3, 2}, {"", 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syncpoint);
    Result killed = Run("COPY QUEUE(from) QUEUE(to) " + c.syncpoint + "\n", KilledAt("copy:record", c.killedAt));
    ASSERT_EQ(killed.exit, 128 + SIGKILL) << killed.out;
    EXPECT_EQ(QueueRecords("ZEBU0000.to").size(), c.committed);
    RunOk("DELETE QUEUE(to)\n");
  }
  EXPECT_EQ(QueueRecords("ZEBU0000.from").size(), records.size());
}

TEST_F(CrashTest, CompressOfAPrimaryFileKilledInItsSecondPass) {
  std::vector<Bytes> records = Six();
  WriteBytes(Path("src.log"), Concat(records));
  Result killed = Run("COMPRESS PFILE(src.log)\n", KilledAt("rewrite:sibling-synced", 1));
  ASSERT_EQ(killed.exit, 128 + SIGKILL);
  EXPECT_EQ(Split(FileBytes(Path("src.log"))), records);  // the rename had not happened
  std::string out = RunOk("COMPRESS PFILE(src.log)\n");
  EXPECT_TRUE(Contains(out, "COMPRESS removed (0) messages and compressed (0) from a total of (6).")) << out;
  EXPECT_NE(access(Path("src.log.zebunew").c_str(), F_OK), 0);
}

// A queue's removals of the first pass and the records written back are one
// unit of work: a compression that ends midway leaves the queue as it was.
TEST_F(CrashTest, CompressOfAPrimaryQueueKilledInItsSecondPass) {
  std::vector<Bytes> records = Six();
  PutRecords("SRC", records);
  Result killed = Run("COMPRESS PQUEUE(SRC)\n", KilledAt("compress:record", 3));
  ASSERT_EQ(killed.exit, 128 + SIGKILL);
  EXPECT_EQ(QueueRecords("SRC"), records);
  std::string out = RunOk("COMPRESS PQUEUE(SRC)\n");
  EXPECT_TRUE(Contains(out, "COMPRESS removed (0) messages and compressed (0) from a total of (6).")) << out;
  EXPECT_EQ(QueueRecords("SRC").size(), records.size());
}

TEST_F(CrashTest, CompressOfAMultiUnitLogKilledInItsSecondPass) {
  std::vector<Bytes> records;
  for (int n = 0; n < 40; ++n) {
    Spec spec = Numbered(n);
    spec.data = std::string(3000, char('a' + n % 26));
    records.push_back(auditfix::Render(spec));
  }
  WriteBytes(Path("big.log"), Concat(records));
  const struct {
    const char* step;
    int at;
  } steps[] = {{"rewrite:recovery-synced", 1}, {"rewrite:emptied", 1}, {"rewrite:record", 20}, {"rewrite:written", 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    RunOk("COPY PFILE(big.log) FILE(multi)\n");
    Result killed = Run("COMPRESS FILE(multi)\n", KilledAt(s.step, s.at));
    ASSERT_EQ(killed.exit, 128 + SIGKILL) << killed.out;
    // The records are in the units or in the recovery log the rewrite kept.
    std::vector<std::vector<Bytes>> logs;
    const std::string folder = logRoot_ + "multi/";
    for (const char* unit : {"ZEBU0000.LOG", "ZEBU0001.LOG", "ZEBU0002.LOG", "zebulrec.log"})
      if (access((folder + unit).c_str(), F_OK) == 0) logs.push_back(Split(FileBytes(folder + unit)));
    Tally tally(logs);
    for (const Bytes& record : records) EXPECT_GE(tally[record], 1);
    ASSERT_EQ(system(("rm -rf " + folder).c_str()), 0);
  }
  RunOk("* the next run removes what the killed one left of the STOP signal\n");
}

// The log units of a multi-unit file log, by number.
std::map<int, std::string> UnitFiles(const std::string& folder) {
  std::map<int, std::string> units;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      unsigned number = 0;
      char tail = 0;
      if (sscanf(entry->d_name, "ZEBU%4X.LO%c", &number, &tail) == 2 && tail == 'G')
        units[static_cast<int>(number)] = folder + entry->d_name;
    }
    closedir(dir);
  }
  return units;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// What a writer killed inside its write leaves at the end of the unit that
// appending goes on in (the reproduction: 300 records, 1000 bytes
// cut) and other cuts: the next appender cuts the partial record back and
// says so, and every record it appends can be read. Bytes behind the
// records that are no record at all are cut back and said likewise.
TEST_F(CrashTest, AnAppenderCutsBackWhatAKillInsideAWriteLeft) {
  std::vector<Bytes> records;
  for (int n = 0; n < 300; ++n) records.push_back(auditfix::Render(Numbered(n, n % 2 == 1)));
  WriteBytes(Path("s300.log"), Concat(records));
  const struct {
    const char* name;
    const char* log;       // the destination
    size_t cut;            // bytes taken from the end of the last unit
    std::string appended;  // bytes then added to it
  } cases[] = {
      {"cut 1000 bytes into the last record", "FILE(TORN)", 1000, ""},
      {"only a partial header left", "FILE(TORN)", records.back().size() - 20, ""},
      {"a primary file cut in its last record", "PFILE(torn.log)", 7, ""},
      {"bytes that are no record", "FILE(TORN)", 0, std::string(50, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = c.log;
    const bool primary = log[0] == 'P';
    RunOk("COPY PFILE(s300.log) " + log + "\n");
    // Appending goes on in the last unit the info file lists.
    std::string unit = Path("torn.log"), named = "torn.log";
    if (!primary) {
      const std::string info = ReadFile(logRoot_ + "TORN/zebullf.log");
      named = unit = UnitFiles(logRoot_ + "TORN/").at(std::stoi(info.substr(info.find(':') + 1)));
    }
    ASSERT_EQ(truncate(unit.c_str(), SizeOf(unit) - static_cast<off_t>(c.cut)), 0);
    if (!c.appended.empty()) WriteFile(unit, ReadFile(unit) + c.appended);
    const off_t cutAt = SizeOf(unit) - static_cast<off_t>(c.appended.size() + records.back().size() - c.cut);
    const Bytes before = FileBytes(unit);

    Result appended = Run("COPY PFILE(s300.log) " + log + " APPEND COUNT\n");
    const std::string where = std::to_string(cutAt);
    if (!c.appended.empty()) {
      EXPECT_EQ(appended.exit, 0) << appended.out;
      EXPECT_TRUE(Contains(appended.out, "ZEBU2033 I/O error: (module addRecord) (bytes that are no audit record at "
                                         "offset " + std::to_string(before.size() - c.appended.size()) + " (" +
                                             std::to_string(c.appended.size()) + " bytes) were cut back: they "
                                             "followed the last whole record) (" + named + ")."))
          << appended.out;
    } else {
      EXPECT_EQ(appended.exit, 0) << appended.out;
      ExpectInOrder(appended.out, {"(a record cut short at offset " + where + " (" +
                                       std::to_string(records.back().size() - c.cut) + " bytes) ",
                                   ": its writer ended inside its write, so it was never acknowledged) (" + named +
                                       ")."});
    }
    EXPECT_TRUE(Contains(appended.out, "COPY record count: 300.")) << appended.out;
    const std::string out = RunOk("PRINT " + log + " COUNT\n");
    EXPECT_TRUE(Contains(out, "PRINT record count: " + std::to_string(c.cut == 0 ? 600 : 599) + ".")) << out;
    if (primary)
      unlink(Path("torn.log").c_str());
    else
      RunOk("DELETE FILE(TORN)\n");
  }
}

// TRANSFER killed again and again, each time inside a write of its
// destination (records of 1 MiB are written one write each): the runs
// after it cut the partial record back, and the last run moves what is
// left, so that every record arrives, none inside a cut one.
TEST_F(CrashTest, TransferKilledInsideItsWritesLosesNothing) {
  ASSERT_EQ(Admin({"node", "TESTNODE", "logSize", std::to_string(64 << 20)}), 0);
  std::vector<Bytes> records;
  for (int n = 0; n < 24; ++n) {
    Spec spec = Numbered(n);
    spec.tag = "";
    spec.data = "record " + std::to_string(n) + " ";
    spec.data.resize(1 << 20, char('a' + n));
    records.push_back(auditfix::Render(spec));
  }
  const off_t length = static_cast<off_t>(records[0].size());  // all of one length
  WriteBytes(Path("src.log"), Concat(records));
  const std::string folder = logRoot_ + "dest/";
  const std::string script = "TRANSFER PFILE(src.log) FILE(dest)\n";
  std::mt19937 random(40);
  int torn = 0, killed = 0;
  for (int round = 0; round < 12 && killed < 8; ++round) {
    // Ends the run while the newest unit ends inside a record, past a
    // record chosen at random.
    const off_t past = length * static_cast<off_t>(random() % (records.size() - 1));
    const pid_t pid = Start(script);
    std::string newest;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::map<int, std::string> units = UnitFiles(folder);
          newest = units.empty() ? "" : units.rbegin()->second;
          const off_t size = newest.empty() ? -1 : SizeOf(newest);
          siginfo_t ended{};
          return (size > past && size % length != 0) ||
                 (waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid);
        },
        std::chrono::seconds(60)));
    ::kill(pid, SIGKILL);
    const Result run = Finish(pid);
    if (run.exit != 128 + SIGKILL) {
      // Done before the kill came: the records were moved; they go back.
      ASSERT_EQ(run.exit, 0) << run.out;
      WriteBytes(Path("src.log"), Concat(records));
      continue;
    }
    ++killed;
    if (SizeOf(newest) % length != 0) ++torn;
  }
  EXPECT_GE(torn, 1) << "no kill landed inside a write";

  RunOk(script);
  EXPECT_EQ(FileBytes(Path("src.log")), Bytes{});
  std::vector<std::vector<Bytes>> units;
  for (const auto& [number, path] : UnitFiles(folder)) units.push_back(Split(FileBytes(path)));
  Tally tally(units);
  for (const Bytes& record : records) EXPECT_GE(tally[record], 1);
  const std::string out = RunOk("PRINT FILE(dest) COUNT\n");
  EXPECT_FALSE(Contains(out, "ZEBU2017")) << out;
}

TEST_F(CrashTest, APlugInAppendingWhileTransferRewritesItsFileLosesNothing) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  std::unique_ptr<LineProcess> started = StartPlugin();
  LineProcess& plugin = *started;

  constexpr int kRounds = 30, kEach = 10;
  for (int round = 0; round < kRounds; ++round) {
    plugin.Send("repeat " + std::to_string(kEach) + " outbound data 300 persistence 1 format 2");
    plugin.Send("repeat " + std::to_string(kEach) + " inbound data 200 persistence 1 format 2");
    plugin.Send("sleep 30");
  }
  // Transfers run while the plug-in appends.
  for (int i = 0; i < 6; ++i) RunOk("TRANSFER PFILE(eb.log) PFILE(moved.log) WHERE(TYPE=PUT)\n");
  for (int round = 0; round < 3 * kRounds; ++round) plugin.Reply();
  RunOk("TRANSFER PFILE(eb.log) PFILE(moved.log) WHERE(TYPE=PUT)\n");

  const std::vector<Bytes> moved = Split(FileBytes(Path("moved.log")));
  const std::vector<Bytes> kept = Split(FileBytes(log));
  EXPECT_EQ(moved.size(), size_t{kRounds * kEach});
  EXPECT_EQ(kept.size(), size_t{kRounds * kEach});
  for (const Bytes& record : moved) EXPECT_EQ(auditfix::WordAt(record, 0), auditfix::WordAt(auditfix::Render(Numbered(1, true)), 0));
  for (const Bytes& record : kept) EXPECT_EQ(auditfix::WordAt(record, 0), auditfix::WordAt(auditfix::Render(Numbered(1)), 0));
  plugin.CloseInput();
  plugin.Wait();
}

}  // namespace
}  // namespace zebutest
