// Notifies between real processes: raise and wait, terminate requests, the
// armed opener whose death wakes the owner, signals during a wait, full
// semaphores and time limits.
#include <pthread.h>
#include <sys/sem.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/zeb_notify.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using NotifyTest = SysvTest<0x63>;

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

TEST_F(NotifyTest, OpeningAOneSemaphoreSetAsTwoFails) {
  Notify owner(KeyNotify, 0);
  EventInfo info = InfoOf(owner);
  info.OneOnOne = 1;
  Notify opened(&info);
  unsigned long err = 0;
  EXPECT_EQ(opened.Valid(err), 0);
  EXPECT_EQ(err, static_cast<unsigned long>(EINVAL));
}

}  // namespace
