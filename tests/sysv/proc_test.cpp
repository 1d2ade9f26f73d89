// Process identity and records, liveness, and starting real programs:
// directly (arguments, session, signals, descriptors, failed exec, reaping)
// or through a platform subsystem (command, owner token, answer).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_time.h"
#include "tests/support/process_at_pid.h"
#include "tests/sysv/sysv_test_support.h"

// The program's subsystem hook: records each command; keeps those it
// accepts until the test takes them.
namespace {
unsigned long hookResult = 0;
std::vector<std::unique_ptr<ZebCommand>> accepted;
std::vector<std::string> hookCalls;
}  // namespace

unsigned long StartProcessOnSubsystem(const char* subsystem, const char* subsystemId,
                                      ZebCommand* cmd) {
  hookCalls.push_back(std::string(subsystem) + "/" + subsystemId);
  if (hookResult == 0) accepted.emplace_back(cmd);
  return hookResult;
}

namespace {

using ProcTest = SysvTest;

// An identity by its pid alone, as records of an earlier version hold it.
ZebId PidOnlyId(int32_t pid) {
  ZebId id;
  memset(&id, 0, sizeof id);
  id.IdType = ZebIdUnix;
  memcpy(id.ProcessId, &pid, sizeof pid);
  return id;
}

// The start of process pid in clock ticks since the boot, as /proc/PID/stat
// tells it (field 22); 0 when it cannot be read.
uint64_t StartTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field.empty() ? 0 : std::stoull(field);
}

