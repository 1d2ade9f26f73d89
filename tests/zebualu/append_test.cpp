// How the programs append to a primary log, with the real programs: plug-in
// writers in the stand-in platform process and zebualu runs around what
// others do to the log and beside it (a lock file of an earlier version, the
// end hint damaged, the log cut, bytes of another program appended, a text
// file where the log goes), a writer killed or held up inside its record, a
// full file system, rewrites while plug-ins append, users who share the log
// through its group, and what reading a log costs.
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/support/strace.h"
#include "tests/support/task_limit.h"
#include "tests/support/test_user.h"
#include "tests/support/refused_setting_text.h"
#include "tests/support/thread_state.h"
#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

// A small tmpfs over a new folder for the object's life, unmounted lazily at
// its end so that files still open do not keep it. Why() tells why there
// is none (no right to mount here).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, const std::string& size) : folder_(folder) {
    if (mkdir(folder.c_str(), 0770) != 0) {
      why_ = "cannot make " + folder + ": " + strerror(errno);
    } else if (mount("zebtest", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (why_.empty()) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::string& Why() const { return why_; }

  // Takes every free block with one file; Free() gives them back.
  void Fill() {
    int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    const char byte = 'f';
    while (write(fd, &byte, 1) > 0) {
    }
    close(fd);
  }
  void Free() { ASSERT_EQ(unlink(Filler().c_str()), 0); }

 private:
  std::string Filler() const { return folder_ + "/filler"; }

  std::string folder_;
  std::string why_;
};

// The records of a log as the tests tell them apart: by the length of their
// user data, which each test gives every record it has written apart.
uint32_t DataLength(const Bytes& record) { return auditfix::WordAt(record, 28); }

// A record that zebualu copies into a log: data of that many bytes.
Bytes Copied(uint32_t data) {
  Spec spec = Numbered(int(data % 1000));
  spec.data = std::string(data, 'c');
  spec.tag = "";
  return auditfix::Render(spec);
}

// Whether a record of a log is whole: one that zebualu copied is byte for
// byte its source; a plug-in's data holds the platform's pattern (byte i is
// i * 7 + 3) from its first byte to its last, so that a record finished with
// another's bytes shows.
bool Whole(const Bytes& record) {
  const size_t data = 36 + size_t(auditfix::WordAt(record, 24)), length = DataLength(record);
  if (data + length != record.size() - auditfix::WordAt(record, 32)) return false;
  if (length > 0 && record[data] == 'c') return record == Copied(uint32_t(length));
  static Bytes pattern;
  while (pattern.size() < length) pattern.push_back(static_cast<unsigned char>(pattern.size() * 7 + 3));
  return memcmp(record.data() + data, pattern.data(), length) == 0;
}

size_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

std::vector<uint32_t> DataLengths(const std::string& log) {
  std::vector<uint32_t> lengths;
  for (const Bytes& record : Split(FileBytes(log))) lengths.push_back(DataLength(record));
  return lengths;
}

// The records that writers acknowledged: each sure one is in the log once
// and whole; one that may be gone (acknowledged before a cut of the log) is
// there at most once, and whole; the log holds no other.
struct Acknowledged {
  std::set<uint32_t> sure, mayBeGone;

  void Add(uint32_t data) { sure.insert(data); }
  // The log was cut: what it held may be gone.
  void Cut() {
    mayBeGone.insert(sure.begin(), sure.end());
    sure.clear();
  }
  void Check(const std::string& log) const {
    std::map<uint32_t, int> seen;
    for (const Bytes& record : Split(FileBytes(log))) {
      EXPECT_TRUE(Whole(record)) << "a record of " << DataLength(record) << " bytes of data is not whole";
      EXPECT_TRUE(sure.count(DataLength(record)) + mayBeGone.count(DataLength(record)) > 0)
          << "a record that nobody acknowledged: " << DataLength(record) << " bytes of data";
      ++seen[DataLength(record)];
    }
    for (const auto& [data, times] : seen) EXPECT_EQ(times, 1) << "the record of " << data << " bytes of data";
    for (uint32_t data : sure) EXPECT_EQ(seen.count(data), 1u) << "lost: the record of " << data << " bytes of data";
  }
};

// The value of the end hint: two 64-bit words, the start and the end of the
// last record that a writer appended.
std::string HintOf(uint64_t lastStart, uint64_t end) {
  std::string value(16, '\0');
  memcpy(value.data(), &lastStart, 8);
  memcpy(value.data() + 8, &end, 8);
  return value;
}

// The offsets and lengths of the records that a PRINT ... SUMMARY shows.
std::vector<std::pair<uint64_t, uint64_t>> PrintedRecords(const std::string& out) {
  static const std::regex shown("RBA: ([0-9A-F]{8})[^\\n]*\\n(?:[^\\n]*\\n){3}   Size: +0x[0-9A-Fa-f]+ \\(([0-9]+)\\)");
  std::vector<std::pair<uint64_t, uint64_t>> records;
  for (std::sregex_iterator it(out.begin(), out.end(), shown), end; it != end; ++it)
    records.push_back({std::stoull((*it)[1], nullptr, 16), std::stoull((*it)[2])});
  return records;
}

class AppendTest : public ZebualuTest {
 protected:
  static std::string Inbound(uint32_t data) {
    return "inbound data " + std::to_string(data) + " persistence 1 format 2";
  }

  // The text of the platform's error line after "detail=" (the last field,
  // which may hold blanks).
  static std::string Detail(const std::string& error) {
    const size_t at = error.find(" detail=");
    return at == std::string::npos ? "" : error.substr(at + 8);
  }

  // setpriv's arguments that run a program as user, with the extra group.
  static std::vector<std::string> As(const TestUser& user, gid_t group) {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.Uid()), "--regid=" + std::to_string(user.Gid()),
            "--groups=" + std::to_string(group), "--"};
  }

  // Lets the members of group use the test's store, directory and folders.
  void ShareWith(gid_t group) {
    for (const std::string& path : {folder_.path(), Path("toolkit.db"), Path("directory.ldif"), home_,
                                    home_ + "/mgmt", logRoot_}) {
      ASSERT_EQ(chown(path.c_str(), 0, group), 0) << path;
      ASSERT_EQ(chmod(path.c_str(), (ModeOf(path) & 07777) | 0070), 0) << path;
    }
  }

  // A source for COPY ... APPEND: the records Copied(data) for each length;
  // its name relative to the test's folder.
  std::string Source(const std::vector<uint32_t>& lengths) {
    std::vector<Bytes> records;
    for (uint32_t data : lengths) records.push_back(Copied(data));
    const std::string name = "src" + std::to_string(++sources_) + ".log";
    WriteBytes(Path(name), Concat(records));
    return name;
  }

  // Whether process pid is stopped by a signal.
  static bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T';
  }

  // What a refusal says of a log whose lock a stopped process holds.
  static std::string HeldByStopped(pid_t holder) {
    const std::string pid = std::to_string(holder);
    return "the log's lock is held by process " + pid + ", which is stopped: continue it (kill -CONT " + pid +
           ") or end it; it held the lock past the bound (ZEBU_LOCK_WAIT): this writer is refused at once until it "
           "lets go";
  }


  // The naps (nanosleep) that a process traced into file has taken: a wait
  // for the lock naps between its tries, a refusal at once does not.
  static size_t Naps(const std::string& file) {
    std::ifstream trace(file);
    size_t naps = 0;
    for (std::string line; std::getline(trace, line);) naps += line.find("nanosleep(") != std::string::npos;
    return naps;
  }

  // The prefix and the settings that run a process under strace, its naps
  // traced into file; none without strace.
  static std::vector<std::string> TracingNaps(const std::string& file, std::map<std::string, std::string>* own) {
    if (!StraceTraces()) return {};
    const char* asan = getenv("ASAN_OPTIONS");  // the leak checker cannot run under a tracer
    (*own)["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return {kStrace, "-f", "-qq", "-o", file, "-e", "trace=nanosleep,clock_nanosleep"};
  }
 private:
  int sources_ = 0;
};

