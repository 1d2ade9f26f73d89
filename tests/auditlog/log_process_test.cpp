// Logs driven by real processes: killed with SIGKILL while adding a unit,
// wrapping or rewriting; stopped by a file-size limit; two writers on one
// log; a reader beside a writer. The log must always read, with nothing
// lost that was committed.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "tests/auditlog/log_fixture.h"
#include "tests/support/line_process.h"

namespace {

constexpr int kLogSize = 8192;
constexpr int kData = 1800;  // records of 3580 bytes: two to a unit

struct Driven {
  std::vector<int> seqs;   // records read, in order
  std::string messages;    // message lines printed while reading
};

class LogProcess : public testing::Test {
 protected:
  std::unique_ptr<LineProcess> Driver(const std::string& kind, const std::string& reference, int logging = 0,
                                      int logsize = kLogSize) {
    const std::string errors = folder_ / ("driver" + std::to_string(++drivers_) + ".err");
    auto driver = std::make_unique<LineProcess>(std::vector<std::string>{LOG_DRIVER_PATH}, ChildEnvironment({}),
                                                errors);
    EXPECT_EQ(driver->ReadLine(), "ready");
    EXPECT_EQ(driver->Call("config " + std::to_string(logsize) + " 3 " + std::to_string(logging)), "config 1");
    EXPECT_EQ(driver->Call("root " + folder_.path()), "root 1");
    EXPECT_EQ(driver->Call("log " + kind + " " + reference), "log 1");
    driver->TakeLines();
    return driver;
  }

  // Reads the log through a driver of its own.
  Driven ReadLog(const std::string& kind, const std::string& reference, int logging = 0) {
    auto driver = Driver(kind, reference, logging);
    const std::string reply = driver->Call("read");
    Driven read;
    for (const std::string& line : driver->TakeLines())
      if (line.rfind("rec ", 0) == 0) read.seqs.push_back(std::stoi(line.substr(4)));
    EXPECT_EQ(reply, "read " + std::to_string(read.seqs.size()));
    driver->CloseInput();
    EXPECT_EQ(driver->Wait(), 0);
    read.messages = Printed(*driver);
    return read;
  }

  // The lines that a driver's logs printed (blank lines left out).
  static std::string Printed(const LineProcess& driver, size_t from = 0) {
    std::istringstream lines(driver.ErrorText().substr(from));
    std::string text;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) text += line + "\n";
    return text;
  }

  // The reply that starts with name, to a command sent before.
  static std::string Await(LineProcess& driver, const std::string& name) {
    for (std::string line = driver.ReadLine(); !line.empty(); line = driver.ReadLine())
      if (line.rfind(name, 0) == 0) return line;
    return "";
  }

  // The last record a killed driver reported as committed.
  static int LastProgress(LineProcess& driver) {
    int last = 0;
    for (const std::string& line : driver.TakeLines())
      if (line.rfind("progress ", 0) == 0) last = std::stoi(line.substr(9));
    return last;
  }

  static std::vector<int> Range(int first, int last) {
    std::vector<int> seqs;
    for (int seq = first; seq <= last; ++seq) seqs.push_back(seq);
    return seqs;
  }

  std::string Info(const std::string& log) { return ReadFile(folder_ / (log + "/zebullf.log")); }

  TempFolder folder_;
  int drivers_ = 0;
};

