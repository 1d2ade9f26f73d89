// The lock file beside a primary log with the real programs: plug-in writers
// in the stand-in platform process and zebualu runs around a writer killed
// while it holds the lock, a full file system, a lock file cut short or
// replaced under its users, rewrites while the lock file is missing or not
// openable, and users who share the log through its group.
#include <sys/mount.h>
#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "auditsvc/audit_log_lock.h"
#include "tests/support/test_user.h"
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
    close(fd);
  }
  void Free() { ASSERT_EQ(unlink(Filler().c_str()), 0); }

 private:
  std::string Filler() const { return folder_ + "/filler"; }

  std::string folder_;
  std::string why_;
};

class LockFileTest : public ZebualuTest {
 protected:
  // A message of that many bytes of data, as zebualu reads it back.
  static std::string Inbound(uint32_t data) {
    return "inbound data " + std::to_string(data) + " persistence 1 format 2";
  }

  // The user-data lengths of the log's records, in their order: the
  // plug-in's records are told apart by them.
  static std::vector<uint32_t> DataLengths(const std::string& log) {
    std::vector<uint32_t> lengths;
    for (const Bytes& record : Split(FileBytes(log))) lengths.push_back(auditfix::WordAt(record, 28));
    return lengths;
  }

  // setpriv's arguments that run a program as user, with the extra group.
  static std::vector<std::string> As(const TestUser& user, gid_t group) {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.Uid()), "--regid=" + std::to_string(user.Gid()),
            "--groups=" + std::to_string(group), "--"};
  }

  // The text of the platform's error line after "detail=" (the last field,
  // which may hold blanks).
  static std::string Detail(const std::string& error) {
    const size_t at = error.find(" detail=");
    return at == std::string::npos ? "" : error.substr(at + 8);
  }

  // A process of the test's own that appends record to log as an appender
  // does, in two writes, holding the log's lock: between them, inside its
  // append, it stops itself (goFd -1: returned once stopped) or waits for a
  // byte on goFd. Then it writes the rest, says where the records end, and
  // ends with status 0.
  static pid_t AppendInTwoHalves(const std::string& log, const Bytes& record, int goFd) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      const int fd = open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
      AuditLogLock lock;
      if (fd < 0 || !lock.open(log, fd, false)) _exit(2);
      AuditAppendHold hold(lock, fd);
      const size_t half = record.size() / 2, rest = record.size() - half;
      char byte = 0;
      if (!hold.held() || write(fd, record.data(), half) != ssize_t(half) || write(ready[1], "h", 1) != 1) _exit(3);
      if (goFd < 0 ? raise(SIGSTOP) != 0 : read(goFd, &byte, 1) != 1) _exit(4);
      struct stat st;
      if (write(fd, record.data() + half, rest) != ssize_t(rest) || fstat(fd, &st) != 0) _exit(5);
      hold.shared()->appended(st.st_dev, st.st_ino, uint64_t(st.st_size));
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    int status = 0;
    if (goFd < 0) {
      EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
      EXPECT_TRUE(WIFSTOPPED(status));
    }
    return child;
  }

  // Whether process pid is stopped by a signal.
  static bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T';
  }

  // Whether process pid waits on a futex (a process-shared mutex).
  static bool InFutexWait(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return call >> number && number == SYS_futex;
  }

  // Lets the members of group use the test's store, directory and folders.
  void ShareWith(gid_t group) {
    for (const std::string& path : {folder_.path(), Path("toolkit.db"), Path("directory.ldif"), home_,
                                    home_ + "/mgmt", logRoot_}) {
      ASSERT_EQ(chown(path.c_str(), 0, group), 0) << path;
      ASSERT_EQ(chmod(path.c_str(), (ModeOf(path) & 07777) | 0070), 0) << path;
    }
  }
};