// Text files of 1 to 100 bytes where a primary log goes: the plug-in's
// record and zebualu's COPY APPEND are refused, saying that the file is no
// audit log, and each file is left byte for byte as it was.
TEST_F(AppendTest, ATextFileWhereALogGoesIsLeftAsItIs) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  const std::string source = Source({100});
  const std::string prose = "The audit log of element EB goes here; this file holds notes of the operators. " +
                            std::string(40, '-') + "\n";
  // zebualu on the sizes where the rules part (the plug-in below takes
  // every size: both settle the end the same way).
  std::map<size_t, pid_t> runs;
  for (size_t n : {1, 3, 4, 35, 36, 37, 100}) {
    const std::string text = "text" + std::to_string(n);
    WriteFile(Path(text), prose.substr(0, n));
    runs[n] = Start("COPY PFILE(" + source + ") PFILE(" + text + ") APPEND\n");
  }
  for (const auto& [n, pid] : runs) {
    SCOPED_TRACE(n);
    const Result copied = Finish(pid);
    EXPECT_EQ(copied.exit, 8) << copied.out;
    EXPECT_TRUE(Contains(copied.out, "(the file does not begin with an audit record, so it is no audit log: "
                                     "nothing is written to it; move it aside, or name another log) (text" +
                                         std::to_string(n) + ")."))
        << copied.out;
    EXPECT_EQ(ReadFile(Path("text" + std::to_string(n))), prose.substr(0, n));
  }
  auto plugin = StartPlugin();
  for (size_t n = 1; n <= 100; ++n) {
    SCOPED_TRACE(n);
    WriteFile(log, prose.substr(0, n));
    EXPECT_EQ(plugin->Call(Inbound(10)), "inbound 0");
    const std::vector<std::string> errors = plugin->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(EBADMSG)) << errors[0];
    EXPECT_EQ(ReplyValue(errors[0], "severity"), "2") << errors[0];
    EXPECT_EQ(Detail(errors[0]), log + " (the file does not begin with an audit record, so it is no audit log: "
                                       "nothing is written to it; move it aside, or name another log)");
    EXPECT_EQ(ReadFile(log), prose.substr(0, n));
  }
}

// A log that an earlier version (or a hand) left with bytes that are no
// record between records: PRINT shows every record and says each place it
// skipped, with its offset and length; the message bytes of a record that
// carry a whole record of their own never pass for a record.
TEST_F(AppendTest, PrintSkipsWhatIsNoRecordBetweenRecordsAndSaysIt) {
  const Bytes text = auditfix::AsBytes("another program's line\r\n");
  const Bytes junk(100, 0xEE);
  Spec carrierSpec = Numbered(7);
  const Bytes inner = auditfix::Render(Numbered(99));
  carrierSpec.data = "carries " + std::string(inner.begin(), inner.end()) + " and more";
  const std::vector<Bytes> parts = {auditfix::Render(Numbered(0)), text,
                                    auditfix::Render(Numbered(1, true)), auditfix::Render(Numbered(2)),
                                    junk, auditfix::Render(carrierSpec), text, text,
                                    auditfix::Render(Numbered(3, true))};
  WriteBytes(Path("old.log"), Concat(parts));
  std::vector<std::pair<uint64_t, uint64_t>> records, skipped;
  uint64_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool record = parts[i] != text && parts[i] != junk;
    if (record) records.push_back({at, parts[i].size()});
    if (!record && (skipped.empty() || skipped.back().first + skipped.back().second != at))
      skipped.push_back({at, 0});
    if (!record) skipped.back().second += parts[i].size();
    at += parts[i].size();
  }
  ASSERT_EQ(skipped.size(), 3u);

  const std::string out = RunOk("PRINT PFILE(old.log) SUMMARY\nPRINT PFILE(old.log) COUNT\n");
  EXPECT_EQ(PrintedRecords(out), records) << out;
  EXPECT_TRUE(Contains(out, "PRINT record count: 5.")) << out;
  for (const auto& [offset, bytes] : skipped) {
    EXPECT_EQ(Occurrences(out, "ZEBU2033 I/O error: (module getNextRecord) (" + std::to_string(bytes) +
                                   " bytes at offset " + std::to_string(offset) +
                                   " are no audit record: skipped) (old.log)."),
              2u)
        << out;
  }
}

// PRINT checks each record's declared length against the size of the file
// that it already knows, and looks at the file again only when a record
// claims more: the calls that look at a file (stat, fstat and their kin)
// do not grow with the records printed.
TEST_F(AppendTest, PrintLooksAtTheFileAFewTimesWhateverItsRecords) {
  if (!StraceTraces()) GTEST_SKIP() << kStrace << " is missing (scripts/setup installs it) or may not trace here";
  auto looks = [&](int records) {
    std::vector<Bytes> log;
    for (int n = 0; n < records; ++n) log.push_back(auditfix::Render(Numbered(n, n % 2 == 1)));
    WriteBytes(Path("p.log"), Concat(log));
    const std::string trace = Path("looks" + std::to_string(records));
    Options traced;
    traced.program = kStrace;
    TracingNaps(trace, &traced.settings);  // for its settings
    traced.args = {"-f", "-qq", "-o", trace, "-e", "trace=%stat,%lstat,%fstat", ZEBUALU_PATH};
    const std::string out = RunOk("PRINT PFILE(p.log) COUNT\n", traced);
    EXPECT_TRUE(Contains(out, "PRINT record count: " + std::to_string(records) + ".")) << out;
    std::ifstream calls(trace);
    size_t lines = 0;
    for (std::string line; std::getline(calls, line);) lines += line.find("stat") != std::string::npos;
    EXPECT_GT(lines, 0u) << "strace counted no call in " << trace;
    return lines;
  };
  const size_t few = looks(10), many = looks(1000);
  EXPECT_LE(many, few + 2) << "printing 1000 records looked at the file " << many << " times, 10 records " << few;
}

