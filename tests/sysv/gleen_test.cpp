// The orphan clean-up against planted leftovers: key files of ended
// processes and their objects go; live, held, attached, foreign, linked,
// FIFO and garbage leftovers stay, and so do objects that do not say that
// they are ours, or that a live process of ours made.
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_proc.h"
#include "tests/support/process_at_pid.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using GleenTest = SysvTest;

union SemArg {
  int val;
  struct semid_ds* buf;
};

// A process of pid that started one clock tick after the boot: an earlier
// process than any that runs with that pid now.
constexpr unsigned long long kEarlyStart = 1;

// A Lock's set under the key of the file at path, as a process that has
// ended left it.
int PlantEndedSet(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return -1;
  return PlantMarkedSet(KeyOfFile(file, KeyFileId), ZEB_LOCK_SEMAPHORES, SetKind::kLock, EndedPid(), kEarlyStart,
                        file.st_ino);
}

// A segment under the key of the file at path, made and marked by a
// process that has ended since, which the file names (the file is made
// when missing).
int PlantEndedSegment(const std::string& path) {
  if (!Exists(path)) WriteFile(path, "\n");
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return -1;
  pid_t maker = 0;
  const int id = PlantSegment(KeyOfFile(file, KeyFileId), 64, true, &maker, file.st_ino);
  WriteFile(path, std::to_string(maker) + "\n");
  return id;
}

bool SetExists(int semid) {
  struct semid_ds ds;
  SemArg arg;
  arg.buf = &ds;
  return semctl(semid, 0, IPC_STAT, arg) == 0;
}

bool SegmentExists(int shmid) {
  struct shmid_ds ds;
  return shmctl(shmid, IPC_STAT, &ds) == 0;
}

void RemoveSet(int semid) { semctl(semid, 0, IPC_RMID); }
void RemoveSegment(int shmid) { shmctl(shmid, IPC_RMID, nullptr); }

// Runs the clean-up of the test's prefix again.
void Gleen() { PlatformInitialize("gleen_test", 1); }

TEST_F(GleenTest, FilesOfEndedProcessesGoWithTheirSets) {
  std::string dead = std::to_string(EndedPid());
  for (std::string suffix : {".sem." + dead + ".1", std::string(".sem.args"), std::string(".sem.alive")}) {
    std::string path = Stem() + suffix;
    WriteFile(path, dead + "\n");
    int semid = PlantEndedSet(path);
    ASSERT_GE(semid, 0) << suffix;
    Gleen();
    EXPECT_FALSE(Exists(path)) << suffix;
    EXPECT_FALSE(SetExists(semid)) << suffix;
  }
}

TEST_F(GleenTest, FilesOfEndedProcessesGoWithTheirSegments) {
  std::string dead = std::to_string(EndedPid());
  for (std::string suffix : {".shm." + dead + ".2", std::string(".shm")}) {
    std::string path = Stem() + suffix;
    WriteFile(path, dead + "\n");
    int shmid = PlantEndedSegment(path);
    ASSERT_GE(shmid, 0) << suffix;
    Gleen();
    EXPECT_FALSE(Exists(path)) << suffix;
    EXPECT_FALSE(SegmentExists(shmid)) << suffix;
  }
}

TEST_F(GleenTest, AFileWithoutAnObjectGoes) {
  std::string dead = std::to_string(EndedPid());
  std::string path = Stem() + ".sem." + dead + ".3";
  WriteFile(path, dead + "\n");
  Gleen();
  EXPECT_FALSE(Exists(path));
}

TEST_F(GleenTest, FilesOfLiveProcessesStay) {
  std::string path = Stem() + ".sem." + std::to_string(getppid()) + ".1";
  WriteFile(path, std::to_string(getppid()) + "\n");
  int semid = PlantEndedSet(path);
  Gleen();
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(SetExists(semid));
  RemoveSet(semid);
  unlink(path.c_str());
}

TEST_F(GleenTest, AnAttachedSegmentStaysUntilItIsDetached) {
  std::string dead = std::to_string(EndedPid());
  std::string path = Stem() + ".shm." + dead + ".4";
  WriteFile(path, dead + "\n");
  int shmid = PlantEndedSegment(path);
  void* attached = shmat(shmid, nullptr, 0);
  ASSERT_NE(attached, reinterpret_cast<void*>(-1));
  Gleen();
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(SegmentExists(shmid));
  shmdt(attached);
  Gleen();
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(SegmentExists(shmid));
}