// Waits until a child has ended, without reaping it.
void AwaitEnd(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// A ZebIdUnix identity holds the pid, the start and the boot in the bytes
// that are compared, as the layout of UnixProcessId gives them.
TEST(ZebIdTest, AnIdentityHoldsThePidTheStartAndTheBoot) {
  ProcInfo self;
  uint32_t words[5];
  memcpy(words, self.id.ProcessId, sizeof words);
  EXPECT_EQ(static_cast<pid_t>(words[0]), getpid());
  EXPECT_EQ(words[1] | static_cast<uint64_t>(words[2]) << 32, StartTicks(getpid()));
  EXPECT_NE(words[3] | static_cast<uint64_t>(words[4]) << 32, 0u);
  for (int i = 20; i < 40; ++i) EXPECT_EQ(self.id.ProcessId[i], 0) << i;
  // Another start of the same pid is another process.
  ZebId later = self.id;
  ++later.ProcessId[4];
  EXPECT_EQ(IsSameProcess(&self.id, &later), 0);
  EXPECT_EQ(IsProcessActive(&later, 0), 0);
  EXPECT_EQ(IsProcessActive(&self.id, 0), 1);
}

TEST(ZebIdTest, OnlyTheFirstTwentyBytesOfTheProcessIdCount) {
  ZebId a = PidOnlyId(4711);
  ZebId b = a;
  b.IdType = ZebIdW32;
  for (int i = 20; i < 40; ++i) b.ProcessId[i] = 0xFF;
  EXPECT_EQ(IsSameProcess(&a, &b), 1);
  b.ProcessId[19] = 1;
  EXPECT_EQ(IsSameProcess(&a, &b), 0);
}

TEST(ProcInfoTest, TheDefaultRecordIsTheCallingProcessNow) {
  ProcInfo self;
  EXPECT_EQ(self.id.IdType, static_cast<uint32_t>(ZebIdUnix));
  EXPECT_EQ(PidOf(&self.id), getpid());
  EXPECT_NE(self.InitTime.seconds, 0u);
  EXPECT_EQ(self.IsChild + self.IdPending + self.IsSubsystem + self.TimeIsCreation, 0u);
  ProcInfo empty(nullptr);
  EXPECT_EQ(PidOf(&empty.id), 0);
  EXPECT_NE(empty.InitTime.seconds, 0u);
  ProcInfo copy(&self);
  EXPECT_EQ(memcmp(&copy, &self, sizeof self), 0);
}

TEST(ProcInfoTest, IdIsSameNeedsTheSameInitTime) {
  ProcInfo self;
  ProcInfo copy(&self);
  EXPECT_EQ(self.IsIdSame(&copy), 1);
  copy.InitTime.milliseconds += 1;
  EXPECT_EQ(self.IsIdSame(&copy), 0);
}

TEST(ProcInfoTest, ASubsystemRecordIsTheSameOnlyUnderTheSameNames) {
  ProcInfo record(nullptr);
  record.IsSubsystem = 1;
  strcpy(record.Subsystem, "SUB1");
  strcpy(record.SubsystemId, "ID1");
  record.id = PidOnlyId(99);
  ZebId id = PidOnlyId(99);
  EXPECT_EQ(record.IsIdSame(&id, "SUB1", "ID1"), 1);
  EXPECT_EQ(record.IsIdSame(&id, "sub1", "id1"), 1);  // names in any case
  EXPECT_EQ(record.IsIdSame(&id, "SUB1", "ID2"), 0);
  EXPECT_EQ(record.IsIdSame(&id, "SUB", "ID1"), 0);
  ZebId other = PidOnlyId(98);
  EXPECT_EQ(record.IsIdSame(&other, "SUB1", "ID1"), 0);
}

TEST(ProcInfoTest, IsSameMatchesAStartedRecordWithTheConnectingOne) {
  ProcInfo started(nullptr);
  started.TimeIsCreation = 1;
  started.id = PidOnlyId(1234);
  started.InitTime = {100, 5};
  ProcInfo connecting(nullptr);
  connecting.id = PidOnlyId(1234);
  connecting.InitTime = {200, 0};

  ProcInfo both = connecting;
  both.TimeIsCreation = 1;
  EXPECT_EQ(started.IsSame(&both), 0);
  ProcInfo pending = started;
  pending.IdPending = 1;
  EXPECT_EQ(pending.IsSame(&connecting), 0);
  ProcInfo stranger = connecting;
  stranger.id = PidOnlyId(4321);
  EXPECT_EQ(started.IsSame(&stranger), 0);

  EXPECT_EQ(started.IsSame(&connecting), 1);
  EXPECT_EQ(connecting.TimeIsCreation, 1u);
  EXPECT_TRUE(TimeEqual(&connecting.InitTime, &started.InitTime));

  // A process started through a subsystem connects with its own record,
  // which names no subsystem.
  ProcInfo bySubsystem = started;
  bySubsystem.IsSubsystem = 1;
  strcpy(bySubsystem.Subsystem, "SUB1");
  ProcInfo itsConnect(nullptr);
  itsConnect.id = PidOnlyId(1234);
  EXPECT_EQ(bySubsystem.IsSame(&itsConnect), 1);

  // A process that the agent did not start, recorded when it connected and
  // read back after a restart, connects again with the same record.
  ProcInfo recorded = connecting;
  recorded.TimeIsCreation = 0;
  ProcInfo again = recorded;
  EXPECT_EQ(recorded.IsSame(&again), 1);
  again.InitTime.milliseconds += 1;
  EXPECT_EQ(recorded.IsSame(&again), 0);
}

TEST(ProcInfoTest, AnIdentityIsValidWhenRecordedSinceTheBoot) {
  WYDTIMESTAMP saved = BootTime;
  ProcInfo record(nullptr);
  record.InitTime = {1000, 0};
  BootTime = {0, 0};
  EXPECT_EQ(record.IsPidValid(), 1);
  BootTime = {1000, 0};
  EXPECT_EQ(record.IsPidValid(), 0);
  BootTime = {999, 999};
  EXPECT_EQ(record.IsPidValid(), 1);
  BootTime = {2000, 0};
  record.IsSubsystem = 1;
  EXPECT_EQ(record.IsPidValid(), 1);
  BootTime = saved;
}

// A subsystem that (re)connects at time t: its records made before t are
// old, those made since are not.
TEST(ProcInfoTest, IsPidOldNeedsTheSubsystemNamesAndAnEarlierRecord) {
  ProcInfo record(nullptr);
  record.IsSubsystem = 1;
  strcpy(record.Subsystem, "SUB1");
  strcpy(record.SubsystemId, "ID1");
  record.InitTime = {500, 0};
  WYDTIMESTAMP connectedLater = {500, 1}, connectedEarlier = {499, 999}, same = {500, 0};
  EXPECT_EQ(record.IsPidOld(&connectedLater, "SUB1", "ID1"), 1);
  EXPECT_EQ(record.IsPidOld(&connectedLater, "sub1", "Id1"), 1);
  EXPECT_EQ(record.IsPidOld(&connectedEarlier, "SUB1", "ID1"), 0);
  EXPECT_EQ(record.IsPidOld(&same, "SUB1", "ID1"), 0);
  EXPECT_EQ(record.IsPidOld(&connectedLater, "SUB1", "ID2"), 0);
  record.IsSubsystem = 0;
  EXPECT_EQ(record.IsPidOld(&connectedLater, "SUB1", "ID1"), 0);
}

TEST(ProcessActiveTest, IdsThatNameGroupsAreNeverActive) {
  for (int32_t pid : {0, -1}) {
    ZebId id = PidOnlyId(pid);
    EXPECT_EQ(IsProcessActive(&id, 0), 0) << pid;
  }
  ZebId self = PidOnlyId(getpid());
  EXPECT_EQ(IsProcessActive(&self, 0), 1);
}

TEST(ProcessActiveTest, AnEndedProcessThatAnotherParentHasNotReapedIsNotActive) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  AwaitEnd(child);
  // Seen by a process that is not its parent (isChild 0): it has ended.
  ZebId id = PidOnlyId(child);
  EXPECT_EQ(IsProcessActive(&id, 0), 0);
  EXPECT_EQ(waitpid(child, nullptr, 0), child);
}