// A writer killed inside its append while it holds the lock leaves a
// partial record. zebualu's PRINT and COMPRESS take the lock first; a
// writer that has only just opened the log appends next, and then one that
// appended before: both learn from the lock that the log's end is not
// known, the partial record is cut back, and no acknowledged record is lost.
TEST_F(LockFileTest, AWriterKilledHoldingTheLockCostsNoRecordWhenZebualuTakesItFirst) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto before = StartPlugin();
  EXPECT_EQ(before->Call(Inbound(11)), "inbound 1");

  const Bytes partial = auditfix::Render(Numbered(1));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t dying = fork();
  if (dying == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    AuditLogLock lock;
    if (fd < 0 || !lock.open(log, fd, false)) _exit(2);
    AuditLogLock::Hold hold(lock);
    const ssize_t half = static_cast<ssize_t>(partial.size() / 2);
    if (!hold.held() || write(fd, partial.data(), half) != half || write(ready[1], "h", 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(dying, SIGKILL);
  ASSERT_EQ(waitpid(dying, nullptr, 0), dying);

  for (const char* script : {"PRINT PFILE(eb.log) COUNT\n", "COMPRESS PFILE(eb.log)\n"}) {
    const Result run = Run(script);
    EXPECT_LT(run.exit, 128) << script << run.out;
  }
  auto next = StartPlugin();
  EXPECT_EQ(next->Call("repeat 3 " + Inbound(22)), "repeat 3");
  EXPECT_EQ(before->Call(Inbound(33)), "inbound 1");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{11, 22, 22, 22, 33}));
  const std::string out = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: 5.")) << out;
}

// No room for a new lock file: the plug-in refuses the record and names the
// lock file with ENOSPC, zebualu refuses to append the same way and still
// prints, and nobody dies; with room again both append.
TEST_F(LockFileTest, NoRoomForTheLockFileRefusesRecordsAndKillsNoOne) {
  SmallFileSystem small(Path("full"), "64k");
  if (!small.Why().empty()) GTEST_SKIP() << small.Why();
  const std::string log = Path("full/eb.log");
  AuditElement(log);
  WriteBytes(Path("src.log"), auditfix::Render(Numbered(0)));
  small.Fill();

  auto plugin = StartPlugin();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(plugin->Call(Inbound(10)), "inbound 0");
    const std::vector<std::string> errors = plugin->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(ENOSPC)) << errors[0];
    EXPECT_EQ(ReplyValue(errors[0], "detail"), log + ".zebulock") << errors[0];
  }
  const Result copied = Run("COPY PFILE(src.log) PFILE(full/eb.log) APPEND\n");
  EXPECT_NE(copied.exit, 0);
  EXPECT_LT(copied.exit, 128) << copied.out;
  EXPECT_TRUE(Contains(copied.out, "(" + std::string(strerror(ENOSPC)) + ") (" + log + ".zebulock)")) << copied.out;
  const std::string printed = RunOk("PRINT PFILE(full/eb.log) COUNT\n");
  EXPECT_TRUE(Contains(printed, "PRINT record count: 0.")) << printed;

  small.Free();
  EXPECT_EQ(plugin->Call(Inbound(10)), "inbound 1");
  RunOk("COPY PFILE(src.log) PFILE(full/eb.log) APPEND\n");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{10, 13}));
}

// The lock file cut short, replaced or removed while two plug-ins and
// zebualu map it: each next user opens it again (the first makes it whole
// and anew), nobody dies, and every record arrives.
TEST_F(LockFileTest, ALockFileCutShortOrReplacedUnderItsUsersKillsNoOne) {
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  WriteBytes(Path("src.log"), auditfix::Render(Numbered(0)));  // 13 bytes of data
  auto one = StartPlugin(), two = StartPlugin();
  EXPECT_EQ(one->Call(Inbound(1)), "inbound 1");
  EXPECT_EQ(two->Call(Inbound(2)), "inbound 1");
  std::vector<uint32_t> expected = {1, 2};
  const struct {
    const char* name;
    std::function<int()> change;
  } cases[] = {
      {"cut to nothing", [&] { return truncate(lock.c_str(), 0); }},
      {"cut inside the mutex", [&] { return truncate(lock.c_str(), 60); }},
      {"replaced by a rename", [&] {
         WriteFile(lock + ".new", "");
         return rename((lock + ".new").c_str(), lock.c_str());
       }},
      {"removed", [&] { return unlink(lock.c_str()); }},
  };
  uint32_t data = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.change(), 0);
    RunOk("COPY PFILE(src.log) PFILE(eb.log) APPEND\n");
    expected.push_back(13);
    for (LineProcess* plugin : {one.get(), two.get()}) {
      EXPECT_EQ(plugin->Call(Inbound(data)), "inbound 1");
      expected.push_back(data++);
    }
  }
  EXPECT_EQ(DataLengths(log), expected);
  EXPECT_TRUE(one->TakeErrors().empty());
  EXPECT_TRUE(two->TakeErrors().empty());
}