// A set whose maker has ended stays while a process of ours has it open
// (the mark counts its users), held or not, and goes once nobody has.
TEST_F(GleenTest, AHeldSemaphoreStaysUntilItIsReleased) {
  std::string dead = std::to_string(EndedPid());
  std::string path = Stem() + ".sem." + dead + ".5";
  WriteFile(path, dead + "\n");
  int semid = PlantEndedSet(path);
  LockInfo info = {};
  info.key = {KeyLock, KeyOfPath(path), 1, {}};
  auto holder = std::make_unique<Lock>(&info);
  unsigned long err = 0;
  ASSERT_EQ(holder->Valid(err), 1) << err;
  ASSERT_EQ(holder->lock(), LockTaken);
  Gleen();
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(SetExists(semid));
  ASSERT_EQ(holder->unlock(), Unlocked);
  Gleen();
  EXPECT_TRUE(Exists(path)) << "a set still open was taken for unused";
  EXPECT_TRUE(SetExists(semid));
  holder.reset();
  Gleen();
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(SetExists(semid));
}

// A key holds 16 bits of an inode, so the set under an orphan's key may be
// another program's: while a process waits on it, for an increase or for
// zero (a count left by an ended process), it is in use and stays; it goes
// once nobody uses it.
TEST_F(GleenTest, ASetThatAProcessWaitsOnStays) {
  struct Case {
    const char* what;
    short leftByEnded;  // the count that an ended process left
    short wait;         // the waiter's operation
  };
  const Case cases[] = {{"a waiter for an increase", 0, -1}, {"a waiter for zero", 1, 0}};
  int n = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dead = std::to_string(EndedPid());
    std::string path = Stem() + ".sem." + dead + "." + std::to_string(++n);
    WriteFile(path, dead + "\n");
    int semid = PlantEndedSet(path);
    ASSERT_GE(semid, 0);
    if (c.leftByEnded != 0) {
      ASSERT_EQ(JoinChild(StartChild([&] {
                  struct sembuf count = {0, c.leftByEnded, 0};
                  return semop(semid, &count, 1);
                })),
                0);
    }
    pid_t waiter = StartChild([&] {
      struct sembuf wait = {0, c.wait, 0};
      return semop(semid, &wait, 1) == 0 ? 0 : 1;
    });
    const int waitCount = c.wait == 0 ? GETZCNT : GETNCNT;
    while (semctl(semid, 0, waitCount) < 1) std::this_thread::yield();
    Gleen();
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(SetExists(semid));
    SemArg arg;
    arg.val = c.wait == 0 ? 0 : 1;
    semctl(semid, 0, SETVAL, arg);
    EXPECT_EQ(JoinChild(waiter), 0);
    Gleen();
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(SetExists(semid));
  }
}

TEST_F(GleenTest, ALockOfAKilledHolderIsReleasedAndCleanedUp) {
  std::string file;
  pid_t killed = StartChild([] {
    Lock lock(KeyLock);
    if (lock.lock() != LockTaken) return 1;
    kill(getpid(), SIGKILL);
    return 0;
  });
  ASSERT_EQ(JoinChild(killed), 128 + SIGKILL);
  std::string leftover = Stem() + ".sem." + std::to_string(killed) + ".";
  std::vector<std::string> files = KeyFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].compare(0, leftover.size(), leftover), 0);
  Gleen();
  EXPECT_TRUE(KeyFiles().empty());
}