// A process is named by its pid and its start, compared exactly: the
// identity of an ended process is not the process that took its pid since,
// however soon it started; an identity of another boot names no process of
// this one; a zombie has ended; an identity without a start (of an earlier
// version) is judged by its pid.
TEST(ProcessActiveTest, AnIdentityNamesItsProcessOnlyWithItsStart) {
  Channel end;
  const pid_t child = StartChild([&end] { return end.Receive() == 'x' ? 0 : 1; });
  ProcessIdentity identity;
  ASSERT_TRUE(IdentityOf(child, &identity));
  EXPECT_EQ(identity.pid, child);
  EXPECT_EQ(identity.start, StartTicks(child));
  EXPECT_EQ(IdentityRuns(identity), 1);
  ProcessIdentity other = identity;
  ++other.start;
  EXPECT_EQ(IdentityRuns(other), 0);
  other = identity;
  other.boot ^= 1;
  EXPECT_EQ(IdentityRuns(other), 0);
  EXPECT_EQ(IdentityRuns({child, 0, 0}), 1);

  end.Send();
  AwaitEnd(child);
  EXPECT_EQ(IdentityRuns(identity), 0);  // a zombie
  EXPECT_EQ(JoinChild(child), 0);
  ProcessAtPid impostor(child);
  ASSERT_EQ(impostor.Pid(), child) << "no process could be started at pid " << child;
  EXPECT_EQ(IdentityRuns(identity), 0);
  const ZebId ended = UnixId(identity);
  EXPECT_EQ(IsProcessActive(&ended, 0), 0);
  EXPECT_EQ(IdentityRuns({child, 0, 0}), 1);  // the pid alone names the impostor
  ProcessIdentity taken;
  ASSERT_TRUE(IdentityOf(child, &taken));
  EXPECT_NE(taken.start, identity.start);
  EXPECT_EQ(IdentityRuns(taken), 1);
}

// The text of a key file names the process whole; a key file of an earlier
// version names its pid alone; anything else names none.
TEST(ProcessActiveTest, TheTextOfAKeyFileNamesAProcess) {
  const ProcessIdentity own = OwnIdentity();
  char text[ZEB_IDENTITY_TEXT_SIZE];
  const int length = FormatIdentity(own, text);
  char expected[ZEB_IDENTITY_TEXT_SIZE];
  snprintf(expected, sizeof expected, "%d %llu %016llx\n", static_cast<int>(getpid()),
           static_cast<unsigned long long>(StartTicks(getpid())),
           static_cast<unsigned long long>(own.boot));
  EXPECT_STREQ(text, expected);
  ProcessIdentity read;
  ASSERT_TRUE(ParseIdentity(text, length, &read));
  EXPECT_EQ(read, own);
  ASSERT_TRUE(ParseIdentity(text, length - 1, &read));  // without the newline
  EXPECT_EQ(read, own);
  struct Case {
    const char* text;
    bool read;
    int32_t pid;
  };
  const Case cases[] = {
      {"4711\n", true, 4711},
      {"4711", true, 4711},
      {"123456789\n", true, 123456789},
      {"1234567890\n", false, 0},
      {"0\n", false, 0},
      {"", false, 0},
      {"\n", false, 0},
      {"4711\n\n", false, 0},
      {" 4711\n", false, 0},
      {"4711 12\n", false, 0},
      {"4711 12 0123456789abcdef\n", true, 4711},
      {"4711 12 0000000000000000\n", false, 0},
      {"4711 12 0123456789abcde\n", false, 0},
      {"4711 12 0123456789abcdefa\n", false, 0},
      {"4711 12 0123456789abcdeg\n", false, 0},
      {"4711  12 0123456789abcdef\n", false, 0},
      {"4711 x 0123456789abcdef\n", false, 0},
  };
  for (const Case& c : cases) {
    ProcessIdentity parsed;
    EXPECT_EQ(ParseIdentity(c.text, strlen(c.text), &parsed), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(parsed.pid, c.pid) << c.text;
    }
  }
}