// A writer stopped inside its append, holding the lock: the other writers'
// records are refused once the bound has passed (message 72 naming the lock
// file, its holder and the time-out), and again, at once, while the same
// holder keeps it; zebualu's PRINT, which meets the holder's cut record, and
// COPY into the log are refused the same way (message 2033). Continued, the
// holder ends its record and every later record arrives.
TEST_F(LockFileTest, AStoppedHolderHoldsUpNoWriterPastTheBound) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  WriteBytes(Path("src.log"), auditfix::Render(Numbered(0)));  // 13 bytes of data
  auto one = StartPlugin(), two = StartPlugin();
  EXPECT_EQ(one->Call(Inbound(1)), "inbound 1");
  Spec held = Numbered(1);
  held.data = std::string(1000, 'h');
  const pid_t holder = AppendInTwoHalves(log, auditfix::Render(held), -1);

  const std::string process = "process " + std::to_string(holder);
  const std::string heldUp = "held by " + process + " for more than 400 ms; the lock file can be removed when " +
                             process + " is not writing the log";
  for (LineProcess* plugin : {one.get(), two.get(), one.get(), two.get()}) {
    EXPECT_EQ(plugin->Call(Inbound(2)), "inbound 0");
    const std::vector<std::string> errors = plugin->TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error retcode=72 optype=0x4 reason=" + std::to_string(ETIMEDOUT) + " ", 0), 0u)
        << errors[0];
    EXPECT_EQ(Detail(errors[0]), lock + " (" + heldUp + ")");
  }
  const struct {
    const char* script;
    const char* module;  // the step that waited
  } runs[] = {{"PRINT PFILE(eb.log) COUNT\n", "getNextRecord:detail"},
              {"COMPRESS PFILE(eb.log)\n", "getNextRecord:detail"},
              {"COPY PFILE(src.log) PFILE(eb.log) APPEND\n", "Open"}};
  for (const auto& [script, module] : runs) {
    const Result run = Run(script);
    EXPECT_EQ(run.exit, 8) << run.out;
    EXPECT_TRUE(Contains(run.out, "ZEBU2033 I/O error: (module " + std::string(module) + ") (" + heldUp + ") (" +
                                      lock + ")"))
        << run.out;
  }

  ASSERT_EQ(kill(holder, SIGCONT), 0);
  int status = -1;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  for (LineProcess* plugin : {one.get(), two.get()}) EXPECT_EQ(plugin->Call(Inbound(3)), "inbound 1");
  RunOk("COPY PFILE(src.log) PFILE(eb.log) APPEND\n");
  EXPECT_TRUE(one->TakeErrors().empty());
  EXPECT_TRUE(two->TakeErrors().empty());
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 1000, 3, 3, 13}));
  EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: 5."));
}

