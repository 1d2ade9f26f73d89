// Notifies between real processes: raise and wait, terminate requests, the
// armed opener whose death wakes the owner, signals during a wait, full
// semaphores and time limits.
#include <pthread.h>
#include <sys/sem.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "tests/support/process_at_pid.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using NotifyTest = SysvTest;

EventInfo InfoOf(const Notify& notify) {
  EventInfo info;
  notify.make_ref(&info);
  return info;
}

int SemId(const EventInfo& info) { return semget(info.key.key, 0, 0); }

int Value(const EventInfo& info, int semaphore) {
  return semctl(SemId(info), semaphore, GETVAL);
}

// Blocks until a process or thread waits on semaphore 0 of the set.
void AwaitWaiter(const EventInfo& info) {
  while (semctl(SemId(info), 0, GETNCNT) < 1) std::this_thread::yield();
}

TEST_F(NotifyTest, EachRaiseWakesOneWait) {
  Notify notify(KeyNotify, 1);
  unsigned long err = 0;
  ASSERT_EQ(notify.Valid(err), 1);
  EXPECT_EQ(notify.raise(), Raised);
  EXPECT_EQ(notify.raise(), Raised);
  EXPECT_EQ(notify.wait(), Notified);
  EXPECT_EQ(notify.wait(), Notified);
  EXPECT_EQ(notify.raise(), Raised);
  EXPECT_EQ(notify.wait1(), Notified);
}

TEST_F(NotifyTest, ATerminateRequestIsTakenWithItsNotification) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  EXPECT_EQ(notify.raiseTerminate(), Raised);
  EXPECT_EQ(notify.wait(), Terminated);
  EXPECT_EQ(Value(info, 0), 0);
  EXPECT_EQ(Value(info, 1), 0);
}

// A wait returns Notified only while no terminate request is pending, so
// that its caller need not look for one afterwards.
TEST_F(NotifyTest, AWaitTakesNoNotificationWhileATerminateIsPending) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  // The raise's notification stays for the next wait.
  EXPECT_EQ(notify.raise(), Raised);
  EXPECT_EQ(notify.raiseTerminate(), Raised);
  EXPECT_EQ(notify.wait(), Terminated);
  EXPECT_EQ(Value(info, 0), 1);
  EXPECT_EQ(notify.wait(), Notified);
  EXPECT_EQ(notify.timed_wait(0), WaitError);
  // A terminate whose notification a wait for semaphore 0 alone took.
  EXPECT_EQ(notify.raiseTerminate(), Raised);
  EXPECT_EQ(notify.wait1(), Notified);
  EXPECT_EQ(notify.timed_wait(1), Terminated);
  EXPECT_EQ(Value(info, 1), 0);
}

TEST_F(NotifyTest, AOneSemaphoreSetHasNoTerminate) {
  Notify notify(KeyNotify, 0);
  EventInfo info = InfoOf(notify);
  EXPECT_EQ(info.OneOnOne, 0u);
  EXPECT_EQ(notify.raiseTerminate(), RaiseFailed);
  EXPECT_EQ(notify.raise(), Raised);
  EXPECT_EQ(notify.wait1(), Notified);
}

TEST_F(NotifyTest, TheDeathOfAnArmedOpenerWakesTheOwner) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  Channel armed;
  pid_t child = StartChild([&] {
    Notify opened(&info);
    unsigned long err = 0;
    if (!opened.Valid(err)) return 1;
    armed.Send();
    pause();
    return 0;
  });
  ASSERT_EQ(armed.Receive(), 'x');
  // Arming leaves the values as they were.
  EXPECT_EQ(Value(info, 0), 0);
  EXPECT_EQ(Value(info, 1), 0);
  kill(child, SIGKILL);
  JoinChild(child);
  EXPECT_EQ(notify.wait(), Terminated);
}

TEST_F(NotifyTest, AnOpenerThatEndsQuietlyAlsoWakesWait1) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  pid_t child = StartChild([&] {
    Notify opened(&info);
    unsigned long err = 0;
    return opened.Valid(err) ? 0 : 1;
  });
  ASSERT_EQ(JoinChild(child), 0);
  EXPECT_EQ(notify.wait1(), Notified);
}

TEST_F(NotifyTest, ARaiseFromAnotherProcessEndsAWait) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  Channel done;
  pid_t child = StartChild([&] {
    Notify opened(&info);
    AwaitWaiter(info);
    int raised = opened.raise();
    done.Receive();
    return raised == 1 ? 0 : 1;
  });
  EXPECT_EQ(notify.wait(), Notified);
  done.Send();
  EXPECT_EQ(JoinChild(child), 0);
  // The opener's end raised both semaphores once more.
  EXPECT_EQ(notify.wait(), Terminated);
}

