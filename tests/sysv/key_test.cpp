// Key-file prefix and project id, key-file names, contents and modes, and
// keys that must not be usable: links, FIFOs, foreign and linked files.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_own_file.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/base/zeb_reason.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using KeyTest = SysvTest;

// The number n of a numbered key file /tmp/<prefix>.sem.<pid>.<n>.
int NumberOf(const Key& key) {
  std::string file = key.File();
  return std::stoi(file.substr(file.rfind('.') + 1));
}

struct PrefixCase {
  const char* value;
  int isVesk;
  const char* prefix;  // null: refused
};

TEST_F(KeyTest, PrefixComesFromTheEnvironmentWithinItsStorage) {
  const PrefixCase cases[] = {
      {"abc", 1, "abc_veskuvo"},
      {"abc", 0, "abc_diruvo"},
      {"123456789012345678901", 1, "123456789012345678901_veskuvo"},
      {"1234567890123456789012", 1, nullptr},
      // The agents share the prefix: the settings table takes 21 characters
      // for both, so that a prefix that one takes the other takes too.
      {"123456789012345678901", 0, "123456789012345678901_diruvo"},
      {"1234567890123456789012", 0, nullptr},
      {"a/b", 1, nullptr},
      {"..", 1, ".._veskuvo"},
  };
  for (const PrefixCase& c : cases) {
    setenv("ZEB_KEYFILEPREFIX", c.value, 1);
    unsigned rc = PlatformInitialize("key_test", c.isVesk);
    if (c.prefix == nullptr) {
      EXPECT_EQ(rc, ZEBRC_FAILED_CONFIG) << c.value;
      EXPECT_EQ(KeyFilePrefix, nullptr) << c.value;
    } else {
      EXPECT_EQ(rc, 0u) << c.value;
      ASSERT_NE(KeyFilePrefix, nullptr) << c.value;
      EXPECT_STREQ(KeyFilePrefix, c.prefix);
    }
  }
}

TEST_F(KeyTest, WithoutThePrefixVariableTheDefaultsApply) {
  unsetenv("ZEB_KEYFILEPREFIX");
  PlatformInitialize("key_test", 1);
  EXPECT_STREQ(KeyFilePrefix, ".veskuvo");
  PlatformInitialize("key_test", 0);
  EXPECT_STREQ(KeyFilePrefix, ".diruvo");
}

TEST_F(KeyTest, ARefusedPrefixMakesEveryKeyUnusable) {
  setenv("ZEB_KEYFILEPREFIX", "../etc", 1);
  ASSERT_EQ(PlatformInitialize("key_test", 1), ZEBRC_FAILED_CONFIG);
  for (KeyTypes type : {KeyLock, KeyCommon, KeyCommonRef}) {
    Key key(type);
    EXPECT_EQ(key.get(), -1);
    EXPECT_STREQ(key.File(), "");
  }
}

// The project id is the variable's number, decimal or 0x hex, from 1 to
// 255; any other value gives the default 0x52 (the agents say so).
TEST_F(KeyTest, ProjectIdIsTheVariableInDecimalOrHex) {
  const struct {
    const char* text;  // null: unset
    int id;
  } cases[] = {{nullptr, 0x52}, {"82", 0x52},  {"0x52", 0x52}, {"0x2c", 0x2c}, {"44", 44},
               {"338", 0x52},   {"300", 0x52}, {"abc", 0x52},  {"0", 0x52},    {"7x", 0x52}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    if (c.text != nullptr)
      setenv("ZEB_KEYFILEID", c.text, 1);
    else
      unsetenv("ZEB_KEYFILEID");
    PlatformInitialize("key_test", 1);
    EXPECT_EQ(KeyFileId, c.id);
  }
  unsetenv("ZEB_KEYFILEID");
}