// A copy of the lock file taken while its lock was held, put back once it
// was free: the lock looks held for good, by a process that holds nothing
// (here one that has ended). A writer's record is refused at the bound,
// naming the lock file and that process, and saying that the lock file can
// be removed, and its call returns; once its users have ended, the next
// writer makes the content anew and appends.
TEST_F(LockFileTest, ACopyOfAHeldLockFilePutBackRefusesRecordsUntilItsUsersEnd) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  Spec held = Numbered(1);
  held.data = std::string(1000, 'h');
  const pid_t holder = AppendInTwoHalves(log, auditfix::Render(held), go[0]);
  const std::string copy = ReadFile(lock);
  EXPECT_EQ(write(go[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  WriteFile(lock, copy);

  EXPECT_EQ(plugin->Call(Inbound(2)), "inbound 0");
  const std::vector<std::string> errors = plugin->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(ETIMEDOUT));
  const std::string process = "process " + std::to_string(holder);
  EXPECT_EQ(Detail(errors[0]),
            lock + " (held by " + process + " for more than 400 ms; " + process + " has ended: the lock file can be removed)");
  plugin.reset();
  EXPECT_EQ(StartPlugin()->Call(Inbound(3)), "inbound 1");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 1000, 3}));
  for (int fd : go) close(fd);
}

// zebualu held up inside the records it appends (its write took only part
// of them) while the lock file is removed: the plug-in that appends next
// cuts the part back after the bound and appends; zebualu, continued,
// writes nothing more, refuses the command naming the log and saying what
// happened, and a run after it appends. Every acknowledged record is whole.
TEST_F(LockFileTest, ZebualuHeldUpInsideItsRecordsNeverFinishesThemBehindOthers) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  std::vector<Bytes> source;
  for (int n = 0; n < 5; ++n) source.push_back(auditfix::Render(Numbered(n)));
  WriteBytes(Path("src.log"), Concat(source));  // 5 records of 13 bytes of data
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  const size_t before = FileBytes(log).size();
  Options stopping;
  stopping.program = ZEBUALU_STEPPED_PATH;
  stopping.settings = {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}};
  const pid_t held = Start("COPY PFILE(src.log) PFILE(eb.log) APPEND\n", stopping);
  ASSERT_TRUE(WaitUntil([&] { return Stopped(held); }, std::chrono::seconds(60))) << OutputSoFar(held);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  EXPECT_EQ(plugin->Call(Inbound(2)), "inbound 1");
  const std::vector<std::string> errors = plugin->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(before)) << errors[0];
  ASSERT_EQ(kill(held, SIGCONT), 0);
  const Result refused = Finish(held);
  EXPECT_EQ(refused.exit, 8) << refused.out;
  EXPECT_TRUE(Contains(refused.out, "(this writer was held up inside its records at offset " + std::to_string(before) +
                                        ", and others have written the log since: they are not written; leave the "
                                        "lock file alone while the log is written) (eb.log)"))
      << refused.out;
  RunOk("COPY PFILE(src.log) PFILE(eb.log) APPEND\n");
  EXPECT_EQ(plugin->Call(Inbound(3)), "inbound 1");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 2, 13, 13, 13, 13, 13, 3}));
  EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: 8."));
}

// A copy of the lock file taken while a plug-in held the lock (inside its
// write), put back once it was free, names that plug-in as the holder. The
// plug-in, which holds nothing, knows the copy is stale: it removes it,
// makes the lock file anew and appends, as after a removal. Another writer,
// before that, was refused at the bound naming the live plug-in and saying
// that the lock file can be removed when that process is not writing; after
// it, it appends too.
TEST_F(LockFileTest, ACopyOfALockFilePutBackIsReplacedByTheWriterItNames) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  auto named = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}});
  auto other = StartPlugin();
  named->Send(Inbound(5000));
  ASSERT_TRUE(WaitUntil([&] { return Stopped(named->Pid()); }, std::chrono::seconds(60)));
  const std::string copy = ReadFile(lock);
  ASSERT_EQ(kill(named->Pid(), SIGCONT), 0);
  EXPECT_EQ(named->Reply(), "inbound 1");
  WriteFile(lock, copy);

  EXPECT_EQ(other->Call(Inbound(2)), "inbound 0");
  std::vector<std::string> errors = other->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  const std::string process = "process " + std::to_string(named->Pid());
  EXPECT_EQ(Detail(errors[0]), lock + " (held by " + process + " for more than 400 ms; the lock file can be removed when " +
                                   process + " is not writing the log)");
  struct stat copied;
  ASSERT_EQ(stat(lock.c_str(), &copied), 0);
  EXPECT_EQ(named->Call(Inbound(3)), "inbound 1");
  EXPECT_TRUE(named->TakeErrors().empty());
  struct stat made;
  ASSERT_EQ(stat(lock.c_str(), &made), 0);
  EXPECT_NE(made.st_ino, copied.st_ino);
  EXPECT_EQ(other->Call(Inbound(4)), "inbound 1");
  EXPECT_TRUE(other->TakeErrors().empty());
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{5000, 3, 4}));
}