std::atomic<int> signalsSeen{0};
void CountSignal(int) { ++signalsSeen; }

// Waits in a thread, interrupts the wait with a signal that does not
// restart system calls, then raises; the wait must see the raise.
template <class WaitCall>
int WaitThroughASignal(Notify& notify, const EventInfo& info, WaitCall waitCall) {
  struct sigaction action, old;
  memset(&action, 0, sizeof action);
  action.sa_handler = CountSignal;
  sigaction(SIGUSR1, &action, &old);
  signalsSeen = 0;
  int result = -1;
  std::thread waiter([&] { result = waitCall(notify); });
  AwaitWaiter(info);
  pthread_kill(waiter.native_handle(), SIGUSR1);
  while (signalsSeen == 0) std::this_thread::yield();
  AwaitWaiter(info);
  notify.raise();
  waiter.join();
  sigaction(SIGUSR1, &old, nullptr);
  return result;
}

TEST_F(NotifyTest, ASignalDoesNotEndAWait) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  EXPECT_EQ(WaitThroughASignal(notify, info, [](Notify& n) { return n.wait(); }), Notified);
  EXPECT_EQ(WaitThroughASignal(notify, info, [](Notify& n) { return n.wait1(); }), Notified);
  EXPECT_EQ(WaitThroughASignal(notify, info, [](Notify& n) { return n.timed_wait(600); }),
            Notified);
}

TEST_F(NotifyTest, ATimedWaitEndsWhenItsTimeHasPassed) {
  Notify notify(KeyNotify, 1);
  EXPECT_EQ(notify.timed_wait(0), WaitError);
  unsigned long err = 0;
  notify.Valid(err);
  EXPECT_EQ(err, static_cast<unsigned long>(EAGAIN));
  notify.raise();
  EXPECT_EQ(notify.timed_wait(0), Notified);
  notify.raiseTerminate();
  EXPECT_EQ(notify.timed_wait(0), Terminated);
}

TEST_F(NotifyTest, ARaiseOfAFullSemaphoreCountsAsRaised) {
  Notify notify(KeyNotify, 1);
  EventInfo info = InfoOf(notify);
  const int kMax = 32767;
  ASSERT_EQ(semctl(SemId(info), 0, SETVAL, kMax), 0);
  EXPECT_EQ(notify.raise(), Raised);
  EXPECT_EQ(notify.raiseTerminate(), Raised);
  EXPECT_EQ(Value(info, 0), kMax);
  EXPECT_EQ(Value(info, 1), 1);
  EXPECT_EQ(notify.wait(), Terminated);
}

TEST_F(NotifyTest, AReferrersCleanLeavesTheSetToItsOwner) {
  Notify owner(KeyNotify, 1);
  EventInfo info = InfoOf(owner);
  {
    Notify referrer(&info);
    referrer.Clean();
  }
  EXPECT_EQ(owner.raise(), Raised);
  EXPECT_EQ(owner.wait(), Notified);
  // This process armed the set: it holds the kernel's adjustment until it
  // ends, and its own end cannot wake itself.
}

TEST_F(NotifyTest, AfterTheOwnerRemovedTheSetRaisesFailAndOpeningFails) {
  auto owner = std::make_unique<Notify>(KeyNotify, 1);
  EventInfo info = InfoOf(*owner);
  Notify referrer(&info);
  owner.reset();
  EXPECT_EQ(referrer.raise(), RaiseFailed);
  EXPECT_EQ(referrer.wait(), WaitError);
  Notify late(&info);
  unsigned long err = 0;
  EXPECT_EQ(late.Valid(err), 0);
}

TEST_F(NotifyTest, AForwarderReachesTheArgsNotifyByItsFixedName) {
  Notify args(KeyArgs, 1);
  pid_t forwarder = StartChild([] {
    Notify opened(KeyArgsRef, 1);
    unsigned long err = 0;
    return opened.Valid(err) && opened.raise() == Raised ? 0 : 1;
  });
  EXPECT_EQ(JoinChild(forwarder), 0);
  EXPECT_EQ(args.wait1(), Notified);
}