TEST_F(KeyTest, AProjectIdWithItsTopBitSetMakesKeysUnusable) {
  setenv("ZEB_KEYFILEID", "128", 1);
  PlatformInitialize("key_test", 1);
  for (KeyTypes type : {KeyLock, KeyCommon}) {
    std::string file;
    {
      Key key(type);
      EXPECT_EQ(key.get(), -1);
      file = key.File();
      EXPECT_TRUE(Exists(file));
    }
    EXPECT_FALSE(Exists(file));
  }
}

TEST_F(KeyTest, KeyOfFileIsTheKeyOfFtok) {
  Key key(KeyCommon);
  EXPECT_EQ(key.get(), ftok(key.File(), FixtureKeyFileId()));
  EXPECT_GE(key.get(), 1);
}

TEST_F(KeyTest, NumberedKeysTakeConsecutiveNumbersWhateverTheirKind) {
  std::string pid = std::to_string(getpid());
  Key lock(KeyLock);
  int n = NumberOf(lock);
  EXPECT_EQ(std::string(lock.File()), Stem() + ".sem." + pid + "." + std::to_string(n));
  Key common(KeyCommon);
  Key notify(KeyNotify);
  Key shm(KeyShm);
  EXPECT_EQ(std::string(notify.File()), Stem() + ".sem." + pid + "." + std::to_string(n + 1));
  EXPECT_EQ(std::string(shm.File()), Stem() + ".shm." + pid + "." + std::to_string(n + 2));
}

TEST_F(KeyTest, FixedNamesTakeNoNumber) {
  const std::pair<KeyTypes, const char*> cases[] = {
      {KeyCommon, ".shm"}, {KeyArgs, ".sem.args"}, {KeyAlive, ".sem.alive"}, {KeyTypes(7), ".shm"}};
  for (const auto& [type, suffix] : cases) {
    Key key(type);
    EXPECT_EQ(std::string(key.File()), Stem() + suffix);
    EXPECT_EQ(key.IsReference(), 0);
  }
}

TEST_F(KeyTest, ACreatingKeyWritesItsPidWithMode0660AndRemovesTheFile) {
  mode_t old = umask(077);
  std::string file;
  {
    Key key(KeyNotify);
    file = key.File();
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(ReadFile(file), KeyText(getpid()));
  }
  umask(old);
  EXPECT_FALSE(Exists(file));
}

TEST_F(KeyTest, AReferringKeyReadsTheCreatorsFileAndLeavesIt) {
  Key creator(KeyCommon);
  {
    Key referrer(KeyCommonRef);
    EXPECT_EQ(referrer.get(), creator.get());
    EXPECT_EQ(referrer.IsReference(), 1);
  }
  EXPECT_TRUE(Exists(creator.File()));
}

TEST_F(KeyTest, AReferringKeyWithoutAFileIsUnusable) {
  Key referrer(KeyAliveRef);
  EXPECT_EQ(referrer.get(), -1);
}

TEST_F(KeyTest, AStoredKeyRefersWithoutAFile) {
  Key stored(0x1234, KeyShm);
  EXPECT_EQ(stored.get(), 0x1234);
  EXPECT_EQ(stored.Type(), KeyShm);
  EXPECT_EQ(stored.IsReference(), 1);
  EXPECT_STREQ(stored.File(), "");
}

// Reports of ClaimOwnFileName, for the tests of planted files.
std::vector<std::string> ownFileReports;
void KeepReport(const char* text) { ownFileReports.push_back(text); }