// A lock file cut short (to 40 bytes, inside its mutex) while a writer
// waits for a holder that keeps the lock: the waiter learns of it as soon
// as it would of a release, makes the lock file whole and anew, and
// appends while the old holder still holds its lock.
TEST_F(LockFileTest, AWaiterLearnsOfALockFileCutShortAsOfARelease) {
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  auto plugin = StartPlugin({}, INLINE_PROCESS_PATH, {{"ZEBU_LOCK_WAIT", "30000"}});
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t holder = AppendInTwoHalves(log, Bytes{}, go[0]);
  plugin->Send(Inbound(2));
  ASSERT_TRUE(WaitUntil([&] { return InFutexWait(plugin->Pid()); }, std::chrono::seconds(60)));
  ASSERT_EQ(truncate(lock.c_str(), 40), 0);
  EXPECT_EQ(plugin->Reply(), "inbound 1");
  EXPECT_TRUE(plugin->TakeErrors().empty());
  EXPECT_EQ(write(go[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(plugin->Call(Inbound(3)), "inbound 1");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 2, 3}));
  for (int fd : go) close(fd);
}

// ZEBU_LOCK_WAIT out of its bounds, no number or with a unit: the plug-in
// says so once, as a warning through the error callback, and zebualu as
// message 2043, each naming the value, the bounds and the default used;
// both go on with the default.
TEST_F(LockFileTest, AZebuLockWaitThatIsRefusedIsSaidAsAWarning) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  uint32_t data = 1;
  for (const std::string value : {"3600001", "-5", "abc", "3000ms"}) {
    SCOPED_TRACE(value);
    settings_["ZEBU_LOCK_WAIT"] = value;
    const std::string warning = "Warning: ZEBU_LOCK_WAIT=" + value +
                                " is outside its bounds 0 to 3600000: the default 10000 is used instead";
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

// An opener that another holds up while it joins the lock file's users (a
// maker stopped while it makes the content; here the test holds the
// openers' byte) refuses the command at the bound, naming the lock file;
// once it is free, the next run appends.
TEST_F(LockFileTest, AnOpenerHeldUpJoiningTheLockFileIsRefusedAtTheBound) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  WriteBytes(log, auditfix::Render(Numbered(1)));
  WriteBytes(Path("src.log"), auditfix::Render(Numbered(0)));
  const int opener = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(opener, 0);
  ASSERT_EQ(auditLockRange(opener, F_WRLCK, 0, 1, 0), 0);
  const Result run = Run("COPY PFILE(src.log) PFILE(eb.log) APPEND\n");
  EXPECT_EQ(run.exit, 8) << run.out;
  EXPECT_TRUE(Contains(run.out,
                       "ZEBU2033 I/O error: (module Open) (held by another process for more than 400 ms; the lock file "
                       "can be removed when no process is writing the log) (" + lock + ")"))
      << run.out;
  close(opener);
  RunOk("COPY PFILE(src.log) PFILE(eb.log) APPEND\n");
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{13, 13}));
}