// A writer held up inside its record (its write took only the first part,
// as a signal or a network file system may cut one, and it stopped before
// the rest) keeps the log's lock: a plug-in, a stopped one, and zebualu
// inside its COPY APPEND. Another writer's record is refused once the bound
// has passed and its later ones at once, each naming the held-up process
// and saying that it is stopped; zebualu's PRINT, COMPRESS, TRANSFER and
// COPY APPEND are refused the same way (message 2033). Continued, the
// held-up writer finishes its record whole and every later record lands
// behind it.
TEST_F(AppendTest, AWriterHeldUpInsideItsRecordCostsOthersTheBoundOnceAndFinishesItWhole) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  const std::string log = Path("eb.log");
  AuditElement(log);
  const std::string naps = Path("naps");
  std::map<std::string, std::string> traced;
  const std::vector<std::string> tracing = TracingNaps(naps, &traced);
  auto waiter = StartPlugin(tracing, INLINE_PROCESS_PATH, traced);
  EXPECT_EQ(waiter->Call(Inbound(1)), "inbound 1");
  std::vector<uint32_t> expected = {1};
  std::unique_ptr<LineProcess> plugin;
  const struct {
    const char* name;
    size_t cut;                             // the bytes its write takes before it stops
    std::function<pid_t()> start;           // starts the writer: its pid
    std::function<void(pid_t)> finish;      // once it goes on: its end, and what it appended
  } cases[] = {
      {"a plug-in", 1000,
       [&] {
         plugin = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}});
         plugin->Send(Inbound(5000));
         return plugin->Pid();
       },
       [&](pid_t) {
         EXPECT_EQ(plugin->Reply(), "inbound 1");
         EXPECT_TRUE(plugin->TakeErrors().empty());
         expected.push_back(5000);
       }},
      {"zebualu", 5000,
       [&] {
         Options stepping;
         stepping.program = ZEBUALU_STEPPED_PATH;
         stepping.settings = {{"ZEBU_TEST_STOP_INSIDE_WRITE", "5000"}};
         return Start("COPY PFILE(" + Source({3000, 3001, 3002}) + ") PFILE(eb.log) APPEND\n", stepping);
       },
       [&](pid_t held) {
         const Result run = Finish(held);
         EXPECT_EQ(run.exit, 0) << run.out;
         expected.insert(expected.end(), {3000, 3001, 3002});
       }},
  };
  uint32_t data = 10;
  const std::string copied = Source({20});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = SizeOf(log);
    const pid_t held = c.start();
    ASSERT_TRUE(WaitUntil([&] { return Stopped(held); }, std::chrono::seconds(60)));
    ASSERT_EQ(SizeOf(log), before + c.cut);

    // The first record waits for the bound, napping between its tries; the
    // later ones are refused at once, without a nap.
    size_t napped = Naps(naps);
    for (int call = 0; call < 3; ++call) {
      EXPECT_EQ(waiter->Call(Inbound(data)), "inbound 0");
      const std::vector<std::string> errors = waiter->TakeErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(ETIMEDOUT)) << errors[0];
      EXPECT_EQ(Detail(errors[0]), log + " (" + HeldByStopped(held) + ")");
      const size_t now = Naps(naps);
      if (!tracing.empty()) {
        EXPECT_EQ(now > napped, call == 0) << (call == 0 ? "the first record did not wait"
                                                         : "a record waited again for the same hold");
      }
      napped = now;
    }
    // A TRANSFER that failed has said so, and the run ends with 8.
    const struct {
      std::string script;
      const char* module;  // the step refused
      int exit;
    } runs[] = {{"PRINT PFILE(eb.log) COUNT\n", "getNextRecord:detail", 8},
                {"COMPRESS PFILE(eb.log)\n", "getNextRecord:detail", 8},
                {"TRANSFER PFILE(eb.log) FILE(moved)\n", "getNextRecord:detail", 8},
                {"COPY PFILE(" + copied + ") PFILE(eb.log) APPEND\n", "Open", 8}};
    for (const auto& run : runs) {
      const Result refused = Run(run.script);
      EXPECT_EQ(refused.exit, run.exit) << refused.out;
      EXPECT_TRUE(Contains(refused.out, "ZEBU2033 I/O error: (module " + std::string(run.module) + ") (" +
                                            HeldByStopped(held) + ") (eb.log)."))
          << refused.out;
      EXPECT_FALSE(Contains(refused.out, "unknown error")) << refused.out;
    }

    ASSERT_EQ(kill(held, SIGCONT), 0);
    c.finish(held);
    EXPECT_EQ(waiter->Call(Inbound(data + 1)), "inbound 1");
    EXPECT_TRUE(waiter->TakeErrors().empty());
    RunOk("COPY PFILE(" + copied + ") PFILE(eb.log) APPEND\n");
    expected.insert(expected.end(), {data + 1, 20});
    data += 2;
  }
  EXPECT_EQ(DataLengths(log), expected);
  for (const Bytes& record : Split(FileBytes(log))) EXPECT_TRUE(Whole(record)) << DataLength(record);
  EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: " + std::to_string(expected.size()) + "."));
  EXPECT_NE(access(Path("moved").c_str(), F_OK), 0);
  if (tracing.empty()) GTEST_SKIP() << "that later records were refused at once needs " << kStrace;
}

// What others do beside a log, to its end hint and to the log itself, while
// it is idle and while two plug-ins and zebualu append records of 1 KiB: a
// lock file of an earlier version left beside it; the hint set to nothing,
// to 1 byte, to 40 bytes of garbage, removed, or naming a record that is
// not there; the log cut to 40 bytes, to 1 byte, to nothing. No writer dies
// or refuses a record; every record that the writers acknowledged is in the
// log once and whole, except those that a cut itself destroyed; the log
// reads to its end.
TEST_F(AppendTest, WhatOthersDoToALogAndBesideItCostsNoWriterAndNoRecord) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto one = StartPlugin(), two = StartPlugin();
  LineProcess* writers[] = {one.get(), two.get()};
  auto hint = [&](const std::string& value) {
    return setxattr(log.c_str(), "user.zebu.end", value.data(), value.size(), 0);
  };
  // The start and end of the log's last record.
  auto last = [&] {
    const std::vector<Bytes> records = Split(FileBytes(log));
    const uint64_t size = SizeOf(log);
    return std::make_pair(size - (records.empty() ? 0 : records.back().size()), size);
  };
  const struct {
    const char* name;
    std::function<int()> change;
    bool cuts;  // destroys records
  } cases[] = {
      {"a lock file of an earlier version beside the log",
       [&] {
         WriteFile(log + ".zebulock", std::string(4096, '\x01'));
         return chmod((log + ".zebulock").c_str(), 0600);
       },
       false},
      {"the hint set to nothing", [&] { return hint(""); }, false},
      {"the hint set to 1 byte", [&] { return hint("\x07"); }, false},
      {"the hint set to 40 bytes of garbage", [&] { return hint(std::string(40, 'g')); }, false},
      {"the hint removed",
       [&] { return removexattr(log.c_str(), "user.zebu.end") == 0 || errno == ENODATA ? 0 : -1; }, false},
      {"the hint naming the last record with a wrong end",
       [&] { return hint(HintOf(last().first, last().second + 1000)); }, false},
      {"the hint naming a record inside a record",
       [&] { return hint(HintOf(last().first + 40, last().second)); }, false},
      {"the log cut to 40 bytes", [&] { return truncate(log.c_str(), 40); }, true},
      {"the log cut to 1 byte", [&] { return truncate(log.c_str(), 1); }, true},
      {"the log cut to nothing", [&] { return truncate(log.c_str(), 0); }, true},
  };
  constexpr int kEach = 8;  // records of each writer while the log changes
  Acknowledged acknowledged;
  uint32_t data = 1024;  // each record's data length, one apart
  for (const auto& c : cases) {
    for (const bool busy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (busy ? ", during appends" : ", while idle"));
      std::vector<uint32_t> sent[2], copied;
      if (!busy) {
        ASSERT_EQ(c.change(), 0) << strerror(errno);
        if (c.cuts) acknowledged.Cut();
      }
      const size_t before = SizeOf(log);
      const int each = busy ? kEach : 1;
      for (int i = 0; i < each; ++i) {
        for (int w = 0; w < 2; ++w) {
          writers[w]->Send(Inbound(data));
          sent[w].push_back(data++);
        }
      }
      for (int i = 0; i < each; ++i) copied.push_back(data++);
      const pid_t copy = Start("COPY PFILE(" + Source(copied) + ") PFILE(eb.log) APPEND\n");
      if (busy) {
        // Changed once the writers are under way.
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(log) >= before + 4 * 2800; }, std::chrono::seconds(60)));
        ASSERT_EQ(c.change(), 0) << strerror(errno);
        if (c.cuts) acknowledged.Cut();
      }
      for (int w = 0; w < 2; ++w) {
        for (uint32_t record : sent[w]) {
          EXPECT_EQ(writers[w]->Reply(), "inbound 1");
          (busy && c.cuts ? acknowledged.mayBeGone : acknowledged.sure).insert(record);
        }
        for (const std::string& error : writers[w]->TakeErrors())
          EXPECT_EQ(ReplyValue(error, "severity"), "1") << error;  // only what was cut back
      }
      const Result run = Finish(copy);
      EXPECT_EQ(run.exit, 0) << run.out;
      for (uint32_t record : copied) (busy && c.cuts ? acknowledged.mayBeGone : acknowledged.sure).insert(record);
    }
  }
  acknowledged.Check(log);
  const std::string out = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: " + std::to_string(Split(FileBytes(log)).size()) + ".")) << out;
  EXPECT_FALSE(Contains(out, "ZEBU2033")) << out;
  for (LineProcess* writer : writers) {
    writer->CloseInput();
    EXPECT_EQ(writer->Wait(), 0);
  }
}