TEST_F(LogProcess, KilledWhileMovingToAnotherUnit) {
  struct Case {
    const char* kind;
    int logging;
    const char* step;
    int nth;
  } cases[] = {
      {"linear", 0, "allocateUnit:created", 2},
      {"linear", 0, "units:synced", 2},
      {"circular", 1, "wrap:emptied", 1},
      {"circular", 1, "wrap:listed", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string log = "K" + std::to_string(++n);
    auto driver = Driver(c.kind, log, c.logging);
    ASSERT_EQ(driver->Call(std::string("killat ") + c.step + " " + std::to_string(c.nth)), "killat 1");
    ASSERT_EQ(driver->Call("open 1"), "open 1");
    EXPECT_EQ(driver->Call("append 1 40 " + std::to_string(kData)), "") << c.step;
    EXPECT_EQ(driver->Wait(), 128 + SIGKILL);
    const int committed = LastProgress(*driver);

    Driven read = ReadLog(c.kind, log, c.logging);
    EXPECT_EQ(read.messages, "") << c.step;
    ASSERT_FALSE(read.seqs.empty()) << c.step;
    // Whole records in order up to the newest committed one; a wrap gives
    // up only the oldest unit's.
    EXPECT_EQ(read.seqs, Range(read.seqs.front(), committed)) << c.step;
    EXPECT_LE(read.seqs.front(), c.logging ? 3 : 1) << c.step;

    // The log takes more records after it.
    auto again = Driver(c.kind, log, c.logging);
    ASSERT_EQ(again->Call("open 1"), "open 1");
    EXPECT_EQ(again->Call("append 41 42 " + std::to_string(kData)), "append 2 0");
    EXPECT_EQ(again->Call("close"), "close 1");
    read = ReadLog(c.kind, log, c.logging);
    ASSERT_GE(read.seqs.size(), 2u);
    EXPECT_EQ(std::vector<int>(read.seqs.end() - 2, read.seqs.end()), (std::vector<int>{41, 42})) << c.step;
  }
}

// Units that appending leaves are synced and listed at the next commit or
// close, never in between: a run killed before leaves only committed units
// listed, and its unlisted units go with the next writer or DELETE.
TEST_F(LogProcess, KilledWithUnitsLeftUncommitted) {
  struct Case {
    int every;       // commit after every so many records (0 never)
    int killAt;      // the unit being added when the run is killed
    int listed;      // the last record in a listed unit
    bool resume;     // appended to once more before it is deleted
  } cases[] = {
      {5, 6, 10, false},    // committed at 5 and 10: units 0-4 listed, 5 and 6 not
      {5, 6, 10, true},
      {0, 40, 2, true},     // no commit at all: only unit 0, listed when the log was made
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string log = "U" + std::to_string(++n);
    auto driver = Driver("linear", log);
    ASSERT_EQ(driver->Call("killat allocateUnit:created " + std::to_string(c.killAt)), "killat 1");
    ASSERT_EQ(driver->Call("open 1"), "open 1");
    EXPECT_EQ(driver->Call("append 1 1000 " + std::to_string(kData) + " " + std::to_string(c.every)), "");
    EXPECT_EQ(driver->Wait(), 128 + SIGKILL);
    EXPECT_LE(LastProgress(*driver), c.listed);
    char unit[16];
    snprintf(unit, sizeof unit, "/ZEBU%04X.LOG", c.killAt);
    EXPECT_NE(ModeOf(folder_ / (log + unit)), 0u);  // the unit being added is there, unlisted

    EXPECT_EQ(ReadLog("linear", log).seqs, Range(1, c.listed)) << n;
    if (c.resume) {
      auto again = Driver("linear", log);
      ASSERT_EQ(again->Call("open 1"), "open 1");
      EXPECT_EQ(again->Call("append 1001 1003 " + std::to_string(kData)), "append 3 0");
      EXPECT_EQ(again->Call("close"), "close 1");
      std::vector<int> expected = Range(1, c.listed);
      for (int seq : {1001, 1002, 1003}) expected.push_back(seq);
      EXPECT_EQ(ReadLog("linear", log).seqs, expected) << n;
    }
    auto deleter = Driver("linear", log);
    EXPECT_EQ(deleter->Call("delete"), "delete 1") << n;
    EXPECT_EQ(ModeOf(folder_ / log), 0u) << n;
  }
}

TEST_F(LogProcess, KilledWhileRewritingKeepsTheKeptRecords) {
  struct Case {
    const char* step;
    int nth;
  } cases[] = {
      {"rewrite:recovery-synced", 1},
      {"rewrite:emptied", 1},
      {"rewrite:record", 2},
      {"rewrite:written", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string log = "R" + std::to_string(++n);
    auto writer = Driver("linear", log);
    ASSERT_EQ(writer->Call("open 1"), "open 1");
    ASSERT_EQ(writer->Call("append 1 8 " + std::to_string(kData)), "append 8 0");
    ASSERT_EQ(writer->Call("close"), "close 1");

    auto driver = Driver("linear", log);
    ASSERT_EQ(driver->Call(std::string("killat ") + c.step + " " + std::to_string(c.nth)), "killat 1");
    ASSERT_EQ(driver->Call("open 4"), "open 1");
    EXPECT_EQ(driver->Call("rewrite APPDEF.NAME=EVEN"), "") << c.step;
    EXPECT_EQ(driver->Wait(), 128 + SIGKILL);

    // The log is refused until the operator has dealt with the recovery
    // log, which holds exactly the kept records.
    Driven read = ReadLog("linear", log);
    EXPECT_TRUE(read.seqs.empty()) << c.step;
    EXPECT_NE(read.messages.find("ZEBU2033 I/O error: (module Open)"), std::string::npos) << read.messages;
    const std::string recovery = log + "/zebulrec.log";
    EXPECT_EQ(ReadLog("primary", folder_ / recovery).seqs, (std::vector<int>{1, 3, 5, 7})) << c.step;
    EXPECT_NE(Info(log), "");
  }
  // A primary file killed before its copy replaced it is as it was, and its
  // copy goes at the next use.
  auto writer = Driver("primary", folder_ / "primary.log");
  ASSERT_EQ(writer->Call("open 1"), "open 1");
  ASSERT_EQ(writer->Call("append 1 4 100"), "append 4 0");
  ASSERT_EQ(writer->Call("close"), "close 1");
  auto driver = Driver("primary", folder_ / "primary.log");
  ASSERT_EQ(driver->Call("killat rewrite:sibling-synced 1"), "killat 1");
  ASSERT_EQ(driver->Call("open 4"), "open 1");
  EXPECT_EQ(driver->Call("rewrite APPDEF.NAME=EVEN"), "");
  EXPECT_EQ(driver->Wait(), 128 + SIGKILL);
  EXPECT_NE(ModeOf(folder_ / "primary.log.zebunew"), 0u);
  EXPECT_EQ(ReadLog("primary", folder_ / "primary.log").seqs, Range(1, 4));
  EXPECT_EQ(ModeOf(folder_ / "primary.log.zebunew"), 0u);
}

TEST_F(LogProcess, FileSizeLimitCutsNoRecord) {
  struct Case {
    const char* kind;
    std::string reference;
  } cases[] = {{"linear", "FULL"}, {"primary", folder_ / "full.log"}};
  for (const Case& c : cases) {
    auto driver = Driver(c.kind, c.reference, 0, 1 << 20);
    ASSERT_EQ(driver->Call("fsize 20000"), "fsize 1");
    ASSERT_EQ(driver->Call("open 1"), "open 1");
    const std::string reply = driver->Call("append 1 40 1800");
    ASSERT_EQ(reply.substr(0, 7), "append ") << reply;
    const int appended = std::stoi(reply.substr(7));
    EXPECT_EQ(reply, "append " + std::to_string(appended) + " 1");
    driver->Call("rollbackclose");
    driver->CloseInput();
    EXPECT_EQ(driver->Wait(), 0);
    Driven read = ReadLog(c.kind, c.reference);
    EXPECT_EQ(read.messages, "") << c.kind;
    EXPECT_EQ(read.seqs, Range(1, appended)) << c.kind;
    EXPECT_EQ(appended, 5);  // 20000 bytes hold five records of 3580
  }
}

TEST_F(LogProcess, TwoWritersOnOneLogLoseNothing) {
  auto first = Driver("linear", "SHARED"), second = Driver("linear", "SHARED");
  first->Send("sessions 1 40 1800 3");
  second->Send("sessions 101 140 1800 3");
  EXPECT_EQ(Await(*first, "sessions"), "sessions 1");
  EXPECT_EQ(Await(*second, "sessions"), "sessions 1");
  Driven read = ReadLog("linear", "SHARED");
  EXPECT_EQ(read.messages, "");
  std::vector<int> a, b;
  for (int seq : read.seqs) (seq > 100 ? b : a).push_back(seq);
  EXPECT_EQ(a, Range(1, 40));
  EXPECT_EQ(b, Range(101, 140));
}

TEST_F(LogProcess, ReaderBesideAWriterSeesWholeRecordsInOrder) {
  auto writer = Driver("linear", "BUSY");
  writer->Send("sessions 1 150 1800 1");
  auto reader = Driver("linear", "BUSY");
  size_t seen = 0, shown = 0;
  for (int pass = 0; pass < 1000 && seen < 150; ++pass) {
    const std::string reply = reader->Call("read");
    std::vector<int> seqs;
    std::string messages;
    for (const std::string& line : reader->TakeLines())
      if (line.rfind("rec ", 0) == 0) seqs.push_back(std::stoi(line.substr(4)));
    // Before the writer's first record there is no log to open.
    std::istringstream printed(Printed(*reader, shown));
    shown = reader->ErrorText().size();
    for (std::string line; std::getline(printed, line);)
      if (line.rfind("ZEBU2033 I/O error: (module Open)", 0) != 0) messages += line + "\n";
    EXPECT_EQ(messages, "") << pass;
    EXPECT_EQ(seqs, Range(1, static_cast<int>(seqs.size()))) << pass;
    seen = seqs.size();
  }
  EXPECT_EQ(Await(*writer, "sessions"), "sessions 1");
  EXPECT_EQ(ReadLog("linear", "BUSY").seqs, Range(1, 150));
}

}  // namespace