TEST(ProcessActiveTest, AProcessOfAnotherUserIsActive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ProcessIdentity first;
  ASSERT_TRUE(IdentityOf(1, &first));
  pid_t child = StartChild([&first] {
    if (setuid(65534) != 0) return 2;
    ZebId init = PidOnlyId(1);
    ZebId whole = UnixId(first);
    return IsProcessActive(&init, 0) == 1 && IsProcessActive(&whole, 0) == 1 ? 0 : 1;
  });
  EXPECT_EQ(JoinChild(child), 0);
}

TEST_F(ProcTest, ADirectStartRunsTheProgramAsAChildThatIsReapedWhenItEnds) {
  ProcInfo started("/bin/sleep", "30", "NONE", "");
  unsigned long err = 0;
  ASSERT_EQ(started.Valid(err), 0u);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(started.IsProcessChild(), 1);
  EXPECT_EQ(started.TimeIsCreation, 1u);
  pid_t pid = PidOf(&started.id);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(started.IsProcessActive(), 1);
  EXPECT_EQ(getsid(pid), pid);
  kill(pid, SIGKILL);
  AwaitEnd(pid);
  // Ended but not reaped: a zombie counts as gone and is reaped now.
  EXPECT_EQ(started.IsProcessActive(), 0);
  EXPECT_EQ(started.IsProcessChild(), 0);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcTest, NoneInAnyCaseOrNoSubsystemStartsDirectly) {
  hookCalls.clear();
  for (const char* subsystem : {"NONE", "none", "", static_cast<const char*>(nullptr)}) {
    ProcInfo started("/bin/true", "", subsystem, "");
    unsigned long err = 0;
    EXPECT_EQ(started.Valid(err), 0u);
    EXPECT_EQ(started.IsSubsystem, 0u);
    EXPECT_EQ(JoinChild(PidOf(&started.id)), 0);
  }
  EXPECT_TRUE(hookCalls.empty());
}

TEST_F(ProcTest, AProgramThatCannotRunIsAFailedStart) {
  const char* programs[] = {"/nonexistent/program", "/etc/passwd", "/tmp", "true", "bin/true", ""};
  for (const char* program : programs) {
    ProcInfo started(program, "a b", "", "");
    unsigned long err = 0;
    EXPECT_EQ(started.Valid(err), static_cast<unsigned long>(ZEB_START_FAILED)) << program;
    EXPECT_NE(err, 0u) << program;
    EXPECT_EQ(started.IsProcessChild(), 0) << program;
    EXPECT_EQ(PidOf(&started.id), -1) << program;
  }
  // No child was left behind, not even a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  ProcInfo missing("/nonexistent/program", "", "", "");
  EXPECT_EQ(missing.StartErrno, static_cast<uint32_t>(ENOENT));
  ProcInfo relative("true", "", "", "");  // found through no search path
  EXPECT_EQ(relative.StartErrno, static_cast<uint32_t>(EINVAL));
}

TEST_F(ProcTest, ArgumentsAreTheBlankSeparatedWords) {
  std::string a = Folder() + "/a", b = Folder() + "/b", tab = Folder() + "/x\ty";
  ZebId id;
  ASSERT_EQ(StartProcess(&id, "/usr/bin/touch", ("  " + a + "   " + b + " " + tab + "  ").c_str()), 0);
  EXPECT_EQ(JoinChild(PidOf(&id)), 0);
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
  EXPECT_TRUE(Exists(tab));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()),
                          std::filesystem::directory_iterator()),
            3);
}