// Another program's semaphore set under the args notify's key (keys take
// 16 bits of a key file's inode): the agent's start leaves it alone, held,
// waited on or idle, and makes its notify under a new key file; a
// forwarder does not take it for the agent's. made: the set and what ends
// its use (its waiter's or maker's exit value 0 says the set was never
// taken away).
TEST_F(NotifyTest, AnotherProgramsSetUnderTheArgsKeyIsLeftAlone) {
  struct Foreign {
    int id;
    pid_t user;           // the process that waits on it or made it
    void (*end)(int id);  // lets user end
    int waiters;          // processes that wait on it for zero
  };
  struct Case {
    const char* what;
    bool argsNotify;  // an agent's args notify (a forwarder may reach it)
    Foreign (*made)(int32_t key, Channel* release);
  };
  const Case cases[] = {
      {"a held lock with a waiter for zero", false,
       [](int32_t key, Channel*) {
         const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
         semctl(id, 0, SETVAL, 1);
         const pid_t waiter = StartChild([id] {
           struct sembuf zero = {0, 0, 0};
           return semop(id, &zero, 1) == 0 ? 0 : 1;
         });
         return Foreign{id, waiter, [](int set) { semctl(set, 0, SETVAL, 0); }, 1};
       }},
      {"an idle set of the args notify's size", false,
       [](int32_t key, Channel*) {
         return Foreign{semget(key, 3, IPC_CREAT | IPC_EXCL | 0600), 0, nullptr, 0};
       }},
      // An agent of another prefix whose key file's inode has the same low
      // bits, busy with a command.
      {"a running agent's args notify", true,
       [](int32_t key, Channel* release) {
         Channel made;
         const pid_t agent = StartChild([&made, release] {
           Notify args(KeyArgs, 1);
           made.Send();
           release->Receive();
           return 0;
         });
         made.Receive();
         return Foreign{semget(key, 0, 0), agent, nullptr, 0};
       }},
  };
  const std::string path = Stem() + ".sem.args";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, std::to_string(getpid()) + "\n");
    const int32_t key = KeyOfPath(path);
    Channel release;
    const Foreign foreign = c.made(key, &release);
    [&] {
      ASSERT_GE(foreign.id, 0);
      while (semctl(foreign.id, 0, GETZCNT) < foreign.waiters) std::this_thread::yield();
      unsigned long err = 0;
      if (!c.argsNotify) {
        Notify forwarder(KeyArgsRef, 1);
        EXPECT_EQ(forwarder.Valid(err), 0);
      }
      Notify args(KeyArgs, 1);
      ASSERT_EQ(args.Valid(err), 1) << err;
      EXPECT_NE(KeyOfPath(path), key);
      struct semid_ds ds;
      ASSERT_EQ(semctl(foreign.id, 0, IPC_STAT, &ds), 0);
      EXPECT_EQ(ds.sem_perm.__key, key);
      EXPECT_EQ(semctl(foreign.id, 0, GETZCNT), foreign.waiters);
      Notify forwarder(KeyArgsRef, 1);
      ASSERT_EQ(forwarder.Valid(err), 1);
      EXPECT_EQ(forwarder.raise(), Raised);
      EXPECT_EQ(args.wait1(), Notified);
    }();
    if (foreign.end != nullptr) foreign.end(foreign.id);
    release.Send();
    if (foreign.user > 0) {
      EXPECT_EQ(JoinChild(foreign.user), 0);
    }
    if (!c.argsNotify) {
      EXPECT_EQ(semctl(foreign.id, 0, IPC_RMID), 0);
    }
    EXPECT_FALSE(Exists(path));
  }
}

// A process that makes the args notify and ends without removing it, as a
// killed agent leaves it.
pid_t LeaveArgsNotify() {
  return StartChild([] {
    new Notify(KeyArgs, 1);
    return 0;
  });
}

// The args notify that an ended agent left is removed, also when its maker's
// pid now names another process, however soon that one started: one that
// became the last to change the set's mark, and one that took the maker's
// pid at once. The new notify takes its key.
TEST_F(NotifyTest, AnEndedAgentsArgsNotifyIsRemoved) {
  const std::string path = Stem() + ".sem.args";
  enum class After { kGone, kMarkTouched, kPidTaken };
  for (const After after : {After::kGone, After::kMarkTouched, After::kPidTaken}) {
    SCOPED_TRACE(static_cast<int>(after));
    const pid_t maker = LeaveArgsNotify();
    ASSERT_EQ(JoinChild(maker), 0);
    const int32_t key = KeyOfPath(path);
    const int left = semget(key, 0, 0);
    ASSERT_GE(left, 0);
    pid_t later = 0;
    Channel release;
    if (after == After::kMarkTouched) {
      Channel marked;
      later = StartChild([&] {
        struct sembuf touch[2] = {{2, 1, 0}, {2, -1, 0}};
        const int touched = semop(left, touch, 2);
        marked.Send();
        release.Receive();
        return touched;
      });
      marked.Receive();
    }
    ProcessAtPid impostor(after == After::kPidTaken ? maker : 0);
    [&] {
      if (after == After::kMarkTouched) {
        ASSERT_EQ(semctl(left, 2, GETPID), later);
      }
      if (after == After::kPidTaken) {
        ASSERT_EQ(impostor.Pid(), maker) << "no process could be started at pid " << maker;
        ASSERT_EQ(semctl(left, 2, GETPID), maker);
      }
      Notify args(KeyArgs, 1);
      unsigned long err = 0;
      ASSERT_EQ(args.Valid(err), 1) << err;
      EXPECT_EQ(KeyOfPath(path), key);
      EXPECT_NE(semget(key, 0, 0), left);
    }();
    release.Send();
    if (later > 0) {
      EXPECT_EQ(JoinChild(later), 0);
    }
  }
}