// A program that ignores the lock appends 24 bytes of text five times while
// two plug-ins append: every record that they acknowledged is kept, whole,
// and PRINT shows it; text that a writer found behind the last record it
// cut back, saying how many bytes at which offset and that another program
// wrote them (message 72 of severity 1 from a plug-in, 2033 from zebualu).
TEST_F(AppendTest, ForeignAppendsBetweenWritersRecordsCostNoRecordAndAreSaid) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto one = StartPlugin(), two = StartPlugin();
  LineProcess* writers[] = {one.get(), two.get()};
  const std::string text = "another program's line.\n";
  ASSERT_EQ(text.size(), 24u);
  auto foreign = [&] {
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool wrote = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) close(fd);
    return wrote;
  };
  const std::string said = " (24 bytes) were cut back: another program wrote them, not this system";
  Acknowledged acknowledged;
  uint32_t data = 1024;
  // The writers append in steps (a record, then a nap), the other program
  // each time the log has grown.
  std::vector<uint32_t> sent[2];
  for (int i = 0; i < 150; ++i) {
    for (int w = 0; w < 2; ++w) {
      writers[w]->Send(Inbound(data));
      writers[w]->Send("sleep 3");
      sent[w].push_back(data++);
    }
  }
  for (int n = 0; n < 5; ++n) {
    const size_t before = SizeOf(log);
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(log) > before; }, std::chrono::seconds(60)));
    ASSERT_TRUE(foreign()) << strerror(errno);
  }
  size_t reported = 0;
  auto replies = [&](int w, const std::vector<uint32_t>& records, bool napped) {
    for (uint32_t record : records) {
      EXPECT_EQ(writers[w]->Reply(), "inbound 1");
      if (napped) {
        EXPECT_EQ(writers[w]->Reply(), "sleep");
      }
      acknowledged.Add(record);
    }
    for (const std::string& error : writers[w]->TakeErrors()) {
      EXPECT_EQ(ReplyValue(error, "reason"), std::to_string(EBADMSG)) << error;
      EXPECT_EQ(ReplyValue(error, "severity"), "1") << error;
      EXPECT_TRUE(Contains(Detail(error), "(bytes that are no audit record at offset " +
                                              ReplyValue(error, "position") + said + ")"))
          << error;
      ++reported;
    }
  };
  for (int w = 0; w < 2; ++w) replies(w, sent[w], true);
  for (int w = 0; w < 2; ++w) {  // text that came after the last record
    writers[w]->Send(Inbound(data));
    replies(w, {data++}, false);
  }
  // Text that no writer met was written over by a record: its writer's
  // write began where the last record ended.
  EXPECT_LE(reported, 5u);

  // Text behind the last record, met by a plug-in and by zebualu.
  for (int w = 0; w < 2; ++w) {
    const size_t at = SizeOf(log);
    ASSERT_TRUE(foreign());
    EXPECT_EQ(writers[w]->Call(Inbound(data)), "inbound 1");
    acknowledged.Add(data++);
    const std::vector<std::string> errors = writers[w]->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(at)) << errors[0];
    EXPECT_EQ(Detail(errors[0]), log + " (bytes that are no audit record at offset " + std::to_string(at) + said + ")");
  }
  const size_t at = SizeOf(log);
  ASSERT_TRUE(foreign());
  const std::string out = RunOk("COPY PFILE(" + Source({data}) + ") PFILE(eb.log) APPEND\n");
  acknowledged.Add(data++);
  EXPECT_TRUE(Contains(out, "ZEBU2033 I/O error: (module addRecord) (bytes that are no audit record at offset " +
                                std::to_string(at) + said + ") (eb.log)."))
      << out;

  acknowledged.Check(log);
  const std::string printed = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(printed, "PRINT record count: " + std::to_string(acknowledged.sure.size()) + ".")) << printed;
  EXPECT_FALSE(Contains(printed, "ZEBU2033")) << printed;
}

// A process that forks after its first record, as a pre-forking server's
// worker that never execs: parent and child then append 3,000 records of
// 1 KiB each to one log at once. Each appends through an open file of its
// own, so the log's lock keeps them apart: every record is in the log once
// and whole.
TEST_F(AppendTest, AForkedWorkerAndItsParentAppendThroughOpenFilesOfTheirOwn) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  EXPECT_EQ(plugin->Call("fork 3000 " + Inbound(1024)), "fork 3000 3000");
  EXPECT_TRUE(plugin->TakeErrors().empty());
  std::map<uint32_t, int> byTag;  // the forked worker's records carry the tag "forked"
  const std::vector<Bytes> records = Split(FileBytes(log));
  for (const Bytes& record : records) {
    EXPECT_TRUE(Whole(record)) << DataLength(record);
    ++byTag[auditfix::WordAt(record, 32)];
  }
  EXPECT_EQ(records.size(), 6001u);
  EXPECT_EQ(byTag[6], 3000);
  EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: 6001."));
}

// A worker forked by a process that is then killed inside its append (its
// write cut short, stopped, killed) keeps no copy of the log's open file:
// the lock went with its parent, another writer is served at once, and the
// record cut short is cut back.
TEST_F(AppendTest, AWorkerThatOutlivesItsParentKeepsNoLockOfItsLog) {
  settings_["ZEBU_LOCK_WAIT"] = "3000";
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto parent = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "4000"}});
  EXPECT_EQ(parent->Call(Inbound(1)), "inbound 1");
  const std::string forked = parent->Call("fork");
  ASSERT_EQ(forked.rfind("fork ", 0), 0u) << forked;
  const pid_t worker = pid_t(std::stol(forked.substr(5)));
  struct Reaper {
    pid_t pid;
    ~Reaper() { kill(pid, SIGKILL); }
  } reaper{worker};
  const size_t at = SizeOf(log);
  parent->Send(Inbound(5000));
  ASSERT_TRUE(WaitUntil([&] { return Stopped(parent->Pid()); }, std::chrono::seconds(60)));
  ASSERT_EQ(kill(parent->Pid(), SIGKILL), 0);
  EXPECT_EQ(parent->Wait(), 128 + SIGKILL);

  auto other = StartPlugin();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other->Call(Inbound(2)), "inbound 1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the next writer waited the bound";
  const std::vector<std::string> errors = other->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReplyValue(errors[0], "severity"), "1") << errors[0];
  EXPECT_EQ(Detail(errors[0]), log + " (a record cut short at offset " + std::to_string(at) +
                                   " (4000 bytes) were cut back: its writer ended inside its write, so it was never "
                                   "acknowledged)");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 2}));
}

// The log cut (by a copying rotation, to nothing; to 40 bytes; to its last
// record's start) while a writer is between its look at the log's end and
// its write: the record lands at the log's end as it is then, never beyond
// it, so no run of zeros comes before it; what the cut left of a record is
// cut back; every record is whole and the log reads.
TEST_F(AppendTest, ALogCutBetweenAWritersLookAndItsWriteGetsNoHole) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  const struct {
    const char* name;
    std::function<size_t(size_t lastStart)> to;
    std::vector<uint32_t> left;  // the records before the held one that the cut leaves
  } cuts[] = {
      {"cut to nothing", [](size_t) { return size_t{0}; }, {}},
      {"cut to 40 bytes", [](size_t) { return size_t{40}; }, {}},
      {"cut to its last record's start", [](size_t lastStart) { return lastStart; }, {1}},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    WriteFile(log, "");
    auto writer = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_BEFORE_WRITE", "4000"}});
    EXPECT_EQ(writer->Call(Inbound(1)), "inbound 1");
    const size_t lastStart = SizeOf(log);
    EXPECT_EQ(writer->Call(Inbound(2)), "inbound 1");
    writer->Send(Inbound(5000));
    ASSERT_TRUE(WaitUntil([&] { return Stopped(writer->Pid()); }, std::chrono::seconds(60)));
    ASSERT_EQ(truncate(log.c_str(), off_t(c.to(lastStart))), 0);
    ASSERT_EQ(kill(writer->Pid(), SIGCONT), 0);
    EXPECT_EQ(writer->Reply(), "inbound 1");
    std::vector<uint32_t> expected = c.left;
    expected.push_back(5000);
    EXPECT_EQ(DataLengths(log), expected);
    for (const Bytes& record : Split(FileBytes(log))) EXPECT_TRUE(Whole(record)) << DataLength(record);
    const std::string printed = RunOk("PRINT PFILE(eb.log) COUNT\n");
    EXPECT_TRUE(Contains(printed, "PRINT record count: " + std::to_string(expected.size()) + ".")) << printed;
    EXPECT_FALSE(Contains(printed, "ZEBU2033")) << printed;
    writer->CloseInput();
    EXPECT_EQ(writer->Wait(), 0);
  }
}

