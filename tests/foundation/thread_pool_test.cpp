// The thread pool: reuse of parked threads, handles of runs, waits, the
// caller's own handle, mutex lists, stopping parked threads and the snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/base/zeb_mutex.h"
#include "tests/foundation/pool_support.h"

namespace {

// Runs routines that block on a Gate. Start returns once the routine has begun, and Finish
// releases it and waits for its end. The gates live on the test's stack and the routine uses them
// until it returns, so a test must finish each run before its gate goes out of scope.
class ThreadPoolTest : public ::testing::Test {
 protected:
  // Each test starts with no pool threads left from the one before.
  void SetUp() override {
    // Ends parked threads only. A routine left running by an earlier test would keep the census
    // above 0 and the next line would wait for ever.
    SThreadImpl::StopFreeThreads();
    Census::AwaitLive(0);
  }

  zebThreadHandle Start(Gate& gate) {
    zebThreadHandle handle;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(ZEB_START_THREAD(handle, BlockingRoutine, &gate), ZEB_THREAD_OK);
    // The routine posts this after filling own and ownResult, so the test may read both as soon as
    // Start has returned.
    gate.started.wait();
    return handle;
  }

  zebThreadHandle Finish(Gate& gate, const zebThreadHandle& handle) {
    gate.release.post();
    int rc = SThreadImpl::WaitThread(handle);
    // The routine may be over before WaitThread looks at it, which gives INACTIVE instead of OK;
    // either way the run has ended.
    EXPECT_TRUE(rc == ZEB_THREAD_OK || rc == ZEB_THREAD_INACTIVE) << rc;
    return handle;
  }
};

TEST_F(ThreadPoolTest, SecondStartReusesTheParkedThread) {
  Gate g1, g2;
  zebThreadHandle first = Finish(g1, Start(g1));
  EXPECT_EQ(SThreadImpl::QueryHandle(first), ZEB_THREAD_INACTIVE);
  zebThreadHandle second = Start(g2);
  // Both handles name the same record and the same thread, yet the older one must be STALE: the
  // pool tells runs apart, not just threads.
  EXPECT_EQ(second.pThread, first.pThread);
  EXPECT_TRUE(pthread_equal(second.thread, first.thread));
  EXPECT_EQ(SThreadImpl::QueryHandle(first), ZEB_THREAD_STALE);
  EXPECT_EQ(SThreadImpl::QueryHandle(second), ZEB_THREAD_OK);
  Finish(g2, second);
  // One thread has served both runs; a second one would have raised the census to 2.
  EXPECT_EQ(Census::Live(), 1);
}

TEST_F(ThreadPoolTest, RunsInTheSameMillisecondAreToldApart) {
  // Each start follows the end of the previous run at once, often within one
  // millisecond and before the parked thread has begun to wait for its next
  // routine: no start may be lost and no old handle may look current.
  std::atomic<int> count{0};
  zebThreadHandle previous;
  const int runs = 500;
  for (int i = 0; i < runs; ++i) {
    zebThreadHandle handle;
    ASSERT_EQ(ZEB_START_THREAD(handle, CountingRoutine, &count), ZEB_THREAD_OK);
    if (i > 0) {
      EXPECT_TRUE(pthread_equal(handle.thread, previous.thread));
      EXPECT_EQ(SThreadImpl::QueryHandle(previous), ZEB_THREAD_STALE);
    }
    // Waiting before the next start leaves the thread free again, so a single thread can serve all
    // 500 runs, as the checks on thread and census demand.
    int rc = SThreadImpl::WaitThread(handle);
    ASSERT_TRUE(rc == ZEB_THREAD_OK || rc == ZEB_THREAD_INACTIVE) << rc;
    previous = handle;
  }
  EXPECT_EQ(count, runs);
  EXPECT_EQ(Census::Live(), 1);
}

TEST_F(ThreadPoolTest, WaitOnAFinishedRoutineReturnsAtOnce) {
  Gate gate;
  zebThreadHandle handle = Finish(gate, Start(gate));
  EXPECT_EQ(SThreadImpl::WaitThread(handle), ZEB_THREAD_INACTIVE);
}

TEST_F(ThreadPoolTest, WaitReturnsOnlyAfterTheRoutineHasReturned) {
  // Must exist before the waiters start, since the test learns from the trace that they are
  // waiting.
  TraceCapture trace("ZEB.pool");
  Gate gate;
  zebThreadHandle handle = Start(gate);
  // Several waiters on one handle: all of them return.
  std::vector<zebThreadHandle> copies(3, handle);
  std::vector<int> results(3, 0);
  // Elements of type int, not bool: the waiters write to neighbouring elements at the same time,
  // and vector<bool> packs those into shared bytes.
  std::vector<int> returnedFirst(3, 0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    waiters.emplace_back([&, i] {
      results[i] = SThreadImpl::WaitThread(copies[i]);
      returnedFirst[i] = gate.returned;
    });
  }
  // The record contains the address of the handle, so each waiter has its own copy and can be
  // recognised by it. Releasing the gate only after all three records makes OK the one right
  // result, as each waiter has found the routine still active.
  for (const zebThreadHandle& copy : copies) AwaitTrace(trace, ActiveRecord(copy));
  gate.release.post();
  for (std::thread& w : waiters) w.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i], ZEB_THREAD_OK);
    EXPECT_TRUE(returnedFirst[i]);
  }
}

