// Stopping the whole pool: parked threads end at once, running ones when
// their routine returns; the last one frees the pool, and a later start
// builds a new one. A program of its own, since it ends the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/base/zeb_mutex.h"
#include "tests/foundation/pool_support.h"
#include "testkit/wait_until.h"

namespace {

TEST(ThreadPoolStop, StopAllThreadsEndsParkedAndRunningThreads) {
  ZebMutex mutex;
  EXPECT_EQ(SThreadImpl::AddMutex(&mutex), ZEB_THREAD_INACTIVE);  // no pool yet

  Gate parked, running;
  zebThreadHandle p;
  ASSERT_EQ(ZEB_START_THREAD(p, BlockingRoutine, &parked), ZEB_THREAD_OK);
  zebThreadHandle r;
  ASSERT_EQ(ZEB_START_THREAD(r, BlockingRoutine, &running), ZEB_THREAD_OK);
  parked.started.wait();
  running.started.wait();
  parked.release.post();
  SThreadImpl::WaitThread(p);
  ASSERT_EQ(Census::Live(), 2);

  EXPECT_EQ(SThreadImpl::StopAllThreads(), ZEB_THREAD_OK);
  Census::AwaitLive(1);  // the parked thread ends at once
  EXPECT_FALSE(running.returned);
  running.release.post();
  Census::AwaitLive(0);  // the running one when its routine returns
  EXPECT_TRUE(running.returned);

  // The pool is gone: no handle names a thread, no caller is a pool thread.
  EXPECT_EQ(SThreadImpl::QueryHandle(r), ZEB_THREAD_INVALID);
  EXPECT_EQ(SThreadImpl::AddMutex(&mutex), ZEB_THREAD_INACTIVE);

  std::atomic<int> count{0};
  zebThreadHandle again;
  ASSERT_EQ(ZEB_START_THREAD(again, CountingRoutine, &count), ZEB_THREAD_OK);
  SThreadImpl::WaitThread(again);
  EXPECT_EQ(count, 1);
}

// A routine handed to a parked thread just before StopAllThreads runs all
// the same, and a caller waiting for it returns once it has: the thread may
// see its stop before its routine, so the start is raced many times.
TEST(ThreadPoolStop, ARoutineHandedOverBeforeStopAllThreadsRuns) {
  TraceCapture trace;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> count{0};
    zebThreadHandle first;
    ASSERT_EQ(ZEB_START_THREAD(first, CountingRoutine, &count), ZEB_THREAD_OK);
    SThreadImpl::WaitThread(first);  // its thread is parked now

    Gate gate;
    std::atomic<bool> started{false};
    gate.onStart = &started;
    zebThreadHandle handed;
    ASSERT_EQ(ZEB_START_THREAD(handed, BlockingRoutine, &gate), ZEB_THREAD_OK);
    EXPECT_EQ(SThreadImpl::StopAllThreads(), ZEB_THREAD_OK);
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, std::chrono::seconds(30)))
        << "the routine handed over never ran";

    trace.Clear();
    int waited = 0;
    std::thread waiter([&] { waited = SThreadImpl::WaitThread(handed); });
    AwaitTrace(trace, ActiveRecord(handed));  // the waiter waits for the routine
    gate.release.post();
    waiter.join();
    EXPECT_EQ(waited, ZEB_THREAD_OK);
    EXPECT_TRUE(gate.returned);
    Census::AwaitLive(0);
  }
}

TEST(ThreadPoolStop, StopAllThreadsOfAnIdlePool) {
  EXPECT_EQ(SThreadImpl::StopAllThreads(), ZEB_THREAD_OK);
  Census::AwaitLive(0);
  EXPECT_EQ(SThreadImpl::StopAllThreads(), ZEB_THREAD_OK);  // no pool: nothing to do
}

}  // namespace