// Something planted at a key file's name: a link (whose target must stay
// untouched), a FIFO (which must not block), a file of another user, a
// file with a second link. Nothing is ever read or written through it, and
// a referring Key never uses it. A creating Key running as root moves it
// aside under a name that says whose it was, says so, and makes its own
// file; running as another user it is unusable and names the file in its
// report.
TEST_F(KeyTest, AFilePlantedAtANameIsNeverUsedAndRootReplacesIt) {
  const std::string target = Stem() + "-target";
  const std::string secondLink = Stem() + "-second-link";
  struct Case {
    const char* what;
    KeyTypes creating;
    KeyTypes referring;  // the creating type itself when there is none
    const char* suffix;
    bool needsRoot;
    void (*plant)(const std::string& name, const std::string& target,
                  const std::string& secondLink);
    const char* report;
    const char* owner;  // the user named in the name it is moved aside to
  };
  const Case cases[] = {
      {"link", KeyCommon, KeyCommonRef, ".shm", false,
       [](const std::string& n, const std::string& t, const std::string&) {
         ASSERT_EQ(symlink(t.c_str(), n.c_str()), 0);
       },
       "a symbolic link of user ", "root"},
      {"FIFO", KeyArgs, KeyArgsRef, ".sem.args", false,
       [](const std::string& n, const std::string&, const std::string&) {
         ASSERT_EQ(mkfifo(n.c_str(), 0660), 0);
       },
       "a FIFO of user ", "root"},
      {"file of another user", KeyCommon, KeyCommonRef, ".shm", true,
       [](const std::string& n, const std::string&, const std::string&) {
         WriteFile(n, "1\n");
         ASSERT_EQ(chown(n.c_str(), 12345, 12345), 0);
       },
       "a file of user #12345", "#12345"},
      {"second link", KeyAlive, KeyAlive, ".sem.alive", false,
       [](const std::string& n, const std::string&, const std::string& l) {
         WriteFile(n, "1\n");
         ASSERT_EQ(link(n.c_str(), l.c_str()), 0);
       },
       "a file with several links", "root"},
  };
  const bool root = geteuid() == 0;
  ownFileReporter = KeepReport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    const std::string name = Stem() + c.suffix;
    WriteFile(target, "unchanged");
    c.plant(name, target, secondLink);
    ownFileReports.clear();
    if (c.referring != c.creating) {
      Key referrer(c.referring);
      EXPECT_EQ(referrer.get(), -1);
      EXPECT_TRUE(Exists(name));
    }
    {
      Key creator(c.creating);
      if (root) {
        EXPECT_EQ(creator.get(), KeyOfPath(name));
        EXPECT_EQ(ReadFile(name), KeyText(getpid()));
      } else {
        EXPECT_EQ(creator.get(), -1);
        EXPECT_TRUE(Exists(name));
      }
    }
    ASSERT_EQ(ownFileReports.size(), 1u);
    EXPECT_NE(ownFileReports[0].find(name + " is"), std::string::npos) << ownFileReports[0];
    EXPECT_NE(ownFileReports[0].find(c.report), std::string::npos) << ownFileReports[0];
    EXPECT_EQ(ReadFile(target), "unchanged");
    if (root) {
      const std::string aside = name + ".planted-by-" + c.owner;
      EXPECT_NE(ownFileReports[0].find("moved aside to " + aside), std::string::npos)
          << ownFileReports[0];
      EXPECT_TRUE(Exists(aside));
      unlink(aside.c_str());
    }
    unlink(name.c_str());
    unlink(target.c_str());
    unlink(secondLink.c_str());
  }
  ownFileReporter = nullptr;
}

TEST_F(KeyTest, ALeftoverFileOfOursIsTakenOverOnceTheObjectExists) {
  std::string name = Stem() + ".shm";
  WriteFile(name, "1\n");
  {
    Key creator(KeyCommon);
    EXPECT_EQ(creator.get(), KeyOfPath(name));
    // Not yet ours: another process may still use it.
    EXPECT_EQ(ReadFile(name), "1\n");
    EXPECT_EQ(creator.CreateObject([](int) { return 7; }), 7);
    EXPECT_EQ(ReadFile(name), KeyText(getpid()));
  }
  EXPECT_FALSE(Exists(name));
}

TEST_F(KeyTest, ALeftoverFileStaysWhenNoObjectIsMadeUnderIt) {
  std::string name = Stem() + ".shm";
  WriteFile(name, "1\n");
  {
    Key creator(KeyCommon);
    EXPECT_EQ(creator.CreateObject([](int) { return errno = EEXIST, -1; }), -1);
  }
  EXPECT_EQ(ReadFile(name), "1\n");
  unlink(name.c_str());
}

