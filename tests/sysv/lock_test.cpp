// Locks between real processes: exclusion, release by the kernel when the
// holder is killed, bounded waits, removal by the owner, and the
// single-instance take-over.
#include <sys/sem.h>

#include <memory>

#include "foundation/sysv/zeb_lock.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using LockTest = SysvTest;

LockInfo InfoOf(const Lock& lock) {
  LockInfo info;
  lock.make_ref(&info);
  return info;
}

TEST_F(LockTest, ANewLockIsFreeAndNotReentrant) {
  Lock lock(KeyLock);
  unsigned long err = 0;
  ASSERT_EQ(lock.Valid(err), 1);
  EXPECT_EQ(lock.lock(), LockTaken);
  EXPECT_EQ(lock.lock_nowait(), LockBusy);
  EXPECT_EQ(lock.unlock(), Unlocked);
  EXPECT_EQ(lock.lock_nowait(), LockTaken);
  EXPECT_EQ(lock.unlock(), Unlocked);
}

TEST_F(LockTest, TheSetHasMode0660) {
  Lock lock(KeyLock);
  LockInfo info = InfoOf(lock);
  int semid = semget(info.key.key, 0, 0);
  struct semid_ds ds;
  union {
    int val;
    struct semid_ds* buf;
  } arg;
  arg.buf = &ds;
  ASSERT_EQ(semctl(semid, 0, IPC_STAT, arg), 0);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0660u);
  // The lock, the count of its holds, and the mark.
  EXPECT_EQ(ds.sem_nsems, 2u + ZEB_SET_MARK_SEMAPHORES);
}

TEST_F(LockTest, UnlockingAFreeLockFailsInsteadOfWaiting) {
  Lock lock(KeyLock);
  EXPECT_EQ(lock.unlock(), UnlockFailed);
  unsigned long err = 0;
  lock.Valid(err);
  EXPECT_EQ(err, static_cast<unsigned long>(EAGAIN));
}

TEST_F(LockTest, ALockHeldByAKilledProcessIsReleased) {
  Lock lock(KeyLock);
  LockInfo info = InfoOf(lock);
  Channel held;
  pid_t child = StartChild([&] {
    Lock mine(&info);
    if (mine.lock() != LockTaken) return 1;
    held.Send();
    pause();
    return 0;
  });
  ASSERT_EQ(held.Receive(), 'x');
  EXPECT_EQ(lock.lock_nowait(), LockBusy);
  kill(child, SIGKILL);
  EXPECT_EQ(JoinChild(child), 128 + SIGKILL);
  EXPECT_EQ(lock.lock_nowait(), LockTaken);
  EXPECT_EQ(lock.unlock(), Unlocked);
}

TEST_F(LockTest, LockWaitsForTheOtherHolder) {
  Lock lock(KeyLock);
  LockInfo info = InfoOf(lock);
  Channel held, release;
  pid_t child = StartChild([&] {
    Lock mine(&info);
    if (mine.lock() != LockTaken) return 1;
    held.Send();
    release.Receive();
    return mine.unlock() == Unlocked ? 0 : 2;
  });
  ASSERT_EQ(held.Receive(), 'x');
  release.Send();
  EXPECT_EQ(lock.lock(), LockTaken);
  EXPECT_EQ(JoinChild(child), 0);
  EXPECT_EQ(lock.unlock(), Unlocked);
}

// A bounded wait is paid once per hold: after one has run out, later ones
// give up at once while that hold lasts, though other processes open and
// leave the set meanwhile. Another use of the lock (the holder lets go and
// takes it again) is a new hold, waited for anew; once the holder lets go,
// the lock is taken.
TEST_F(LockTest, ABoundedWaitIsPaidOncePerHold) {
  Lock lock(KeyLock);
  LockInfo info = InfoOf(lock);
  Channel held, next;
  pid_t child = StartChild([&] {
    Lock mine(&info);
    if (mine.lock() != LockTaken) return 1;
    held.Send();
    next.Receive();
    if (mine.unlock() != Unlocked || mine.lock() != LockTaken) return 2;
    held.Send();
    next.Receive();
    if (mine.unlock() != Unlocked) return 3;
    held.Send();
    return 0;
  });
  ASSERT_EQ(held.Receive(), 'x');
  EXPECT_EQ(lock.lock_bounded(1), LockBusy);
  EXPECT_EQ(lock.lock_bounded(1), LockStillHeld);
  const auto openAndLeave = [&info] {
    Lock other(&info);
    unsigned long err = 0;
    return other.Valid(err) ? 0 : 1;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(JoinChild(StartChild(openAndLeave)), 0);
    EXPECT_EQ(lock.lock_bounded(1), LockStillHeld);
  }
  next.Send();  // let go and take it again
  ASSERT_EQ(held.Receive(), 'x');
  EXPECT_EQ(lock.lock_bounded(1), LockBusy);
  EXPECT_EQ(lock.lock_bounded(1), LockStillHeld);
  next.Send();  // let go
  ASSERT_EQ(held.Receive(), 'x');
  EXPECT_EQ(lock.lock_bounded(1), LockTaken);
  EXPECT_EQ(lock.unlock(), Unlocked);
  EXPECT_EQ(JoinChild(child), 0);
}