// A process killed with its objects, its pid taken at once by another
// process: its key files name it with its start, so they and their objects
// go however soon the other process started.
TEST_F(GleenTest, FilesOfAKilledProcessGoWhenItsPidIsTakenAtOnce) {
  Channel made;
  const pid_t killed = StartChild([&] {
    // A count that the killed process left: the kernel names it as the
    // notify's last operator, which its pid alone would keep in use.
    (new Notify(KeyNotify, 1))->raise();
    new Lock(KeyLock);
    made.Send();
    pause();
    return 0;
  });
  ASSERT_EQ(made.Receive(), 'x');
  const std::vector<std::string> files = KeyFiles();
  ASSERT_EQ(files.size(), 2u);
  std::vector<int> sets;
  for (const std::string& file : files) sets.push_back(semget(KeyOfPath(file), 0, 0));
  kill(killed, SIGKILL);
  JoinChild(killed);
  ProcessAtPid impostor(killed);
  ASSERT_EQ(impostor.Pid(), killed) << "no process could be started at pid " << killed;
  Gleen();
  EXPECT_TRUE(KeyFiles().empty());
  for (int semid : sets) EXPECT_FALSE(SetExists(semid)) << semid;
}

// Keys take 16 bits of an inode: under the key of an orphan's key file may
// lie another program's set or segment, idle and of this user, even one
// that a process made at the pid that the file names; or an object of a live
// process of ours. They stay; the orphan's file goes.
TEST_F(GleenTest, ObjectsThatAreNotTheOrphansStay) {
  struct Case {
    const char* what;
    bool segment;
    // Plants the object under key; *named receives the pid that the key
    // file names.
    int (*plant)(int32_t key, pid_t* named);
  };
  const Case cases[] = {
      {"another program's idle set", false,
       [](int32_t key, pid_t* named) {
         *named = EndedPid();
         return semget(key, 1, IPC_CREAT | IPC_EXCL | 0660);
       }},
      {"another program's set with a mark's room", false,
       [](int32_t key, pid_t* named) {
         *named = EndedPid();
         return semget(key, 1 + ZEB_SET_MARK_SEMAPHORES, IPC_CREAT | IPC_EXCL | 0660);
       }},
      {"a live process's set of ours", false,
       [](int32_t key, pid_t* named) {
         *named = EndedPid();
         return PlantMarkedSet(key, 2, SetKind::kNotify, getpid(), StartTicks(getpid()));
       }},
      {"another program's segment made at the file's pid", true,
       [](int32_t key, pid_t* named) { return PlantSegment(key, 64, false, named); }},
  };
  int n = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Stem() + (c.segment ? ".shm.1." : ".sem.1.") + std::to_string(++n);
    WriteFile(path, "\n");
    pid_t named = 0;
    const int id = c.plant(KeyOfPath(path), &named);
    ASSERT_GE(id, 0);
    // An earlier process of that pid made the file.
    WriteFile(path, IdentityText(named, kEarlyStart));
    Gleen();
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(c.segment ? SegmentExists(id) : SetExists(id));
    c.segment ? RemoveSegment(id) : RemoveSet(id);
  }
}

struct TextCase {
  std::string text;
  bool removed;
};

TEST_F(GleenTest, OnlyAStrictlyNumericPidCounts) {
  std::string dead = std::to_string(EndedPid());
  const TextCase cases[] = {
      {dead + "\n", true},       {dead, true},           {"", false},
      {"abc\n", false},          {dead + "x\n", false},  {dead + "\n\n", false},
      {" " + dead + "\n", false}, {"-" + dead + "\n", false}, {"0\n", false},
      {"1234567890\n", false},
  };
  int n = 10;
  for (const TextCase& c : cases) {
    std::string path = Stem() + ".sem." + dead + "." + std::to_string(++n);
    WriteFile(path, c.text);
    int semid = PlantEndedSet(path);
    Gleen();
    EXPECT_EQ(Exists(path), !c.removed) << "text '" << c.text << "'";
    EXPECT_EQ(SetExists(semid), !c.removed) << "text '" << c.text << "'";
    RemoveSet(semid);
    unlink(path.c_str());
  }
}

TEST_F(GleenTest, NamesOutsideThePatternsStay) {
  std::string dead = std::to_string(EndedPid());
  for (const char* suffix : {".semaphores", ".shmoo", "2.sem.1.1", ".SEM.1.1", ".shm-1"}) {
    std::string path = Stem() + suffix;
    WriteFile(path, dead + "\n");
    Gleen();
    EXPECT_TRUE(Exists(path)) << suffix;
    unlink(path.c_str());
  }
}