// A writer killed inside a record whose message is itself an audit record
// (a replayed or forwarded message) leaves a header that claims more than
// the log holds: a record cut short, whatever seems to lie whole inside it.
// PRINT shows none of what lies inside; the next writer cuts it back, saying
// so, and its own record lands behind the last whole record.
TEST_F(AppendTest, ARecordCutShortThatHoldsARecordIsCutBackWhole) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  const Bytes first = Copied(100), inner = Copied(50);
  Spec spec = Numbered(7);
  spec.data = std::string(inner.begin(), inner.end()) + std::string(500, 'o');
  spec.tag = "";
  Bytes carrier = auditfix::Render(spec);
  const size_t innerEnd = carrier.size() - 500;
  for (size_t cut : {innerEnd, innerEnd + 10}) {
    SCOPED_TRACE(cut);
    WriteBytes(log, Concat({first, Bytes(carrier.begin(), carrier.begin() + long(cut))}));
    const std::string printed = Run("PRINT PFILE(eb.log) COUNT\n").out;
    EXPECT_TRUE(Contains(printed, "PRINT record count: 1.")) << printed;
    EXPECT_TRUE(Contains(printed, std::to_string(cut) + " bytes at offset " + std::to_string(first.size()) +
                                      " at the end of the log are no whole record: not read"))
        << printed;
    auto writer = StartPlugin();
    EXPECT_EQ(writer->Call(Inbound(9)), "inbound 1");
    const std::vector<std::string> errors = writer->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(Detail(errors[0]), log + " (a record cut short at offset " + std::to_string(first.size()) + " (" +
                                     std::to_string(cut) +
                                     " bytes) were cut back: its writer ended inside its write, so it was never "
                                     "acknowledged)");
    EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{100, 9}));
    EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: 2."));
  }
}

// A writer held up inside its record (its write cut short after 1,000
// bytes, stopped) while another program cuts the log back to the record's
// start and appends 1,000 bytes of its own (text, or the first bytes of
// another record): continued, the writer does not finish its record behind
// those bytes. It writes the record again, whole, behind the last whole
// record, and no later writer cuts a record that was acknowledged.
TEST_F(AppendTest, AHeldUpWriterNeverFinishesItsRecordBehindAnotherProgramsBytes) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto other = StartPlugin();
  const Bytes record = Copied(2000);
  const struct {
    const char* name;
    Bytes foreign;
  } refills[] = {
      {"text", Bytes(1000, 'x')},
      {"the first bytes of another record", Bytes(record.begin(), record.begin() + 1000)},
  };
  uint32_t data = 1;
  for (const auto& c : refills) {
    SCOPED_TRACE(c.name);
    Acknowledged acknowledged;
    WriteFile(log, "");
    EXPECT_EQ(other->Call(Inbound(data)), "inbound 1");
    acknowledged.Add(data++);
    auto held = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}});
    const size_t before = SizeOf(log);
    const uint32_t large = 5000 + data++;
    held->Send(Inbound(large));
    ASSERT_TRUE(WaitUntil([&] { return Stopped(held->Pid()); }, std::chrono::seconds(60)));
    ASSERT_EQ(SizeOf(log), before + 1000);
    ASSERT_EQ(truncate(log.c_str(), off_t(before)), 0);
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.foreign.data(), c.foreign.size()), ssize_t(c.foreign.size()));
    close(fd);
    ASSERT_EQ(kill(held->Pid(), SIGCONT), 0);
    EXPECT_EQ(held->Reply(), "inbound 1");
    acknowledged.Add(large);
    EXPECT_EQ(other->Call(Inbound(data)), "inbound 1");
    acknowledged.Add(data++);
    acknowledged.Check(log);
    EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: 3."));
    held->CloseInput();
    EXPECT_EQ(held->Wait(), 0);
  }
}

// A writer that paid the bound for a stopped holder is refused at once
// while that holder keeps the lock, but not once the log was moved or
// removed: its next record goes to the file now at the log's path.
TEST_F(AppendTest, ALogMovedOrRemovedEndsTheRefusalsOfAStoppedHoldersLock) {
  settings_["ZEBU_LOCK_WAIT"] = "300";
  const std::string log = Path("eb.log"), moved = Path("eb.log.1");
  AuditElement(log);
  auto waiter = StartPlugin();
  uint32_t data = 1;
  EXPECT_EQ(waiter->Call(Inbound(data++)), "inbound 1");
  const struct {
    const char* name;
    std::function<int()> change;
  } changes[] = {
      {"moved", [&] { return rename(log.c_str(), moved.c_str()); }},
      {"removed", [&] { return unlink(log.c_str()); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    auto holder = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}});
    holder->Send(Inbound(5000));
    ASSERT_TRUE(WaitUntil([&] { return Stopped(holder->Pid()); }, std::chrono::seconds(60)));
    EXPECT_EQ(waiter->Call(Inbound(data++)), "inbound 0");  // the bound
    EXPECT_EQ(waiter->Call(Inbound(data++)), "inbound 0");  // at once
    waiter->TakeErrors();
    ASSERT_EQ(c.change(), 0) << strerror(errno);
    EXPECT_EQ(waiter->Call(Inbound(data)), "inbound 1");
    EXPECT_EQ(DataLengths(log), std::vector<uint32_t>{data});
    ++data;
    holder->Kill();
    holder->Wait();
    unlink(moved.c_str());
  }
}