TEST_F(ProcTest, MoreThan254WordsAreRefused) {
  std::string words;
  for (int i = 0; i < 254; ++i) words += " w";
  ZebId id;
  ASSERT_EQ(StartProcess(&id, "/bin/true", words.c_str()), 0);
  EXPECT_EQ(JoinChild(PidOf(&id)), 0);
  words += " w";
  EXPECT_EQ(StartProcess(&id, "/bin/true", words.c_str()), E2BIG);
  EXPECT_EQ(PidOf(&id), -1);
}

TEST_F(ProcTest, TheChildStartsWithDefaultSignalsAndOnlyStandardDescriptors) {
  struct sigaction ignore, old;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  int inherited = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec

  ZebId id;
  int rc = StartProcess(&id, "/bin/sleep", "30");
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_EQ(rc, 0);
  pid_t pid = PidOf(&id);
  std::string fd = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(inherited);
  EXPECT_FALSE(Exists(fd));
  close(inherited);
  kill(pid, SIGTERM);
  EXPECT_EQ(JoinChild(pid), 128 + SIGTERM);
}

TEST_F(ProcTest, ASubsystemStartQueuesACommandThatItsAnswerCompletes) {
  hookCalls.clear();
  accepted.clear();
  hookResult = 0;
  std::string longArgs(300, 'p');
  auto record = std::make_unique<ProcInfo>("/opt/program", longArgs.c_str(), "SUB1", "ID1");
  unsigned long err = 0;
  EXPECT_EQ(record->Valid(err), 0u);
  EXPECT_EQ(record->Skip(), 1);
  EXPECT_EQ(record->IsSubsystem, 1u);
  EXPECT_STREQ(record->Subsystem, "SUB1");
  EXPECT_STREQ(record->SubsystemId, "ID1");
  EXPECT_EQ(record->IsProcessActive(), 1);
  ASSERT_EQ(hookCalls, std::vector<std::string>{"SUB1/ID1"});
  ASSERT_EQ(accepted.size(), 1u);
  const ZebCommand& command = *accepted[0];
  EXPECT_STREQ(command.Name, "/opt/program");
  EXPECT_EQ(std::string(command.Parameters), longArgs.substr(0, 254));
  EXPECT_NE(command.owner, 0u);
  EXPECT_EQ(command.owner, record->Token());
  EXPECT_EQ(ProcInfo::FromToken(command.owner), record.get());

  ZebHandle answer;
  answer.owner = command.owner + 1;
  answer.id = PidOnlyId(5555);
  EXPECT_EQ(record->IsHandleSame(&answer), 0);
  answer.owner = command.owner;
  EXPECT_EQ(record->IsHandleSame(&answer), 1);
  record->CompleteId(&answer);
  EXPECT_EQ(record->Skip(), 0);
  EXPECT_EQ(PidOf(&record->id), 5555);
  // The answer spent the token.
  EXPECT_EQ(record->Token(), 0u);
  EXPECT_EQ(record->IsHandleSame(&answer), 0);
  EXPECT_EQ(ProcInfo::FromToken(command.owner), nullptr);
  accepted.clear();
}

TEST_F(ProcTest, TokensOfLiveRecordsDiffer) {
  hookResult = 0;
  accepted.clear();
  ProcInfo first("/p", "", "SUB1", "ID1");
  ProcInfo second("/p", "", "SUB1", "ID1");
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_NE(accepted[0]->owner, accepted[1]->owner);
  // A copy is another record: it does not answer for the original's command.
  ProcInfo copy(&first);
  ZebHandle answer = {accepted[0]->owner, PidOnlyId(1)};
  EXPECT_EQ(copy.IsHandleSame(&answer), 0);
  EXPECT_EQ(first.IsHandleSame(&answer), 1);
  first.ReleaseToken();
  second.ReleaseToken();
  accepted.clear();
}

TEST_F(ProcTest, ARefusedSubsystemStartKeepsNoCommand) {
  hookResult = ZEB_NO_SUBSYSTEM;
  accepted.clear();
  ProcInfo record("/p", "x", "NOSUCH", "ID");
  unsigned long err = 0;
  EXPECT_EQ(record.Valid(err), static_cast<unsigned long>(ZEB_NO_SUBSYSTEM));
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(record.Token(), 0u);
  EXPECT_TRUE(accepted.empty());
  hookResult = 0;
}

}  // namespace
