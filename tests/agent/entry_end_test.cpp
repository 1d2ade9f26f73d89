// The end of an entry in an agent process killed at its end: the records
// that the agent read at its end are handed over by its cache thread, or,
// when it is killed before they are, counted by the writer's takeover of the
// ended queue; never neither. The agent is a child process that reads with
// the real router end (EndEntry) and cache thread (ServeBatches); the test
// is the writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "agent/cache_handoff.h"
#include "agent/cache_item.h"
#include "agent/entry_queue.h"
#include "agent/entry_router.h"
#include "foundation/base/zeb_error.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/sysv/zeb_platform.h"
#include "tests/dataqueue/dq_queue_support.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

class EntryEndTest : public SysvTest {
 protected:
  // A writer's records read by an agent that ends its entry as a terminate
  // does, killed as it hands them over or not; what became of them.
  void EndAnEntry(bool killed);
};

constexpr uint32_t kQueueBytes = 4096;
constexpr uint32_t kRecords = 6;

// The agent's side, in a child: makes the entry's queue for the writer
// (this process, whose Notify writerInfo names), sends the queue's names on
// toWriter, waits for a byte on fromWriter (the records are written), then
// ends the entry as a terminate does. Each record dispatched is written on
// toWriter as 'd'; with blockDispatch the cache thread then waits to be
// killed. Exits with the number of records dispatched.
int AgentSide(const EventInfo& writerInfo, ProcInfo writer, int toWriter, int fromWriter,
              bool blockDispatch) {
  EntryQueue queue("EntryEndTest");
  if (queue.Create(kQueueBytes) != 0 || queue.OpenWriter(&writerInfo) != 0 ||
      queue.MakeQueue("QUOTES", &writer, QueueIfNecessary, 15) != 0)
    return 100;
  QueueInfos infos{};
  queue.Publish(&infos.reader, &infos.lock, &infos.shm);
  infos.writer = writerInfo;
  char go = 0;
  if (write(toWriter, &infos, sizeof infos) != sizeof infos || read(fromWriter, &go, 1) != 1)
    return 101;
  CacheHandOff handoff;
  std::atomic<int> dispatched{0};
  std::thread cache([&] {
    ServeBatches(handoff, queue, [&](CacheItem*) {
      ++dispatched;
      const char mark = 'd';
      if (write(toWriter, &mark, 1) != 1) _exit(102);
      while (blockDispatch) pause();
    });
  });
  EndEntry(queue, handoff, ZEBRC_FAILED_TERMINATED, nullptr);
  cache.join();
  return dispatched.load();
}

// An agent killed as its cache thread hands over the last records of an
// entry, after the router's last read: the writer's takeover counts them
// (the queue stays open, its tally with it, until they are handed over).
// An agent that is not killed hands them over and the takeover counts none.
TEST_F(EntryEndTest, RecordsReadAtAnEntrysEndAreHandedOverOrCountedByTheTakeover) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed as it hands over" : "not killed");
    EndAnEntry(killed);
    // What the killed agent left.
    Gleen();
  }
}

void EntryEndTest::EndAnEntry(bool killed) {
  Notify writerNotify(KeyNotify, 1);
  EventInfo writerInfo{};
  writerNotify.make_ref(&writerInfo);
  ProcInfo self;
  int toWriter[2];
  int toAgent[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(toAgent), 0);
  const pid_t agent = StartChild(
      [&] { return AgentSide(writerInfo, self, toWriter[1], toAgent[0], killed); });
  ASSERT_GT(agent, 0);
  close(toWriter[1]);
  close(toAgent[0]);
  QueueInfos infos{};
  ASSERT_EQ(read(toWriter[0], &infos, sizeof infos), static_cast<ssize_t>(sizeof infos));
  WriterEnd writer(infos);
  for (uint32_t i = 0; i < kRecords; ++i) {
    const std::string text = "record " + std::to_string(i);
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), text.size()), 0u);
  }
  ASSERT_EQ(write(toAgent[1], "g", 1), 1);

  uint32_t delivered = 0;
  if (killed) {
    char mark = 0;
    ASSERT_EQ(read(toWriter[0], &mark, 1), 1);
    // The agent's router may close the queue meanwhile only once the
    // record is handed over: it waits, and the close never comes.
    auto* header = static_cast<DataQueueInfo*>(writer.shm.address(DQ_INFO_OFFSET));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!(std::atomic_ref<uint32_t>(header->flags).load() & Closed) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(agent, SIGKILL);
    EXPECT_EQ(JoinChild(agent), 128 + SIGKILL);
  } else {
    const int exited = JoinChild(agent);
    ASSERT_TRUE(exited >= 0 && exited <= static_cast<int>(kRecords)) << exited;
    delivered = static_cast<uint32_t>(exited);
  }
  close(toWriter[0]);
  close(toAgent[1]);

  ReaderEnd next(kQueueBytes, QueueIfNecessary);
  WriterEnd renewed(next.Infos());
  const uint32_t counted = renewed.queue.AdoptUnread(nullptr, writer.queue);
  const uint32_t takenOver = renewed.queue.CachedRecords();
  EXPECT_EQ(delivered + counted + takenOver, kRecords)
      << "delivered " << delivered << ", counted " << counted << ", taken over " << takenOver;
  EXPECT_EQ(delivered, killed ? 0u : kRecords);
}

}  // namespace