// Writers killed inside their appends, again and again: a plug-in and a
// zebualu run each killed (SIGKILL) while held up inside a record, then
// both killed at random moments while they append records of 256 KiB beside
// a steady plug-in. The next writer cuts back what a killed one left of its
// record, saying where and how much; no record that a writer acknowledged
// is lost, every record is whole, and the log reads to its end.
TEST_F(AppendTest, WritersKilledInsideTheirAppendsLoseNoAcknowledgedRecord) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto steady = StartPlugin();
  Acknowledged acknowledged;
  uint32_t data = 1024;
  auto append = [&] {
    EXPECT_EQ(steady->Call(Inbound(data)), "inbound 1");
    acknowledged.Add(data++);
  };
  append();
  const std::string said = ": its writer ended inside its write, so it was never acknowledged)";

  // Held up inside a record (the plug-in's first; zebualu's second, behind
  // a whole one that its run never acknowledged), then killed.
  std::unique_ptr<LineProcess> plugin;
  const uint32_t first = data;
  data += 4;
  const struct {
    const char* name;
    size_t cut;     // the bytes its write takes before it stops
    size_t whole;   // the bytes of whole records among them
    std::function<pid_t()> start;
    std::function<void()> killed;
  } held[] = {
      {"a plug-in", 1000, 0,
       [&] {
         plugin = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}});
         plugin->Send(Inbound(first));
         acknowledged.mayBeGone.insert(first);
         return plugin->Pid();
       },
       [&] {
         EXPECT_EQ(plugin->Reply(), "");
         EXPECT_EQ(plugin->Wait(), 128 + SIGKILL);
       }},
      {"zebualu", 5000, Copied(first + 1).size(),
       [&] {
         Options stepping;
         stepping.program = ZEBUALU_STEPPED_PATH;
         stepping.settings = {{"ZEBU_TEST_STOP_INSIDE_WRITE", "5000"}};
         const std::vector<uint32_t> records = {first + 1, first + 2, first + 3};
         acknowledged.mayBeGone.insert(records.begin(), records.end());
         return Start("COPY PFILE(" + Source(records) + ") PFILE(eb.log) APPEND\n", stepping);
       },
       [&] {}},
  };
  for (const auto& c : held) {
    SCOPED_TRACE(c.name);
    const size_t at = SizeOf(log) + c.whole;
    const pid_t victim = c.start();
    ASSERT_TRUE(WaitUntil([&] { return Stopped(victim); }, std::chrono::seconds(60)));
    ASSERT_EQ(SizeOf(log), at - c.whole + c.cut);
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    c.killed();
    append();
    const std::vector<std::string> errors = steady->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(at)) << errors[0];
    EXPECT_EQ(ReplyValue(errors[0], "severity"), "1") << errors[0];
    EXPECT_EQ(Detail(errors[0]), log + " (a record cut short at offset " + std::to_string(at) + " (" +
                                     std::to_string(c.cut - c.whole) + " bytes) were cut back" + said);
  }

  // Killed at random moments.
  std::mt19937 random(74);
  constexpr uint32_t kLarge = 256 << 10;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const size_t before = SizeOf(log);
    auto victim = StartPlugin();
    std::vector<uint32_t> sent, copied;
    for (int i = 0; i < 8; ++i) {
      victim->Send(Inbound(kLarge + data));
      sent.push_back(kLarge + data++);
    }
    for (int i = 0; i < 8; ++i) copied.push_back(kLarge + data++);
    const pid_t copy = Start("COPY PFILE(" + Source(copied) + ") PFILE(eb.log) APPEND\n");
    std::vector<uint32_t> steadily;
    for (int i = 0; i < 20; ++i) {
      steady->Send(Inbound(data));
      steadily.push_back(data++);
    }
    const size_t until = before + (random() % 12 + 1) * (kLarge / 4);
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(log) >= until; }, std::chrono::seconds(60)));
    victim->Kill();
    kill(copy, SIGKILL);
    // What the killed plug-in answered before it ended was acknowledged.
    size_t answered = 0;
    for (std::string reply = victim->Reply(); !reply.empty(); reply = victim->Reply()) {
      EXPECT_EQ(reply, "inbound 1");
      acknowledged.Add(sent.at(answered++));
    }
    for (size_t i = answered; i < sent.size(); ++i) acknowledged.mayBeGone.insert(sent[i]);
    EXPECT_EQ(victim->Wait(), 128 + SIGKILL);
    const Result run = Finish(copy);
    for (uint32_t record : copied) (run.exit == 0 ? acknowledged.sure : acknowledged.mayBeGone).insert(record);
    for (uint32_t record : steadily) {
      EXPECT_EQ(steady->Reply(), "inbound 1");
      acknowledged.Add(record);
    }
    for (const std::string& error : steady->TakeErrors()) {
      EXPECT_EQ(ReplyValue(error, "severity"), "1") << error;
      EXPECT_TRUE(Contains(error, said)) << error;
    }
  }
  append();
  acknowledged.Check(log);
  const std::string out = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: " + std::to_string(Split(FileBytes(log)).size()) + ".")) << out;
  EXPECT_FALSE(Contains(out, "ZEBU2033")) << out;
}

// A full file system (a small tmpfs): the plug-in's record is refused with
// ENOSPC and zebualu's COPY APPEND with message 2033, each leaving the log
// byte for byte as it was, part of a record written into the room that its
// last block had left cut back; PRINT still reads it, nobody dies, and once
// there is room both append again.
TEST_F(AppendTest, AFullLogRefusesRecordsLeavesNothingOfThemAndTakesThemOnceThereIsRoom) {
  SmallFileSystem small(Path("full"), "256k");
  if (!small.Why().empty()) GTEST_SKIP() << small.Why();
  const std::string log = Path("full/eb.log");
  AuditElement(log);
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(10)), "inbound 1");
  const std::string source = Source({3000});
  small.Fill();
  const Bytes full = FileBytes(log);

  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(plugin->Call(Inbound(5000)), "inbound 0");
    const std::vector<std::string> errors = plugin->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(ENOSPC)) << errors[0];
    EXPECT_EQ(Detail(errors[0]), log);
    EXPECT_TRUE(FileBytes(log) == full);
  }
  const Result copied = Run("COPY PFILE(" + source + ") PFILE(full/eb.log) APPEND\n");
  EXPECT_EQ(copied.exit, 8) << copied.out;
  EXPECT_TRUE(Contains(copied.out, "(" + std::string(strerror(ENOSPC)) + ") (full/eb.log)")) << copied.out;
  EXPECT_TRUE(FileBytes(log) == full);
  EXPECT_TRUE(Contains(RunOk("PRINT PFILE(full/eb.log) COUNT\n"), "PRINT record count: 1."));

  small.Free();
  EXPECT_EQ(plugin->Call(Inbound(5000)), "inbound 1");
  RunOk("COPY PFILE(" + source + ") PFILE(full/eb.log) APPEND\n");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{10, 5000, 3000}));
  EXPECT_TRUE(plugin->TakeErrors().empty());
}

// The log moved away, removed or cut while a plug-in appends a record of
// 64 MiB, and while a plug-in is held up inside a record of 4 MiB (its write
// cut short, stopped, then continued): the plug-in goes on, a record written
// into a moved file is whole there, every record at the log's path is
// whole, and a held-up record that the cut met is written again, whole, at
// the log's end.
TEST_F(AppendTest, ALogMovedRemovedOrCutDuringLargeAppendsKeepsEveryRecordItHoldsWhole) {
  const std::string log = Path("eb.log"), moved = Path("eb.log.1");
  AuditElement(log);
  const struct {
    const char* name;
    std::function<int()> change;
  } changes[] = {
      {"moved", [&] { return rename(log.c_str(), moved.c_str()); }},
      {"removed", [&] { return unlink(log.c_str()); }},
      {"cut to nothing", [&] { return truncate(log.c_str(), 0); }},
      {"cut to 40 bytes", [&] { return truncate(log.c_str(), 40); }},  // held up only
  };
  auto other = StartPlugin(), unheld = StartPlugin();
  std::unique_ptr<LineProcess> stopping;
  uint32_t data = 1;
  for (const bool held : {false, true}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.name) + (held ? ", the writer held up inside its record" : ""));
      if (!held && std::string(c.name) == "cut to 40 bytes") continue;
      unlink(moved.c_str());
      EXPECT_EQ(other->Call(Inbound(data++)), "inbound 1");
      const size_t before = SizeOf(log);
      const uint32_t large = (held ? 4u << 20 : 64u << 20) + data++;
      if (held) {
        stopping = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH,
                               {{"ZEBU_TEST_STOP_INSIDE_WRITE", std::to_string(2u << 20)}});
      }
      LineProcess* writer = held ? stopping.get() : unheld.get();
      writer->Send(Inbound(large));
      if (held) {
        ASSERT_TRUE(WaitUntil([&] { return Stopped(writer->Pid()); }, std::chrono::seconds(120)));
      } else {
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(log) > before; }, std::chrono::seconds(120)));
      }
      ASSERT_EQ(c.change(), 0) << strerror(errno);
      if (held) {
        ASSERT_EQ(kill(writer->Pid(), SIGCONT), 0);
      }
      EXPECT_EQ(writer->Reply(), "inbound 1");
      EXPECT_EQ(writer->Call(Inbound(data)), "inbound 1");
      EXPECT_EQ(other->Call(Inbound(data + 1)), "inbound 1");
      for (const std::string& error : writer->TakeErrors()) EXPECT_EQ(ReplyValue(error, "severity"), "1") << error;
      for (const std::string& error : other->TakeErrors()) EXPECT_EQ(ReplyValue(error, "severity"), "1") << error;
      const std::vector<Bytes> records = Split(FileBytes(log));
      std::vector<uint32_t> atPath;
      for (const Bytes& record : records) {
        EXPECT_TRUE(Whole(record)) << DataLength(record);
        atPath.push_back(DataLength(record));
      }
      ASSERT_GE(atPath.size(), 2u);
      EXPECT_EQ(std::vector<uint32_t>(atPath.end() - 2, atPath.end()), (std::vector<uint32_t>{data, data + 1}));
      if (std::string(c.name) == "moved") {
        const std::vector<Bytes> movedRecords = Split(FileBytes(moved));
        ASSERT_FALSE(movedRecords.empty());
        EXPECT_EQ(DataLength(movedRecords.back()), large);
        for (const Bytes& record : movedRecords) EXPECT_TRUE(Whole(record)) << DataLength(record);
      }
      // Cut under its write cut short: written again, whole, at the log's start.
      if (held && std::string(c.name).rfind("cut", 0) == 0) {
        EXPECT_EQ(atPath, (std::vector<uint32_t>{large, data, data + 1}));
      }
      data += 2;
    }
  }
}

