// ZebMutex and ZebEvent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/base/zeb_event.h"
#include "foundation/base/zeb_mutex.h"
#include "tests/foundation/test_support.h"
#include "tests/support/thread_state.h"

namespace {

// Counts with many threads under the mutex; a mutex that excluded nothing
// would lose increments.
long CountUnder(ZebMutex& mutex) {
  long count = 0;
  std::vector<std::thread> threads;
  // Four threads of 20000 increments each make the 80000 that the tests expect.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        mutex.Lock();
        // Read and write are kept apart on purpose: without exclusion two threads could both read
        // 7 and both store 8, which loses one increment. The plain long has no protection but the
        // mutex.
        long seen = count;
        count = seen + 1;
        mutex.Unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return count;
}

TEST(ZebMutexTest, InitializedMutexExcludes) {
  ZebMutex mutex;
  mutex.Init("Counter");
  EXPECT_EQ(mutex.Valid(), 1);
  EXPECT_EQ(CountUnder(mutex), 80000);
}

TEST(ZebMutexTest, MutexExcludesEvenBeforeInit) {
  ZebMutex mutex;
  // A Valid() of 0 does not mean that Lock does nothing: the full count must still come out.
  EXPECT_EQ(mutex.Valid(), 0);
  EXPECT_EQ(CountUnder(mutex), 80000);
}

TEST(ZebMutexTest, WorksWithStandardLocks) {
  ZebMutex mutex;
  mutex.Init("Standard");
  { std::lock_guard<ZebMutex> hold(mutex); }
  // This lock can be taken only because the block above has ended and its lock_guard has released
  // the mutex.
  std::unique_lock<ZebMutex> hold(mutex);
  EXPECT_TRUE(hold.owns_lock());
}

TEST(ZebMutexTest, TracesNameTheMutex) {
  TraceCapture trace("ZEB.mutex");
  {
    // The inner block destroys the mutex while the capture still exists, so the destructor's
    // record is kept too.
    ZebMutex mutex;
    mutex.Init("Traced");
    mutex.Lock();
    mutex.Unlock();
  }
  std::vector<std::string> records = trace.Records();
  // One record each for Init, Lock, Unlock and the destructor, in that order; the assertion also
  // keeps the indexing below within the vector.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NE(records[0].find("Initialized mutex"), std::string::npos);
  EXPECT_NE(records[1].find("Locking mutex"), std::string::npos);
  EXPECT_NE(records[2].find("Unlocking mutex"), std::string::npos);
  EXPECT_NE(records[3].find("Destroying mutex"), std::string::npos);
  EXPECT_TRUE(trace.Has(" for Traced"));
}

TEST(ZebEventTest, PostBeforeWaitIsKept) {
  ZebEvent event;
  EXPECT_EQ(event.Valid(), 1);
  event.post();
  event.wait();  // returns at once
}

// The waiter can only return through a post made after `released` is set.
void ExpectWaitNeedsAnotherPost(ZebEvent& event) {
  std::atomic<bool> released{false};
  std::thread poster([&] {
    // The pause gives a leftover post time to let wait() return early, while released is still
    // false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must come before the post, or a waiter woken rightly could still read false.
    released = true;
    event.post();
  });
  event.wait();
  EXPECT_TRUE(released);
  poster.join();
}

TEST(ZebEventTest, PostsDoNotAddUp) {
  ZebEvent event;
  event.post();
  event.post();
  // Uses up the single pending post that the two calls left behind.
  event.wait();
  ExpectWaitNeedsAnotherPost(event);
}

TEST(ZebEventTest, ResetClearsAPendingPost) {
  ZebEvent event;
  event.post();
  event.reset();
  ExpectWaitNeedsAnotherPost(event);
}

TEST(ZebEventTest, OnePostReleasesOneOfTwoWaiters) {
  ZebEvent event;
  ZebEvent returned;
  std::atomic<int> count{0};
  std::atomic<pid_t> tids[2] = {0, 0};
  auto waiter = [&](int index) {
    // Stored before the wait so that the test can look up the thread's state; 0 means not stored
    // yet.
    tids[index] = ThisThread();
    event.wait();
    ++count;
    returned.post();
  };
  std::thread first(waiter, 0), second(waiter, 1);
  event.post();
  returned.wait();
  // The released waiter ends while the other stays asleep in its wait; a
  // second waiter released wrongly counts instead.
  auto oneEndedOneWaits = [&] {
    if (tids[0] == 0 || tids[1] == 0) return false;
    return (ThreadState(tids[0]) == 0 && Asleep(tids[1])) ||
           (ThreadState(tids[1]) == 0 && Asleep(tids[0]));
  };
  // A count other than 1 ends the polling at once, so a wrong release shows in the next check
  // without using up the ten seconds.
  EXPECT_TRUE(WaitUntil([&] { return count != 1 || oneEndedOneWaits(); }, std::chrono::seconds(10)));
  EXPECT_EQ(count, 1);
  // Without this second post the other waiter would sleep on and its join would hang.
  event.post();
  first.join();
  second.join();
  EXPECT_EQ(count, 2);
}

}  // namespace