// The args notify that an ended agent left, while a process still waits on
// it: the agent's start leaves it, waiter and all, and makes its notify
// under a new key file.
TEST_F(NotifyTest, AnEndedAgentsArgsNotifyThatAProcessWaitsOnStays) {
  const std::string path = Stem() + ".sem.args";
  ASSERT_EQ(JoinChild(LeaveArgsNotify()), 0);
  const int32_t key = KeyOfPath(path);
  const int left = semget(key, 0, 0);
  ASSERT_GE(left, 0);
  const pid_t waiter = StartChild([left] {
    struct sembuf take = {0, -1, 0};
    return semop(left, &take, 1) == 0 ? 0 : 1;
  });
  while (semctl(left, 0, GETNCNT) < 1) std::this_thread::yield();
  [&] {
    Notify args(KeyArgs, 1);
    unsigned long err = 0;
    ASSERT_EQ(args.Valid(err), 1) << err;
    EXPECT_NE(KeyOfPath(path), key);
    EXPECT_EQ(semctl(left, 0, GETNCNT), 1);
  }();
  struct sembuf give = {0, 1, 0};
  EXPECT_EQ(semop(left, &give, 1), 0);
  EXPECT_EQ(JoinChild(waiter), 0);
  EXPECT_EQ(semctl(left, 0, IPC_RMID), 0);
}

// A key kept in shared memory may name another's set once its own has gone
// (its key file's inode went to a new file, whose key is the same): an
// exit that opens the agent's notify from the area as it ends, with the
// agent gone. A set that does not carry a Notify's mark is neither opened
// nor raised, and the opener's end leaves it as it was.
TEST_F(NotifyTest, AStoredKeyOpensOnlyANotifysSet) {
  struct Case {
    const char* what;
    uint32_t oneOnOne;
    int (*plant)(int32_t key);
  };
  const Case cases[] = {
      {"another program's set of one semaphore", 0,
       [](int32_t key) { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0600); }},
      {"another program's set of two", 1,
       [](int32_t key) { return semget(key, 2, IPC_CREAT | IPC_EXCL | 0600); }},
      {"a Lock's set of ours", 0,
       [](int32_t key) { return PlantMarkedSet(key, ZEB_LOCK_SEMAPHORES, SetKind::kLock, getpid(), StartTicks(getpid())); }},
  };
  const std::string path = Stem() + "-planted";
  WriteFile(path, "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventInfo info = {};
    info.key = {KeyNotify, KeyOfPath(path), 1, {}};
    info.OneOnOne = c.oneOnOne;
    const int set = c.plant(info.key.key);
    ASSERT_GE(set, 0);
    const pid_t opener = StartChild([&info] {
      Notify agent(&info);
      unsigned long err = 0;
      if (agent.Valid(err)) return agent.raise() == Raised ? 1 : 2;
      return err == ENOENT ? 0 : 3;
    });
    EXPECT_EQ(JoinChild(opener), 0);
    EXPECT_EQ(semctl(set, 0, GETVAL), 0);
    EXPECT_EQ(semctl(set, 0, IPC_RMID), 0);
  }
  unlink(path.c_str());
}

TEST_F(NotifyTest, OpeningAOneSemaphoreSetAsTwoFails) {
  Notify owner(KeyNotify, 0);
  EventInfo info = InfoOf(owner);
  info.OneOnOne = 1;
  Notify opened(&info);
  unsigned long err = 0;
  EXPECT_EQ(opened.Valid(err), 0);
  EXPECT_EQ(err, static_cast<unsigned long>(ENOENT));
}

}  // namespace