TEST_F(GleenTest, ALinkIsNotFollowed) {
  std::string dead = std::to_string(EndedPid());
  std::string target = Stem() + "-target";
  std::string link = Stem() + ".sem." + dead + ".30";
  WriteFile(target, dead + "\n");
  int semid = PlantEndedSet(target);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Gleen();
  EXPECT_TRUE(Exists(link));
  EXPECT_TRUE(Exists(target));
  EXPECT_TRUE(SetExists(semid));
  EXPECT_EQ(GleenSem(link.c_str()), 0);
  EXPECT_TRUE(SetExists(semid));
  RemoveSet(semid);
  unlink(link.c_str());
  unlink(target.c_str());
}

TEST_F(GleenTest, AFifoNeitherBlocksNorGoes) {
  std::string dead = std::to_string(EndedPid());
  std::string fifo = Stem() + ".sem." + dead + ".31";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  Gleen();
  EXPECT_TRUE(Exists(fifo));
  unlink(fifo.c_str());
}

TEST_F(GleenTest, AFileOfAnotherUserStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  std::string dead = std::to_string(EndedPid());
  std::string path = Stem() + ".sem." + dead + ".32";
  WriteFile(path, dead + "\n");
  int semid = PlantEndedSet(path);
  ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
  Gleen();
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(SetExists(semid));
  RemoveSet(semid);
  unlink(path.c_str());
}

TEST_F(GleenTest, ObjectsOfAnotherUserStay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object away";
  std::string dead = std::to_string(EndedPid());
  std::string semPath = Stem() + ".sem." + dead + ".33";
  std::string shmPath = Stem() + ".shm." + dead + ".34";
  WriteFile(semPath, dead + "\n");
  WriteFile(shmPath, dead + "\n");
  int semid = PlantEndedSet(semPath);
  int shmid = PlantEndedSegment(shmPath);
  struct semid_ds sds;
  SemArg arg;
  arg.buf = &sds;
  ASSERT_EQ(semctl(semid, 0, IPC_STAT, arg), 0);
  sds.sem_perm.uid = 12345;
  ASSERT_EQ(semctl(semid, 0, IPC_SET, arg), 0);
  struct shmid_ds mds;
  ASSERT_EQ(shmctl(shmid, IPC_STAT, &mds), 0);
  mds.shm_perm.uid = 12345;
  ASSERT_EQ(shmctl(shmid, IPC_SET, &mds), 0);
  Gleen();
  EXPECT_TRUE(Exists(semPath));
  EXPECT_TRUE(Exists(shmPath));
  EXPECT_TRUE(SetExists(semid));
  EXPECT_TRUE(SegmentExists(shmid));
  RemoveSet(semid);
  RemoveSegment(shmid);
  unlink(semPath.c_str());
  unlink(shmPath.c_str());
}

TEST_F(GleenTest, GleenShmRemovesTheSegmentAndFileOfAPath) {
  std::string path = Stem() + ".shm.1.35";
  WriteFile(path, "1\n");
  int shmid = PlantEndedSegment(path);
  EXPECT_EQ(GleenShm(path.c_str()), 1);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(SegmentExists(shmid));
}

// A key file that names this process before the process has written any was
// left by an earlier process with the same id. Run in a fresh process (the
// test program started again for this test alone).
TEST_F(GleenTest, FilesNamingAFreshProcessAreLeftovers) {
  if (getenv("ZEB_GLEEN_FRESH") == nullptr) {
    setenv("ZEB_GLEEN_FRESH", "1", 1);
    ZebId id;
    int rc = StartProcess(&id, "/proc/self/exe",
                          "--gtest_filter=GleenTest.FilesNamingAFreshProcessAreLeftovers");
    unsetenv("ZEB_GLEEN_FRESH");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(JoinChild(PidOf(&id)), 0);
    return;
  }
  ASSERT_FALSE(HasWrittenKeyFile());
  std::string self = std::to_string(getpid());
  std::string path = Stem() + ".sem." + self + ".1";
  WriteFile(path, self + "\n");
  int semid = PlantEndedSet(path);
  Gleen();
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(SetExists(semid));
  // Once the process has keys of its own, its files are its own.
  Key own(KeyNotify);
  std::string other = Stem() + ".sem." + self + ".99";
  WriteFile(other, self + "\n");
  Gleen();
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(own.File()));
  unlink(other.c_str());
}

}  // namespace
