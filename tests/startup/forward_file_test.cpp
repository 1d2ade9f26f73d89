// The forwarded-command file on both sides: path, writing, the checks of the
// reader, its bounds, and the hand-over between forwarder and agent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/startup/zeb_forward.h"
#include "testkit/stopped_process.h"
#include "testkit/temp_folder.h"
#include "tests/support/frozen_cgroup.h"

namespace {

using Args = std::vector<std::string>;

// Writes args through a forwarder into folder/zebargs and reads them back.
Args RoundTrip(const TempFolder& folder, Args args) {
  // args is taken by value, so these writable pointers lead into this function's own copy, which
  // lives until the file has been read back.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  ArgsForwarder forwarder(folder / "zebargs");
  // The lock on the folder comes before the writing, as in the other tests that write.
  EXPECT_TRUE(forwarder.Lock()) << forwarder.Error();
  EXPECT_TRUE(forwarder.Write(static_cast<int>(argv.size()), argv.data(), geteuid()))
      << forwarder.Error();
  ArgsFile file;
  // Reading does not remove the file, nor does the end of the forwarder, so callers can still look
  // at its content and mode afterwards.
  EXPECT_EQ(ReadArgsFile(folder / "zebargs", &file), ArgsRead::kRead);
  return file.args;
}

TEST(ForwardFile, PathFollowsBrumelVeskHomeUnchanged) {
  unsetenv("BRUMEL_VESK_HOME");
  EXPECT_EQ(CreatePath("zebargs"), "./zebargs");
  // The value is put in front of /mgmt/bin/ and the name as it stands, so its trailing slash shows
  // up as a double one. Without the variable the path is in the current folder, with no mgmt/bin.
  setenv("BRUMEL_VESK_HOME", "/opt/vesk/", 1);
  EXPECT_EQ(CreatePath("zebrst"), "/opt/vesk//mgmt/bin/zebrst");
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that follow.
  unsetenv("BRUMEL_VESK_HOME");
}

TEST(ForwardFile, ArgumentsArriveAsWrittenUpToTheLengthLimit) {
  TempFolder folder;
  // 254 characters is the longest argument that the reader returns uncut.
  const std::string longest(254, 'a');
  EXPECT_EQ(RoundTrip(folder, {"/x/zebadir", "SHUTDOWN"}), (Args{"/x/zebadir", "SHUTDOWN"}));
  EXPECT_EQ(RoundTrip(folder, {"p", longest, "", "end"}), (Args{"p", longest, "", "end"}));
  // A longer argument is cut, not split into further arguments.
  EXPECT_EQ(RoundTrip(folder, {"p", std::string(300, 'b'), "next"}),
            (Args{"p", std::string(254, 'b'), "next"}));
  // The cut is made by the reader: the file still holds all 300 characters, and the reader drops
  // the last 46 and goes on with the next line.
  EXPECT_EQ(ReadFile(folder / "zebargs"), "3\np\n" + std::string(300, 'b') + "\nnext\n");
}

TEST(ForwardFile, WrittenFileIsPrivateAndNoTemporaryIsLeft) {
  TempFolder folder;
  RoundTrip(folder, {"p", "TRACE"});
  // The mask keeps the permission bits together with setuid, setgid and sticky, so none of those
  // may be set either.
  EXPECT_EQ(ModeOf(folder / "zebargs") & 07777, 0600u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  // The one entry is zebargs itself; a temporary file left over from the writing would make it
  // two.
  EXPECT_EQ(files, 1);
}

TEST(ForwardFile, WriterRefusesWhatWouldNotArriveAsSent) {
  TempFolder folder;
  ArgsForwarder forwarder(folder / "zebargs");
  ASSERT_TRUE(forwarder.Lock());
  // Each argument is one line of the file, so this one would arrive as two. The message counts
  // from 0, the program's name, which makes it argument 1.
  std::string broken = "two\nlines";
  char* withBreak[] = {const_cast<char*>("p"), broken.data()};
  EXPECT_FALSE(forwarder.Write(2, withBreak, geteuid()));
  EXPECT_EQ(forwarder.Error(), "argument 1 holds a line break");
  // One more than the 256 arguments that a command may have.
  std::vector<char*> many(257, const_cast<char*>("x"));
  EXPECT_FALSE(forwarder.Write(257, many.data(), geteuid()));
  // Neither refused write has left a file, and the same forwarder, still locked, can go on to
  // write the 256 that are allowed.
  EXPECT_FALSE(std::filesystem::exists(folder / "zebargs"));
  EXPECT_TRUE(forwarder.Write(256, many.data(), geteuid()));
}

TEST(ForwardFile, WriterFailsWithoutTheFolder) {
  TempFolder folder;
  // Lock opens the folder that is to hold the file, so a missing folder shows there, before
  // anything is written.
  ArgsForwarder forwarder(folder / "missing/zebargs");
  EXPECT_FALSE(forwarder.Lock());
  EXPECT_NE(forwarder.Error().find("cannot open the command folder"), std::string::npos);
}

TEST(ForwardFile, CountLineIsCheckedAndMissingLinesAreEmpty) {
  struct Case {
    std::string content;
    ArgsRead result;
    Args args;
  };
  // The count decides how many arguments come back: 3 with two lines gives a third, empty one, and
  // 256 with no lines gives 256 empty ones. A count above 256, below 0, absent, or with anything
  // but digits makes the file malformed.
  const Case cases[] = {
      {"0\n", ArgsRead::kRead, {}},
      {"3\np\nSNAPSHOT\n", ArgsRead::kRead, {"p", "SNAPSHOT", ""}},
      {"2\np\nx", ArgsRead::kRead, {"p", "x"}},  // last line without newline
      {"256\n", ArgsRead::kRead, Args(256)},
      {"257\np\n", ArgsRead::kMalformed, {}},
      {"-1\n", ArgsRead::kMalformed, {}},
      {"two\np\nq\n", ArgsRead::kMalformed, {}},
      {"2x\np\nq\n", ArgsRead::kMalformed, {}},
      {"", ArgsRead::kMalformed, {}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    WriteFile(folder / "zebargs", c.content);
    ArgsFile file;
    EXPECT_EQ(ReadArgsFile(folder / "zebargs", &file), c.result) << c.content;
    // For a malformed file only the result is checked; nothing here relies on what args holds
    // then.
    if (c.result == ArgsRead::kRead) {
      EXPECT_EQ(file.args, c.args) << c.content;
    }
  }
}

TEST(ForwardFile, ReaderRefusesFilesOthersCouldHavePlanted) {
  TempFolder folder;
  const std::string path = folder / "zebargs";
  const std::string target = folder / "target";
  // A valid command, so that the link can be refused only for being a link and not for what it
  // leads to.
  WriteFile(target, "2\np\nSHUTDOWN\n");
  struct Case {
    const char* what;
    void (*plant)(const std::string& path, const std::string& target);
  };
  // Each row differs from an acceptable file in one respect. The FIFO has no writer, and a plain
  // blocking open for reading would wait for one, so the reader has to refuse it without waiting.
  const Case cases[] = {
      {"link", [](const std::string& p, const std::string& t) { symlink(t.c_str(), p.c_str()); }},
      {"writable by others",
       [](const std::string& p, const std::string&) {
         WriteFile(p, "2\np\nSHUTDOWN\n");
         // Set by chmod, because the umask could take the write bits away when the file is
         // created.
         chmod(p.c_str(), 0666);
       }},
      {"owned by another user",
       [](const std::string& p, const std::string&) {
         WriteFile(p, "2\np\nSHUTDOWN\n");
         ASSERT_EQ(chown(p.c_str(), 12345, 12345), 0);
       }},
      {"fifo", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    // Only root can give a file away, so without root the chown would fail and the row is left
    // out.
    if (std::string(c.what) == "owned by another user" && geteuid() != 0) continue;
    c.plant(path, target);
    ArgsFile file;
    EXPECT_EQ(ReadArgsFile(path, &file), ArgsRead::kRefused) << c.what;
    // Clears the name for the next row, and after the last one leaves no file, which the check for
    // kNoFile below needs.
    unlink(path.c_str());
  }
  ArgsFile file;
  EXPECT_EQ(ReadArgsFile(path, &file), ArgsRead::kNoFile);
}

// The agent takes the file written at path on a thread of its own: the
// forwarder's wait ends with it.
void ExpectTakingEndsTheWait(ArgsForwarder& forwarder, const std::string& path) {
  std::thread agent([&] {
    ArgsFile file;
    // A failure here leaves only the thread's function; the forwarder's wait then runs into its
    // bound and the test fails there.
    ASSERT_EQ(ReadArgsFile(path, &file), ArgsRead::kRead);
    // The file is taken with what the reading stored in file, so the reading has to come first.
    TakeArgsFile(path, file);
  });
  // The condition says whether the agent still lives. Being always true here, it leaves the taking
  // or the 30 seconds to end the wait.
  EXPECT_TRUE(forwarder.WaitTaken(std::chrono::seconds(30), [] { return true; })) << forwarder.Error();
  // The thread uses path by reference, and a std::thread destroyed before it is joined ends the
  // process.
  agent.join();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ForwardFile, TakingTheFileEndsTheForwardersWait) {
  TempFolder folder;
  const std::string path = folder / "zebargs";
  ArgsForwarder forwarder(path);
  ASSERT_TRUE(forwarder.Lock());
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("HELLO")};
  ASSERT_TRUE(forwarder.Write(2, argv, geteuid()));
  // Another forwarder cannot write meanwhile.
  int other = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  // A separate open of the folder has a lock of its own, so flock conflicts even within one
  // process. LOCK_NB makes it fail at once instead of waiting. The forwarder thus still holds the
  // folder after Write.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  ExpectTakingEndsTheWait(forwarder, path);
  close(other);
}

// The user's inotify instances all in use (here: no descriptor left for
// one): the forwarder looks at the file instead, and its taking still ends
// the wait.
TEST(ForwardFile, WithoutAWatchTakingTheFileStillEndsTheWait) {
  TempFolder folder;
  const std::string path = folder / "zebargs";
  ArgsForwarder forwarder(path);
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A low limit keeps the number of fillers small. Only the soft limit changes; with the hard one
  // kept, the old value can be set again below.
  const rlimit low = {std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // Opens until no descriptor is left, which ends the loop with -1.
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  close(fillers.back());  // for the folder's lock, none for a watch
  fillers.pop_back();
  // Lock has to run while descriptors are short. The result is only kept here, because an
  // assertion that left the test now would leave the process with its descriptors used up and its
  // limit lowered.
  const bool locked = forwarder.Lock();
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(locked) << forwarder.Error();
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("HELLO")};
  ASSERT_TRUE(forwarder.Write(2, argv, geteuid()));
  ExpectTakingEndsTheWait(forwarder, path);
}

TEST(ForwardFile, UntakenFileIsWithdrawn) {
  TempFolder folder;
  const std::string path = folder / "zebargs";
  ArgsForwarder forwarder(path);
  ASSERT_TRUE(forwarder.Lock());
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("HELLO")};
  ASSERT_TRUE(forwarder.Write(2, argv, geteuid()));
  // Nobody takes the file and the agent counts as alive, so the 20 ms run out. The file must then
  // be gone, or an agent could still carry out a command that was reported as not taken.
  EXPECT_FALSE(forwarder.WaitTaken(std::chrono::milliseconds(20), [] { return true; }));
  EXPECT_EQ(forwarder.Error(), "the running agent did not take the command");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A forwarder waits for another that holds the command folder at most its
// bound, and less for one that stays stopped (it would never let go); each
// time it names the other, its state and what to do.
TEST(ForwardFile, TheWaitForAnotherForwarderIsBounded) {
  TempFolder folder;
  for (bool stopped : {false, true}) {
    // The lock is held by a child process, since the message names its holder by process id; the
    // second round has that child stopped.
    FlockHoldingChild other(folder.path(), stopped);
    ASSERT_TRUE(other.ready()) << stopped;
    ArgsForwarder forwarder(folder / "zebargs");
    // The part that both messages share; they differ in the state and the advice that follow.
    const std::string holder = "another command (process " + std::to_string(other.pid()) +
                               ") holds the command folder " + folder.path();
    if (!stopped) {
      EXPECT_FALSE(forwarder.Lock(std::chrono::milliseconds(200)));
      EXPECT_EQ(forwarder.Error(), holder + " (state S (sleeping)) after 200 ms: give the "
                                            "command again once it has ended");
      continue;
    }
    // The bound is far longer than a test should take: Lock has to notice the stopped holder and
    // give up early.
    EXPECT_FALSE(forwarder.Lock(std::chrono::minutes(10)));
    EXPECT_EQ(forwarder.Error(), holder + " and is stopped (Ctrl-Z or SIGSTOP): continue it with "
                                          "kill -CONT " + std::to_string(other.pid()) +
                                          ", or with fg in the shell that started it, then give "
                                          "the command again");
  }
}

// An agent (here the test itself) that does not take the command by the
// bound is named with its state, and what to do.
TEST(ForwardFile, AnUntakenCommandNamesTheAgentAndItsState) {
  TempFolder folder;
  ArgsForwarder forwarder(folder / "zebargs");
  ASSERT_TRUE(forwarder.Lock());
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("HELLO")};
  ASSERT_TRUE(forwarder.Write(2, argv, geteuid()));
  // Tells the forwarder which process to describe. Without this call the message is the short one
  // that UntakenFileIsWithdrawn expects.
  forwarder.WatchAgent(getpid());
  EXPECT_FALSE(forwarder.WaitTaken(std::chrono::milliseconds(20), [] { return true; }));
  const std::string pid = std::to_string(getpid());
  // rfind from position 0 finds the text only at the very start. The check stops before the state
  // itself, which is not fixed here, and the next one goes on after it.
  EXPECT_EQ(forwarder.Error().rfind("the running agent (process " + pid + ", state ", 0), 0u)
      << forwarder.Error();
  EXPECT_NE(forwarder.Error().find(") did not take the command within 20 ms, which is withdrawn: "
                                   "it is busy or hung, as its log may tell: give the command "
                                   "again later, or end the agent with kill -TERM " + pid),
            std::string::npos)
      << forwarder.Error();
  EXPECT_FALSE(std::filesystem::exists(folder / "zebargs"));
}

// An agent frozen with its cgroup (here a child that waits for signals),
// under either version of cgroups, that does not take the command by the
// bound: the forwarder names the freezer, how to thaw it, and that a
// kill -TERM waits until then, as the README's row says.
TEST(ForwardFile, AnUntakenCommandOfAFrozenAgentNamesItsFreezer) {
  // Forks when it is constructed, so both processes go on from here. The destructor does nothing
  // in the child or after a failed fork; otherwise it kills the child and reaps it, however the
  // test ends.
  struct Child {
    pid_t pid = fork();
    ~Child() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } child;
  if (child.pid == 0) {
    // The child must never return into the test run. pause returns after a handled signal, hence
    // the loop.
    for (;;) pause();
  }
  ASSERT_GT(child.pid, 0);
  const std::string pid = std::to_string(child.pid);
  std::string skipped;
  int tried = 0;
  for (FrozenCgroup::Version version : {FrozenCgroup::kVersion1, FrozenCgroup::kVersion2}) {
    // Declared inside the loop, so each cgroup is given up before the next version is tried and
    // before the child is killed at the end of the test.
    FrozenCgroup frozen(child.pid, version);
    // A version that cannot be used on this host is noted with its reason and passed over.
    if (!frozen.held()) {
      skipped += frozen.error() + "; ";
      continue;
    }
    ++tried;
    TempFolder folder;
    ArgsForwarder forwarder(folder / "zebargs");
    ASSERT_TRUE(forwarder.Lock());
    char* argv[] = {const_cast<char*>("p"), const_cast<char*>("HELLO")};
    ASSERT_TRUE(forwarder.Write(2, argv, geteuid()));
    forwarder.WatchAgent(child.pid);
    EXPECT_FALSE(forwarder.WaitTaken(std::chrono::milliseconds(20), [] { return true; }));
    // The texts for the file and for thawing come from the helper, as they depend on the version
    // of cgroups.
    EXPECT_NE(forwarder.Error().find(") did not take the command within 20 ms, which is withdrawn: it is frozen "
                                     "with its cgroup (" + frozen.file() + " says so; /proc/" + pid +
                                     "/cgroup names its cgroups): thaw it with echo " + frozen.thaw() + " > " +
                                     frozen.file() + ", then give the command again; a kill -TERM " + pid +
                                     " takes effect only once it is thawed"),
              std::string::npos)
        << forwarder.Error();
  }
  // The test counts as skipped only when neither version could be tried; a single missing one is
  // just printed.
  if (tried == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) printf("not tried: %s\n", skipped.c_str());
}

TEST(ForwardFile, FileIsWithdrawnWhenTheAgentEnds) {
  TempFolder folder;
  const std::string path = folder / "zebargs";
  ArgsForwarder forwarder(path);
  ASSERT_TRUE(forwarder.Lock());
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("HELLO")};
  ASSERT_TRUE(forwarder.Write(2, argv, geteuid()));
  // The condition reports the agent as ended, so the wait gives up without using its 30 seconds,
  // and the message differs from that of a timeout.
  EXPECT_FALSE(forwarder.WaitTaken(std::chrono::seconds(30), [] { return false; }));
  EXPECT_EQ(forwarder.Error(), "the agent ended before it took the command");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ForwardFile, TakingLeavesAFileThatReplacedTheOneRead) {
  TempFolder folder;
  const std::string path = folder / "zebargs";
  WriteFile(path, "1\nfirst\n");
  ArgsFile file;
  ASSERT_EQ(ReadArgsFile(path, &file), ArgsRead::kRead);
  WriteFile(folder / "next", "1\nsecond\n");
  // The rename puts a different file at the path between reading and taking, as a later command
  // would. Writing over the first one in place could have kept it the same file.
  rename((folder / "next").c_str(), path.c_str());
  // Removing whatever is at the path would lose the second command unread.
  TakeArgsFile(path, file);
  EXPECT_EQ(ReadFile(path), "1\nsecond\n");
}

}  // namespace