TEST_F(ThreadPoolTest, ReturnHandleNamesTheCallersRun) {
  Gate gate;
  zebThreadHandle handle = Start(gate);
  EXPECT_EQ(gate.ownResult, ZEB_THREAD_OK);
  EXPECT_EQ(gate.own.pThread, handle.pThread);
  EXPECT_TRUE(pthread_equal(gate.own.thread, handle.thread));
  // The run and the start time must agree too, since later runs on the same thread share the other
  // two fields.
  EXPECT_EQ(gate.own.run, handle.run);
  EXPECT_EQ(gate.own.time.seconds, handle.time.seconds);
  EXPECT_EQ(gate.own.time.milliseconds, handle.time.milliseconds);
  EXPECT_EQ(SThreadImpl::QueryHandle(gate.own), ZEB_THREAD_OK);
  Finish(gate, handle);
}

TEST_F(ThreadPoolTest, ReturnHandleOutsideThePool) {
  Gate gate;
  Finish(gate, Start(gate));  // the pool exists
  zebThreadHandle handle;
  // Any non-null value will do: it shows that ReturnHandle clears the field when the caller is no
  // pool thread.
  handle.pThread = reinterpret_cast<ThreadInfo*>(&gate);
  EXPECT_EQ(SThreadImpl::ReturnHandle(handle), ZEB_THREAD_INACTIVE);
  EXPECT_EQ(handle.pThread, nullptr);
}

TEST_F(ThreadPoolTest, HandleOfAnEndedThreadIsInvalid) {
  Gate gate;
  zebThreadHandle handle = Finish(gate, Start(gate));
  EXPECT_EQ(SThreadImpl::StopFreeThreads(), ZEB_THREAD_OK);
  Census::AwaitLive(0);
  EXPECT_EQ(SThreadImpl::QueryHandle(handle), ZEB_THREAD_INVALID);
  EXPECT_EQ(SThreadImpl::WaitThread(handle), ZEB_THREAD_INVALID);
  // A default handle names no thread at all and is answered like one whose thread has ended.
  EXPECT_EQ(SThreadImpl::QueryHandle(zebThreadHandle{}), ZEB_THREAD_INVALID);
}