// A log shared through its group: a member of the group who is not its
// owner and the owner both append, and so does zebualu as the member.
TEST_F(AppendTest, UsersWhoShareALogThroughItsGroupAllAppend) {
  TestUser owner, member;
  if (!owner.Why().empty()) GTEST_SKIP() << owner.Why();
  if (!member.Why().empty()) GTEST_SKIP() << member.Why();
  const std::string log = Path("eb.log");
  AuditElement(log);
  ShareWith(owner.Gid());
  WriteFile(log, "");
  ASSERT_EQ(chown(log.c_str(), owner.Uid(), owner.Gid()), 0);
  ASSERT_EQ(chmod(log.c_str(), 0660), 0);
  const std::string source = Source({3000});
  ASSERT_EQ(chmod(Path(source).c_str(), 0644), 0);

  auto byMember = StartPlugin(As(member, owner.Gid()));
  EXPECT_EQ(byMember->Call(Inbound(1)), "inbound 1") << byMember->ErrorText();
  auto byOwner = StartPlugin(As(owner, owner.Gid()));
  EXPECT_EQ(byOwner->Call(Inbound(2)), "inbound 1");
  EXPECT_EQ(byMember->Call(Inbound(3)), "inbound 1");
  Options asMember;
  asMember.program = "/usr/bin/setpriv";
  asMember.args = As(member, owner.Gid());
  asMember.args.push_back(ZEBUALU_PATH);
  RunOk("COPY PFILE(" + source + ") PFILE(eb.log) APPEND\n", asMember);
  EXPECT_TRUE(byOwner->TakeErrors().empty());
  EXPECT_TRUE(byMember->TakeErrors().empty());
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 2, 3, 3000}));
}

// Whoever may write the log appends: its owner outside the log's group
// (after a change of group), a member of that group beside it, and, for a
// log that everyone may write, a user in none of its groups.
TEST_F(AppendTest, EveryoneWhoMayWriteTheLogAppends) {
  TestUser owner, member, stranger;
  for (const TestUser* user : {&owner, &member, &stranger})
    if (!user->Why().empty()) GTEST_SKIP() << user->Why();
  const std::string log = Path("eb.log");
  AuditElement(log);
  for (const std::string& path : {folder_.path(), Path("toolkit.db"), Path("directory.ldif"), home_,
                                  home_ + "/mgmt", logRoot_})
    ASSERT_EQ(chmod(path.c_str(), (ModeOf(path) & 07777) | 0007), 0) << path;
  const struct {
    const char* name;
    mode_t mode;
    std::vector<const TestUser*> writers;  // in their order
  } cases[] = {
      {"the owner outside the log's group", 0660, {&owner, &member, &owner}},
      {"a log that everyone may write", 0666, {&stranger, &owner, &member, &stranger}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(log, "");
    ASSERT_EQ(chown(log.c_str(), owner.Uid(), member.Gid()), 0);
    ASSERT_EQ(chmod(log.c_str(), c.mode), 0);
    std::vector<uint32_t> expected;
    for (const TestUser* user : c.writers) {
      auto plugin = StartPlugin(As(*user, user->Gid()));
      const uint32_t data = static_cast<uint32_t>(expected.size() + 1);
      EXPECT_EQ(plugin->Call(Inbound(data)), "inbound 1") << user->Name();
      EXPECT_TRUE(plugin->TakeErrors().empty()) << user->Name();
      expected.push_back(data);
    }
    EXPECT_EQ(DataLengths(log), expected);
  }
}

// COMPRESS and TRANSFER rewrite the log (a copy renamed over it) while a
// plug-in appends in bursts: the plug-in finds the file now at the path
// before each record, so every record that it acknowledged is in the log
// once, and nothing went to a file that was replaced.
TEST_F(AppendTest, RewritesWhileAPlugInAppendsLoseNoRecord) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  constexpr int kRounds = 40, kEach = 15;
  for (int round = 0; round < kRounds; ++round) {
    plugin->Send("repeat " + std::to_string(kEach) + " " + Inbound(2));
    plugin->Send("sleep 10");
  }
  for (int run = 0; run < 3; ++run) {
    RunOk("COMPRESS PFILE(eb.log)\n");
    RunOk("TRANSFER PFILE(eb.log) FILE(moved) WHERE(TYPE=PUT)\n");  // moves none: all are GET
  }
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(plugin->Reply(), "repeat " + std::to_string(kEach));
    EXPECT_EQ(plugin->Reply(), "sleep");
  }
  std::vector<uint32_t> expected(kRounds * kEach + 1, 2);
  expected[0] = 1;
  EXPECT_EQ(DataLengths(log), expected);
}

// Every command that empties or replaces a primary log: the plug-in's next
// record goes to the file now at the log's path, never to the one that
// was replaced or behind an end that is gone.
TEST_F(AppendTest, CommandsThatEmptyOrReplaceALogAreFollowedByItsWriters) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  const std::string source = Source({3000});
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  const struct {
    std::string script;
    std::vector<uint32_t> log, moved;  // what each holds after the plug-in's next record
  } steps[] = {
      {"COPY PFILE(" + source + ") PFILE(eb.log) OVERWRITE\n", {3000, 2}, {}},
      {"COMPRESS PFILE(eb.log)\n", {3000, 2, 3}, {}},
      {"TRANSFER PFILE(eb.log) PFILE(moved.log)\n", {4}, {3000, 2, 3}},
  };
  uint32_t data = 2;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.script);
    RunOk(step.script);
    EXPECT_EQ(plugin->Call(Inbound(data++)), "inbound 1");
    EXPECT_TRUE(plugin->TakeErrors().empty());
    EXPECT_EQ(DataLengths(log), step.log);
    if (!step.moved.empty()) {
      EXPECT_EQ(DataLengths(Path("moved.log")), step.moved);
    }
  }
}

// A plug-in that waits for the lock of a log that another holds, when the
// log is moved away: it opens the file now at the log's path at once (long
// before its bound), and appends there.
TEST_F(AppendTest, AWriterThatWaitsForTheLockFollowsALogMovedAway) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto plugin = StartPlugin({}, INLINE_PROCESS_PATH, {{"ZEBU_LOCK_WAIT", "3600000"}});
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  const int held = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  plugin->Send(Inbound(2));
  ASSERT_TRUE(WaitUntil([&] { return Napping(plugin->Pid()); }, std::chrono::seconds(60)));
  ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  EXPECT_EQ(plugin->Reply(), "inbound 1");
  EXPECT_TRUE(plugin->TakeErrors().empty());
  close(held);
  EXPECT_EQ(DataLengths(log), std::vector<uint32_t>{2});
  EXPECT_EQ(DataLengths(log + ".1"), std::vector<uint32_t>{1});
}