// A key file's lock is kept only while an object is made, taken or removed:
// a holder that keeps it (a stopped process) holds a maker back up to a
// bound, and no object is made without the lock.
TEST_F(KeyTest, AKeyFileLockKeptPastItsBoundFailsTheMakingWithoutMakingAnything) {
  std::string name = Stem() + ".shm";
  WriteFile(name, "1\n");
  const int holder = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  {
    Key creator(KeyCommon);
    int calls = 0;
    EXPECT_EQ(creator.CreateObject([&calls](int) { return ++calls, 7; }), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(calls, 0);
    close(holder);
    EXPECT_EQ(creator.CreateObject([&calls](int) { return ++calls, 7; }), 7);
    EXPECT_EQ(calls, 1);
  }
  EXPECT_FALSE(Exists(name));
}

TEST_F(KeyTest, AFixedFileOfOurMakingGoesWhenNoObjectCouldBeMadeUnderIt) {
  std::string name = Stem() + ".sem.args";
  {
    Key creator(KeyArgs);
    EXPECT_EQ(creator.CreateObject([](int) { return errno = ENOSPC, -1; }), -1);
    EXPECT_TRUE(Exists(name));
  }
  EXPECT_FALSE(Exists(name));
}

TEST_F(KeyTest, ANumberedNameThatCannotBeHadIsPassedOver) {
  std::string pid = std::to_string(getpid());
  int n;
  { n = NumberOf(Key(KeyLock)) + 1; }
  std::string fifo = Stem() + ".sem." + pid + "." + std::to_string(n);
  std::string link = Stem() + ".sem." + pid + "." + std::to_string(n + 1);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  ASSERT_EQ(symlink("/tmp", link.c_str()), 0);
  {
    // Root takes the name back; another user passes over both.
    Key key(KeyLock);
    EXPECT_EQ(NumberOf(key), geteuid() == 0 ? n : n + 2);
    EXPECT_GE(key.get(), 1);
  }
  unlink(fifo.c_str());
  unlink(link.c_str());
  for (const std::string& name : {fifo, link}) unlink((name + ".planted-by-root").c_str());
}

TEST_F(KeyTest, ANumberedKeyWhoseObjectExistsMovesToTheNextFile) {
  Key key(KeyShm);
  int first = NumberOf(key);
  int calls = 0;
  int id = key.CreateObject([&calls](int) { return ++calls < 3 ? (errno = EEXIST, -1) : 5; });
  EXPECT_EQ(id, 5);
  EXPECT_EQ(NumberOf(key), first + 2);
}

// An object whose key file was removed keeps the file's key, and a file
// made later may be given the same inode: the files passed over stay until
// an object has been made, so that each attempt has a key of its own.
TEST_F(KeyTest, AnObjectLeftWithoutItsFileHoldsNoNumberedKeyBack) {
  const std::string removed = Stem() + ".removed";
  WriteFile(removed, "");
  const int left = semget(KeyOfPath(removed), 1, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(left, 0);
  unlink(removed.c_str());
  {
    Key key(KeyNotify);
    const int id =
        key.CreateObject([](int k) { return semget(k, 1, IPC_CREAT | IPC_EXCL | 0660); });
    EXPECT_GE(id, 0);
    EXPECT_EQ(KeyFiles(), std::vector<std::string>{key.File()});
    semctl(id, 0, IPC_RMID);
  }
  semctl(left, 0, IPC_RMID);
}

TEST_F(KeyTest, MakeCreatorTakesTheFileOver) {
  std::string name = Stem() + ".sem.alive";
  WriteFile(name, "1\n");
  {
    Key key(KeyAliveRef);
    ASSERT_GE(key.get(), 1);
    key.MakeCreator();
    EXPECT_EQ(key.IsReference(), 0);
    EXPECT_EQ(ReadFile(name), KeyText(getpid()));
  }
  EXPECT_FALSE(Exists(name));
}

}  // namespace