// The lock file removed, renamed or cut back while a writer is inside a
// large append: a writer that comes next makes the lock file anew, and,
// as others used the old one, watches the record cut at the end grow whole
// rather than cut it. Every record arrives whole and the log reads to its
// end; a writer of the old lock file goes on too.
TEST_F(LockFileTest, ALockFileChangedUnderAWriterInsideItsAppendCostsNoRecord) {
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  auto before = StartPlugin();
  EXPECT_EQ(before->Call(Inbound(1)), "inbound 1");
  std::vector<uint32_t> expected = {1};
  const struct {
    const char* name;
    std::function<int()> change;
  } cases[] = {
      {"removed", [&] { return unlink(lock.c_str()); }},
      {"renamed", [&] { return rename(lock.c_str(), (lock + ".old").c_str()); }},
      {"cut back", [&] { return truncate(lock.c_str(), 0); }},
  };
  uint32_t data = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    Spec large = Numbered(1);
    large.data = std::string(4 << 20, 'l');
    const pid_t inside = AppendInTwoHalves(log, auditfix::Render(large), go[0]);
    ASSERT_EQ(c.change(), 0);
    auto next = StartPlugin();
    next->Send(Inbound(data));
    EXPECT_TRUE(WaitUntil([&] { return Napping(next->Pid()); }, std::chrono::seconds(20)));
    EXPECT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(next->Reply(), "inbound 1");
    int status = -1;
    ASSERT_EQ(waitpid(inside, &status, 0), inside);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(before->Call(Inbound(data + 1)), "inbound 1");
    expected.insert(expected.end(), {4u << 20, data, data + 1});
    data += 2;
    EXPECT_TRUE(next->TakeErrors().empty());
    EXPECT_TRUE(before->TakeErrors().empty());
    for (int fd : go) close(fd);
  }
  EXPECT_EQ(DataLengths(log), expected);
  EXPECT_TRUE(Contains(RunOk("PRINT PFILE(eb.log) COUNT\n"), "PRINT record count: 10."));
}

// A writer held up inside its record (its write took only the first part,
// as a signal or a network or FUSE file system may cut one, and it stopped
// before the next) for longer than the bound, while the lock file is
// removed, renamed or cut: the next writer makes the lock file anew,
// watches the part for the bound, cuts it back (said with severity 1) and
// appends. Continued, the held-up writer finds that the log no longer ends
// where its part ended: it writes nothing more and refuses the record
// (ESTALE, said with what happened), and its next record arrives.
// Continued while the next writer still watches, it finishes its record,
// which the next one's then follows. Either way every acknowledged record
// is whole in the log and PRINT reads it to its end.
TEST_F(LockFileTest, AWriterHeldUpInsideItsRecordNeverFinishesItBehindOthers) {
  settings_["ZEBU_LOCK_WAIT"] = "400";
  constexpr uint32_t kLarge = 100000;
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  const struct {
    const char* name;
    std::function<int()> change;
    bool continuedWhileWatched;
  } cases[] = {
      {"removed", [&] { return unlink(lock.c_str()); }, false},
      {"renamed", [&] { return rename(lock.c_str(), (lock + ".old").c_str()); }, false},
      {"cut back", [&] { return truncate(lock.c_str(), 0); }, false},
      {"removed, the writer continued while the next one watches", [&] { return unlink(lock.c_str()); }, true},
  };
  std::vector<uint32_t> expected;
  uint32_t data = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = FileBytes(log).size();
    auto held = StartPlugin({}, INLINE_PROCESS_STOPPING_PATH, {{"ZEBU_TEST_STOP_INSIDE_WRITE", "1000"}});
    held->Send(Inbound(kLarge));
    ASSERT_TRUE(WaitUntil([&] { return Stopped(held->Pid()); }, std::chrono::seconds(60)));
    ASSERT_EQ(FileBytes(log).size(), before + 1000);
    ASSERT_EQ(c.change(), 0);
    // Watching a record that grows, the next writer waits until it is whole.
    std::map<std::string, std::string> own;
    if (c.continuedWhileWatched) own["ZEBU_LOCK_WAIT"] = "60000";
    auto next = StartPlugin({}, INLINE_PROCESS_PATH, own);
    next->Send(Inbound(data));
    if (c.continuedWhileWatched) {
      ASSERT_TRUE(WaitUntil([&] { return Napping(next->Pid()); }, std::chrono::seconds(60)));
      ASSERT_EQ(kill(held->Pid(), SIGCONT), 0);
      EXPECT_EQ(held->Reply(), "inbound 1");
      EXPECT_EQ(next->Reply(), "inbound 1");
      EXPECT_TRUE(held->TakeErrors().empty());
      EXPECT_TRUE(next->TakeErrors().empty());
      expected.insert(expected.end(), {kLarge, data});
    } else {
      EXPECT_EQ(next->Reply(), "inbound 1");
      std::vector<std::string> errors = next->TakeErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(before)) << errors[0];
      EXPECT_EQ(ReplyValue(errors[0], "severity"), "1") << errors[0];
      ASSERT_EQ(kill(held->Pid(), SIGCONT), 0);
      EXPECT_EQ(held->Reply(), "inbound 0");
      errors = held->TakeErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(ESTALE)) << errors[0];
      EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(before)) << errors[0];
      EXPECT_TRUE(Contains(Detail(errors[0]), log + " (")) << errors[0];
      expected.push_back(data);
    }
    EXPECT_EQ(held->Call(Inbound(data + 1)), "inbound 1");
    EXPECT_EQ(next->Call(Inbound(data + 2)), "inbound 1");
    EXPECT_TRUE(held->TakeErrors().empty());
    EXPECT_TRUE(next->TakeErrors().empty());
    expected.insert(expected.end(), {data + 1, data + 2});
    data += 3;
  }
  EXPECT_EQ(DataLengths(log), expected);
  const std::string out = RunOk("PRINT PFILE(eb.log) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: " + std::to_string(expected.size()) + ".")) << out;
}