// ZEBU_LOCK_WAIT out of its bounds, no number or with a unit: the plug-in
// says so once, as a warning through the error callback, and zebualu as
// message 2043, each naming the value, the bounds and the default used;
// both go on with the default.
TEST_F(AppendTest, AZebuLockWaitThatIsRefusedIsSaidAsAWarning) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  uint32_t data = 1;
  for (const std::string value : {"3600001", "-5", "abc", "3000ms"}) {
    SCOPED_TRACE(value);
    settings_["ZEBU_LOCK_WAIT"] = value;
    const std::string warning = "Warning: " + RefusedSettingWarning(*FindSetting("ZEBU_LOCK_WAIT"), value);
    auto plugin = StartPlugin();
    EXPECT_EQ(plugin->Call(Inbound(data++)), "inbound 1");
    EXPECT_EQ(plugin->Call(Inbound(data++)), "inbound 1");
    const std::vector<std::string> errors = plugin->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(EINVAL)) << errors[0];
    EXPECT_EQ(ReplyValue(errors[0], "severity"), "1") << errors[0];
    EXPECT_EQ(Detail(errors[0]), warning);
    const std::string out = RunOk("PRINT PFILE(eb.log) COUNT\n");
    EXPECT_TRUE(Contains(out, "ZEBU2043 Configuration processing error:  " + warning + ".")) << out;
    EXPECT_TRUE(Contains(out, "PRINT record count: " + std::to_string(data - 1) + ".")) << out;
  }
}

// The bytes of a log without the zero bytes that lie where a record may
// begin (what a writer blanked, which readers skip); *zeros counts them.
Bytes WithoutBlanks(const Bytes& log, size_t* zeros) {
  Bytes records;
  *zeros = 0;
  for (size_t at = 0; at < log.size();) {
    if (log[at] == 0) {
      ++*zeros;
      ++at;
      continue;
    }
    const size_t length = log.size() - at < 36 ? log.size() - at
                                               : std::min(log.size() - at, size_t(36) + auditfix::WordAt(log, at + 24) +
                                                                               auditfix::WordAt(log, at + 28) +
                                                                               auditfix::WordAt(log, at + 32));
    records.insert(records.end(), log.begin() + long(at), log.begin() + long(at + length));
    at += length;
  }
  return records;
}

void AppendBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.flush()) << path;
}

// A writer at its task limit (it can make no process for a cut) with a dead
// writer's record cut short at the log's end, at the start and again behind
// its own records: every record is served; the bytes cut short are blanked
// in place, said once each; readers skip them: PRINT shows every record and
// says nothing of them.
TEST_F(AppendTest, AWriterAtItsTaskLimitServesEveryRecord) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  const Bytes first = Copied(100), dead = Copied(300);
  const Bytes cutShort(dead.begin(), dead.begin() + long(dead.size() / 2));
  WriteBytes(log, Concat({first, cutShort}));
  auto writer = StartPlugin();
  TaskLimit limit(writer->Pid());
  if (!limit.held()) GTEST_SKIP() << "a task limit needs a cgroup of the test's own: " << limit.error();
  std::vector<size_t> cutAt = {first.size()};
  for (uint32_t data = 1; data <= 6; ++data) {
    if (data == 4) {
      cutAt.push_back(SizeOf(log));
      AppendBytes(log, cutShort);
    }
    EXPECT_EQ(writer->Call(Inbound(data)), "inbound 1") << writer->ErrorText();
  }
  const std::vector<std::string> errors = writer->TakeErrors();
  ASSERT_EQ(errors.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Detail(errors[i]), log + " (a record cut short at offset " + std::to_string(cutAt[i]) + " (" +
                                     std::to_string(cutShort.size()) +
                                     " bytes) was blanked: its writer ended inside its write, so it was never "
                                     "acknowledged; turned into zero bytes in place, which readers skip, since no "
                                     "process could be made for the cut)");
  }
  size_t zeros = 0;
  std::vector<uint32_t> lengths;
  for (const Bytes& record : Split(WithoutBlanks(FileBytes(log), &zeros))) {
    EXPECT_TRUE(Whole(record));
    lengths.push_back(DataLength(record));
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{100, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(zeros, 2 * cutShort.size());
  const std::string printed = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(printed, "PRINT record count: 7.")) << printed;
  EXPECT_FALSE(Contains(printed, "ZEBU2033")) << printed;
}

// The append-only attribute on a file, set for the object's life (it needs
// the right to set it, and a file system that keeps it).
class AppendOnlyFile {
 public:
  explicit AppendOnlyFile(const std::string& path) : path_(path) { held_ = Set(true); }
  ~AppendOnlyFile() { Lift(); }
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

  bool held() const { return held_; }
  const std::string& error() const { return error_; }
  void Lift() {
    if (held_) held_ = !Set(false);
  }

 private:
  bool Set(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!set) error_ = "cannot set the append-only attribute on " + path_ + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return set;
  }

  const std::string path_;
  std::string error_;
  bool held_ = false;
};

// A log with the append-only attribute, which refuses every cut. Text that
// is no record behind the last record is left in place between records,
// where readers skip it, and the record goes behind it. A dead writer's
// record cut short cannot be left (a record behind it would be read as its
// part): records are refused, said once with what was seen, the attribute
// and the fix, then briefly; once the attribute is lifted the next record
// is served, and every record served reads whole.
TEST_F(AppendTest, AnAppendOnlyLogThatNeedsACutSaysSoOnceAndServesOnceItIsLifted) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  const Bytes first = Copied(100), dead = Copied(300);
  const std::string text = "no record, 24 bytes long";
  WriteBytes(log, Concat({first, Bytes(text.begin(), text.end())}));
  AppendOnlyFile appendOnly(log);
  if (!appendOnly.held()) GTEST_SKIP() << appendOnly.error();
  auto writer = StartPlugin();
  EXPECT_EQ(writer->Call(Inbound(1)), "inbound 1");
  std::vector<std::string> errors = writer->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Detail(errors[0]), log + " (24 bytes at offset " + std::to_string(first.size()) +
                                   " are no audit record: left in place between records, and readers skip them)");

  const size_t at = SizeOf(log);
  const Bytes cutShort(dead.begin(), dead.begin() + 50);
  AppendBytes(log, cutShort);
  for (uint32_t data = 2; data <= 4; ++data) EXPECT_EQ(writer->Call(Inbound(data)), "inbound 0");
  errors = writer->TakeErrors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(Detail(errors[0]), log + " (a record cut short at offset " + std::to_string(at) +
                                   " (50 bytes) could not be cut back: the file has the append-only attribute ('a' "
                                   "in lsattr), and a record written behind it could not be read, so records are "
                                   "refused while it lies there: remove the attribute (chattr -a on the log))");
  for (size_t i = 1; i < 3; ++i)
    EXPECT_EQ(Detail(errors[i]), log + " (the record is refused: as before, the bytes at offset " +
                                     std::to_string(at) + " behind the last whole record could not be cut back)");
  EXPECT_EQ(SizeOf(log), at + cutShort.size());

  appendOnly.Lift();
  ASSERT_FALSE(appendOnly.held()) << appendOnly.error();
  EXPECT_EQ(writer->Call(Inbound(5)), "inbound 1");
  errors = writer->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(Detail(errors[0]), "a record cut short at offset " + std::to_string(at) + " (50 bytes) was cut back"));
  const std::string printed = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(printed, "PRINT record count: 3.")) << printed;
  EXPECT_TRUE(Contains(printed, "24 bytes at offset " + std::to_string(first.size()) + " are no audit record: skipped"))
      << printed;
}

}  // namespace
}  // namespace zebutest