// Each taking of the lock counts a hold in the set; at the top of what a
// semaphore holds the count starts again at 0, and the lock is taken all
// the same, waiting or not.
TEST_F(LockTest, TheCountOfHoldsStartsAgainAtItsTop) {
  Lock lock(KeyLock);
  const int semid = semget(InfoOf(lock).key.key, 0, 0);
  ASSERT_GE(semid, 0);
  constexpr int kHoldCount = 1;
  constexpr int kTop = 32767;
  for (LockResult (*take)(Lock&) : {+[](Lock& l) { return l.lock(); },
                                    +[](Lock& l) { return l.lock_nowait(); },
                                    +[](Lock& l) { return l.lock(1); }}) {
    ASSERT_EQ(semctl(semid, kHoldCount, SETVAL, kTop - 1), 0);
    EXPECT_EQ(take(lock), LockTaken);
    EXPECT_EQ(semctl(semid, kHoldCount, GETVAL), kTop);
    EXPECT_EQ(lock.unlock(), Unlocked);
    EXPECT_EQ(take(lock), LockTaken);
    EXPECT_EQ(semctl(semid, kHoldCount, GETVAL), 0);
    EXPECT_EQ(lock.unlock(), Unlocked);
  }
}

TEST_F(LockTest, AReferrersCleanLeavesTheSetToItsOwner) {
  Lock owner(KeyLock);
  LockInfo info = InfoOf(owner);
  {
    Lock referrer(&info);
    unsigned long err = 0;
    EXPECT_EQ(referrer.Valid(err), 1);
    referrer.Clean();
    EXPECT_EQ(referrer.Valid(err), 0);
  }
  EXPECT_EQ(owner.lock(), LockTaken);
  EXPECT_EQ(owner.unlock(), Unlocked);
}

TEST_F(LockTest, AfterTheOwnerRemovedTheSetReferrersFailAndOpeningFails) {
  auto owner = std::make_unique<Lock>(KeyLock);
  LockInfo info = InfoOf(*owner);
  Lock referrer(&info);
  owner.reset();
  EXPECT_EQ(referrer.lock_nowait(), LockGone);
  EXPECT_EQ(referrer.lock(), LockFailed);
  Lock late(&info);
  unsigned long err = 0;
  EXPECT_EQ(late.Valid(err), 0);
  EXPECT_EQ(err, static_cast<unsigned long>(ENOENT));
}

// A key kept in shared memory may name another's set once its own has gone:
// a set that does not carry a Lock's mark is never opened, so never taken.
TEST_F(LockTest, AStoredKeyOpensOnlyALocksSet) {
  struct Case {
    const char* what;
    int (*plant)(int32_t key);
  };
  const Case cases[] = {
      {"another program's set", [](int32_t key) { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0600); }},
      {"a Notify's set of ours", [](int32_t key) {
         return PlantMarkedSet(key, 1, SetKind::kNotify, getpid(), StartTicks(getpid()));
       }},
  };
  const std::string path = Stem() + "-planted";
  WriteFile(path, "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockInfo info = {};
    info.key = {KeyLock, KeyOfPath(path), 1, {}};
    const int set = c.plant(info.key.key);
    ASSERT_GE(set, 0);
    Lock stored(&info);
    unsigned long err = 0;
    EXPECT_EQ(stored.Valid(err), 0);
    EXPECT_EQ(err, static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(semctl(set, 0, IPC_RMID), 0);
  }
  unlink(path.c_str());
}

TEST_F(LockTest, AnExistingSetUnderAFixedNameIsNeverTakenOver) {
  Lock first(KeyAlive);
  unsigned long err = 0;
  ASSERT_EQ(first.Valid(err), 1);
  ASSERT_EQ(first.lock_nowait(), LockTaken);
  std::string file = Stem() + ".sem.alive";
  {
    Lock second(KeyAlive);
    EXPECT_EQ(second.Valid(err), 0);
    EXPECT_EQ(err, static_cast<unsigned long>(EEXIST));
  }
  // The first owner's file and set are untouched.
  EXPECT_EQ(ReadFile(file), KeyText(getpid()));
  EXPECT_EQ(first.lock_nowait(), LockBusy);
  EXPECT_EQ(first.unlock(), Unlocked);
}