// COMPRESS rewrites the log while a plug-in appends to it: with the lock
// file removed before each run it makes the file again and takes the
// plug-in's lock. A user who may write the log but cannot open its lock
// file has every rewrite, emptying and removal refused, naming the file,
// before anything changed. Either way every acknowledged record is in the
// log once.
TEST_F(LockFileTest, RewritesWithTheLockFileMissingOrNotOpenableLoseNoRecord) {
  TestUser other;
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call(Inbound(1)), "inbound 1");
  // The plug-in appends in bursts while the runs go on.
  constexpr int kRounds = 40, kEach = 15;
  for (int round = 0; round < kRounds; ++round) {
    plugin->Send("repeat " + std::to_string(kEach) + " " + Inbound(2));
    plugin->Send("sleep 10");
  }

  for (int run = 0; run < 6; ++run) {
    unlink(lock.c_str());
    const Result compressed = Run("COMPRESS PFILE(eb.log)\n");
    EXPECT_EQ(compressed.exit, 0) << compressed.out;
  }
  if (other.Why().empty()) {
    // The log's group lets the other user rewrite it; the lock file is
    // kept from it.
    WriteBytes(Path("src.log"), auditfix::Render(Numbered(0)));
    ShareWith(other.Gid());
    ASSERT_EQ(chown(log.c_str(), 0, other.Gid()), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0) << strerror(errno);
    Options options;
    options.program = "/usr/bin/setpriv";
    options.args = As(other, other.Gid());
    options.args.push_back(ZEBUALU_PATH);
    // A TRANSFER that failed has said so and the run goes on (exit 0).
    const struct {
      const char* script;
      int exit;
    } refusals[] = {{"COMPRESS PFILE(eb.log)\n", 8},
                    {"COPY PFILE(src.log) PFILE(eb.log) OVERWRITE\n", 8},
                    {"TRANSFER PFILE(eb.log) FILE(moved)\n", 0}};
    for (const auto& [script, exit] : refusals) {
      const Result refused = Run(script, options);
      EXPECT_EQ(refused.exit, exit) << refused.out;
      EXPECT_TRUE(Contains(refused.out, "(" + std::string(strerror(EACCES)) + ") (" + lock + ")")) << refused.out;
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(plugin->Reply(), "repeat " + std::to_string(kEach));
    EXPECT_EQ(plugin->Reply(), "sleep");
  }
  std::vector<uint32_t> expected(kRounds * kEach + 1, 2);
  expected[0] = 1;
  EXPECT_EQ(DataLengths(log), expected);
  if (!other.Why().empty()) GTEST_SKIP() << "the refusals need another user: " << other.Why();
}