TEST_F(ThreadPoolTest, StopFreeThreadsLeavesRunningOnes) {
  Gate parked, running;
  zebThreadHandle first = Start(parked);
  // Started while the first routine still blocks, so the pool cannot reuse that thread and needs a
  // second one.
  zebThreadHandle handle = Start(running);
  Finish(parked, first);
  ASSERT_EQ(Census::Live(), 2);
  SThreadImpl::StopFreeThreads();
  Census::AwaitLive(1);
  EXPECT_EQ(SThreadImpl::QueryHandle(handle), ZEB_THREAD_OK);
  // Lets the routine return while its gate still exists.
  Finish(running, handle);
}

// Registers a mutex from inside a pool thread, then unregisters it or not.
struct MutexRun {
  ZebMutex mutex;
  bool removeAgain = false;
  int added = 0, removed = 0;
};

void* MutexRoutine(void* arg) {
  Census::Enter();
  auto* run = static_cast<MutexRun*>(arg);
  // The mutex goes on the list of the calling thread, so the call has to be made inside a routine;
  // from the test's own thread it would return INACTIVE.
  run->added = SThreadImpl::AddMutex(&run->mutex);
  if (run->removeAgain) run->removed = SThreadImpl::RemoveMutex(&run->mutex);
  return nullptr;
}

TEST_F(ThreadPoolTest, MutexListOfAPoolThread) {
  MutexRun kept, removed;
  removed.removeAgain = true;
  for (MutexRun* run : {&kept, &removed}) {
    zebThreadHandle handle;
    ASSERT_EQ(ZEB_START_THREAD(handle, MutexRoutine, run), ZEB_THREAD_OK);
    // After this wait the routine no longer writes to the run, so its results can be read.
    SThreadImpl::WaitThread(handle);
    EXPECT_EQ(run->added, ZEB_THREAD_OK);
  }
  EXPECT_EQ(removed.removed, ZEB_THREAD_OK);
  // The thread that ends takes the mutex still on its list off it, so the
  // mutex can be destroyed afterwards.
  SThreadImpl::StopFreeThreads();
  Census::AwaitLive(0);
  // By now no list holds the mutex, and removing it still counts as success.
  EXPECT_EQ(SThreadImpl::RemoveMutex(&kept.mutex), ZEB_THREAD_OK);
}

TEST_F(ThreadPoolTest, MutexListOutsideThePool) {
  Gate gate;
  Finish(gate, Start(gate));  // the pool exists
  ZebMutex mutex;
  EXPECT_EQ(SThreadImpl::AddMutex(&mutex), ZEB_THREAD_INACTIVE);
  // Unlike AddMutex, RemoveMutex accepts a caller outside the pool and a mutex that was never
  // added.
  EXPECT_EQ(SThreadImpl::RemoveMutex(&mutex), ZEB_THREAD_OK);
}

TEST_F(ThreadPoolTest, SnapshotShowsEachThread) {
  Gate parked, running;
  zebThreadHandle first = Start(parked);
  zebThreadHandle handle;
  // The start macro records the line it stands on, and the trace is compared with it. Nothing, not
  // even a comment, may come between this line and the start.
  int line = __LINE__ + 1;
  ASSERT_EQ(ZEB_START_THREAD(handle, BlockingRoutine, &running), ZEB_THREAD_OK);
  running.started.wait();
  // Leaves one thread free and one running, so that the snapshot has to show both states.
  Finish(parked, first);

  TraceCapture trace("ZEB.pool");
  SThreadImpl::Print();
  handle.Print();
  char text[128];
  // Has() compares the end of a record, so the state must be the last thing on the thread's line.
  snprintf(text, sizeof text, "!!! - %p free", static_cast<void*>(first.pThread));
  EXPECT_TRUE(trace.Has(text));
  // The file is expected without its folders, followed by the line of the start.
  snprintf(text, sizeof text, "!!! - %p started by thread_pool_test.cpp:%d",
           static_cast<void*>(handle.pThread), line);
  EXPECT_TRUE(trace.Has(text));
  snprintf(text, sizeof text, "!!! - pThread = %p", static_cast<void*>(handle.pThread));
  EXPECT_TRUE(trace.Has(text));
  Finish(running, handle);
}

}  // namespace