TEST_F(LockTest, ANumberedLockWhoseKeyIsTakenUsesAnotherKeyFile) {
  // Plant our own leftover key file at the next number with a set under
  // its key, as an earlier process with this pid could have left it.
  std::string next;
  {
    Lock probe(KeyLock);
    LockInfo info = InfoOf(probe);
    std::string file = info.key.KeyFile;
    int n = std::stoi(file.substr(file.rfind('.') + 1));
    next = file.substr(0, file.rfind('.') + 1) + std::to_string(n + 1);
  }
  WriteFile(next, "1\n");
  int planted = semget(KeyOfPath(next), 1, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(planted, 0);
  {
    Lock lock(KeyLock);
    unsigned long err = 0;
    ASSERT_EQ(lock.Valid(err), 1);
    EXPECT_NE(std::string(InfoOf(lock).key.KeyFile), next);
    EXPECT_EQ(lock.lock(), LockTaken);
    EXPECT_EQ(lock.unlock(), Unlocked);
  }
  // The planted set and file were left alone.
  EXPECT_EQ(semget(KeyOfPath(next), 0, 0), planted);
  EXPECT_EQ(ReadFile(next), "1\n");
  semctl(planted, 0, IPC_RMID);
  unlink(next.c_str());
}

// Another program's set under the single-instance lock's key (keys take 16
// bits of a key file's inode), free or held, or another agent's lock (made
// under another key file, whose key is the same): it is no lock of this key
// file, so it is neither opened nor taken, and the lock is made under a new
// key file, without failing; the set stays as it was, also after the lock's
// end.
TEST_F(LockTest, AnotherProgramsSetUnderTheSingleInstanceKeyIsNeverTaken) {
  struct Case {
    const char* what;
    bool agents;  // a lock of another agent, which runs
    int held;
  };
  const Case cases[] = {{"another program's, free", false, 0},
                        {"another program's, held", false, 1},
                        {"another agent's, free", true, 0},
                        {"another agent's, held", true, 1}};
  const std::string file = Stem() + ".sem.alive";
  struct stat other;
  ASSERT_EQ(stat(Folder().c_str(), &other), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, std::to_string(EndedPid()) + "\n");
    const int32_t key = KeyOfPath(file);
    const int foreign =
        c.agents ? PlantMarkedSet(key, ZEB_LOCK_SEMAPHORES, SetKind::kAlive, getpid(), StartTicks(getpid()), other.st_ino)
                 : semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(semctl(foreign, 0, SETVAL, c.held), 0);
    [&] {
      unsigned long err = 0;
      Lock referring(KeyAliveRef);
      EXPECT_EQ(referring.Valid(err), 0);
      Lock alive(KeyAlive);
      ASSERT_EQ(alive.Valid(err), 1) << err;
      EXPECT_NE(KeyOfPath(file), key);
      EXPECT_EQ(alive.lock_nowait(), LockTaken);
      Lock again(KeyAliveRef);
      ASSERT_EQ(again.Valid(err), 1);
      EXPECT_EQ(again.lock_nowait(), LockBusy);
      EXPECT_EQ(semctl(foreign, 0, GETVAL), c.held);
    }();
    EXPECT_FALSE(Exists(file));
    struct semid_ds ds;
    ASSERT_EQ(semctl(foreign, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.__key, key);
    EXPECT_EQ(semctl(foreign, 0, GETVAL), c.held);
    semctl(foreign, 0, IPC_RMID);
  }
}

// The single-instance lock of an agent that was killed: the next start
// finds the set, takes it and becomes its owner.
TEST_F(LockTest, ALeftoverSingleInstanceLockIsTakenOver) {
  pid_t killed = StartChild([] {
    Lock alive(KeyAlive);
    if (alive.lock_nowait() != LockTaken) return 1;
    kill(getpid(), SIGKILL);
    return 0;
  });
  ASSERT_EQ(JoinChild(killed), 128 + SIGKILL);
  std::string file = Stem() + ".sem.alive";
  ASSERT_TRUE(Exists(file));
  {
    Lock alive(KeyAliveRef);
    unsigned long err = 0;
    ASSERT_EQ(alive.Valid(err), 1);
    EXPECT_EQ(alive.lock_nowait(), LockTaken);
    alive.MakeCreator();
    EXPECT_EQ(ReadFile(file), KeyText(getpid()));
  }
  EXPECT_FALSE(Exists(file));
}

}  // namespace