// A log shared through its group: a member of the group who is not its
// owner appends first and so makes the lock file, which takes the log's
// group, and the owner appends too.
TEST_F(LockFileTest, UsersWhoShareALogThroughItsGroupAllAppend) {
  TestUser owner, member;
  if (!owner.Why().empty()) GTEST_SKIP() << owner.Why();
  if (!member.Why().empty()) GTEST_SKIP() << member.Why();
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  ShareWith(owner.Gid());
  WriteFile(log, "");
  ASSERT_EQ(chown(log.c_str(), owner.Uid(), owner.Gid()), 0);
  ASSERT_EQ(chmod(log.c_str(), 0660), 0);

  auto byMember = StartPlugin(As(member, owner.Gid()));
  EXPECT_EQ(byMember->Call(Inbound(1)), "inbound 1") << byMember->ErrorText();
  auto byOwner = StartPlugin(As(owner, owner.Gid()));
  EXPECT_EQ(byOwner->Call(Inbound(2)), "inbound 1");
  EXPECT_TRUE(byOwner->TakeErrors().empty());
  EXPECT_EQ(byMember->Call(Inbound(3)), "inbound 1");
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, member.Uid());
  EXPECT_EQ(st.st_gid, owner.Gid());
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(DataLengths(log), (std::vector<uint32_t>{1, 2, 3}));
}

// Whoever may write the log may take its lock, whoever makes it: the log's
// owner outside the log's group (after a change of group), a member of
// that group beside it, and, for a log that everyone may write, a user in
// none of its groups, who then makes the lock file.
TEST_F(LockFileTest, EveryoneWhoMayWriteTheLogAppendsWhoeverMadeTheLockFile) {
  TestUser owner, member, stranger;
  for (const TestUser* user : {&owner, &member, &stranger})
    if (!user->Why().empty()) GTEST_SKIP() << user->Why();
  const std::string log = Path("eb.log"), lock = log + ".zebulock";
  AuditElement(log);
  for (const std::string& path : {folder_.path(), Path("toolkit.db"), Path("directory.ldif"), home_,
                                  home_ + "/mgmt", logRoot_})
    ASSERT_EQ(chmod(path.c_str(), (ModeOf(path) & 07777) | 0007), 0) << path;
  const struct {
    const char* name;
    mode_t mode;
    std::vector<const TestUser*> writers;  // in their order; the first makes the lock file
  } cases[] = {
      {"the owner outside the log's group", 0660, {&owner, &member, &owner}},
      {"a log that everyone may write", 0666, {&stranger, &owner, &member, &stranger}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(lock.c_str());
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

// Every command that empties or replaces a primary log does so under its
// lock and tells the log's writers by a new generation, so that each looks
// at the path and the file before its next record and none appends to the
// file that was replaced or behind an end that is gone.
TEST_F(LockFileTest, CommandsThatEmptyOrReplaceALogTellItsWriters) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  WriteBytes(Path("src.log"), auditfix::Render(Numbered(0)));
  auto plugin = StartPlugin();
  uint32_t data = 1;
  for (const char* script : {"COPY PFILE(src.log) PFILE(eb.log) OVERWRITE\n", "COMPRESS PFILE(eb.log)\n",
                             "TRANSFER PFILE(eb.log) FILE(moved)\n"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(plugin->Call(Inbound(data++)), "inbound 1");
    const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    AuditLogLock lock;
    ASSERT_TRUE(lock.open(log, fd, false));
    const uint64_t generation = lock.shared()->generation;
    RunOk(script);
    EXPECT_GT(lock.shared()->generation, generation);
    close(fd);
  }
  EXPECT_EQ(plugin->Call(Inbound(data)), "inbound 1");
  EXPECT_EQ(DataLengths(log), std::vector<uint32_t>{data});
}

}  // namespace
}  // namespace zebutest
