// Records of real platform processes through the routers and cache threads
// to the consumers of their record types.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache_item.h"
#include "agent/process_consumers.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/sysv/zeb_shm.h"
#include "tests/agent/agent_test_support.h"

namespace {

using DispatchTest = AgentTest;

// What one consumer should have received.
struct Expected {
  const char* consumer;
  uint32_t type;
  uint32_t length;
};

// A word of a queue's header, read or written in one atomic operation as
// the agent's reader and the writer do while the test changes it.
uint32_t LoadWord(uint32_t& word) { return std::atomic_ref<uint32_t>(word).load(); }
void StoreWord(uint32_t& word, uint32_t value) { std::atomic_ref<uint32_t>(word).store(value); }

// Sends each line and expects the entry point's result 1.
void Report(PlatformProcess& platform, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    EXPECT_EQ(platform.Call(line), line.substr(0, line.find(' ')) + " 1") << line;
}

// What the consumers received for process pid, in order.
std::vector<ConsumedRecord> ReceivedFor(pid_t pid) {
  std::vector<ConsumedRecord> received;
  for (const ConsumedRecord& r : ConsumerLog::Records())
    if (r.pid == pid) received.push_back(r);
  return received;
}

void ExpectReceived(const std::vector<ConsumedRecord>& records,
                    const std::vector<Expected>& expected) {
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].consumer, expected[i].consumer);
    EXPECT_EQ(records[i].type, expected[i].type);
    EXPECT_EQ(records[i].length, expected[i].length);
  }
}

TEST_F(DispatchTest, RecordsOfEveryTypeReachTheirConsumerShortOnesAreDropped) {
  StartWaits();
  TraceRecords trace("ZEB.agent.dispatch");
  PlatformProcess& server = StartPlatform("business", "QUOTES");
  ASSERT_EQ(server.Call("initialize"), "initialize 1");
  PlatformProcess& client = StartPlatform("client", "ORDERS");
  ASSERT_EQ(client.Call("initialize"), "initialize 1");
  Report(server, {"perf 1", "perf 0", "perf 2", "ete 1", "inflight 5 catcher http://h:1",
                  "inflight 5 catcher http://h:1 routes 2", "alert 2 10 abc", "alert 1 0"});
  Report(client, {"ete 0", "ete 1", "ete 3"});
  // Once both entries have ended every record has been dispatched.
  Report(server, {"terminate"});
  Report(client, {"terminate"});
  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));

  std::vector<ConsumedRecord> fromServer = ReceivedFor(server.Pid());
  ExpectReceived(fromServer, {{"UpdatePerfData", DataPerf, 728},
                              {"UpdatePerfData", DataPerf, 1288},
                              {"UpdateInflightData", DataInFlight, 1532},
                              {"UpdateWorkflowData", DataWFlow, 4232},
                              {"UpdateErrData", DataError, 50},
                              {"UpdateErrData", DataError, 37}});
  ExpectReceived(ReceivedFor(client.Pid()),
                 {{"UpdateEteData", DataETE, 1192}, {"UpdateEteData", DataETE, 3232}});
  EXPECT_EQ(ConsumerLog::Records().size(), 8u);
  ASSERT_EQ(fromServer.size(), 6u);
  EXPECT_EQ(fromServer[0].data, PerfRecord(1));
  // The alert's data bytes and its text follow the 36-byte header.
  std::vector<unsigned char> tail = PatternRecord(10);
  tail.insert(tail.end(), {'a', 'b', 'c', '\0'});
  EXPECT_EQ(std::vector<unsigned char>(fromServer[4].data.begin() + 36, fromServer[4].data.end()),
            tail);
  EXPECT_TRUE(trace.Has("Too little data for data type 3"));
  EXPECT_TRUE(trace.Has("Not a client, ete data ignored"));
  EXPECT_TRUE(trace.Has("Too little data for data type 1"));
  // The operator log counts each short record with its process.
  EXPECT_EQ(LogLinesWith("Detail(ZEBRC_FAILED_DQ_READ QUOTES process " +
                         std::to_string(server.Pid()) + ": 1 performance records dropped: ")
                .size(),
            1u);
  EXPECT_EQ(LogLinesWith("Detail(ZEBRC_FAILED_DQ_READ ORDERS process " +
                         std::to_string(client.Pid()) + ": 1 end-to-end records dropped: ")
                .size(),
            1u);
}

TEST_F(DispatchTest, ClientRecordsGoToTheNewestConnectedProcessOfTheName) {
  StartWaits();
  PlatformProcess& older = StartPlatform("client", "ORDERS");
  ASSERT_EQ(older.Call("initialize"), "initialize 1");
  ASSERT_TRUE(Eventually([&] { return Connected("ORDERS") == 1; }));
  PlatformProcess& newer = StartPlatform("client", "ORDERS");
  ASSERT_EQ(newer.Call("initialize"), "initialize 1");
  ASSERT_TRUE(Eventually([&] { return Connected("ORDERS") == 2; }));

  Report(older, {"perf 1"});
  Report(newer, {"perf 2"});
  ASSERT_TRUE(ConsumerLog::WaitForCount(2, kPatience));
  std::vector<ConsumedRecord> records = ConsumerLog::Records();
  for (const ConsumedRecord& r : records) EXPECT_EQ(r.pid, newer.Pid()) << r.length;

  Report(newer, {"terminate"});
  ASSERT_TRUE(Eventually([&] { return Connected("ORDERS") == 1; }));
  Report(older, {"perf 3"});
  ASSERT_TRUE(ConsumerLog::WaitForCount(3, kPatience));
  EXPECT_EQ(ConsumerLog::Records()[2].pid, older.Pid());
  EXPECT_EQ(ConsumerLog::Records()[2].length, 168u + 3 * 560u);
  Report(older, {"terminate"});
}

// A burst many times the queue while the agent is slow: the process keeps
// what it can in its local cache and loses the rest, each lost record
// reported; it stays connected, and every record is either received or
// reported lost, the later ones received.
TEST_F(DispatchTest, ABurstWhileTheAgentIsSlowLosesOnlyWhatIsReported) {
  StartWaits();
  env_["FEP_TRACE"] = "ZEBS";
  PlatformProcess& platform = StartPlatform("business", "BURST");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  ConsumerLog::Hold();
  Report(platform, {"perf 1"});
  ASSERT_TRUE(ConsumerLog::WaitForHeldConsumer(kPatience));
  constexpr int kBurst = 2000;  // 1.4 MiB of records, a 5 KiB queue
  for (int i = 0; i < kBurst; ++i) platform.Send("perf 1");
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(platform.Reply(), "perf 1");
  ConsumerLog::Release();
  // Once the agent has emptied the ring, a later record finds room behind
  // the cached ones; at its end the process writes its cache out.
  const int32_t index = EntryOf(platform.Pid());
  ASSERT_GE(index, 0);
  ASSERT_TRUE(Eventually([&] {
    bool empty = false;
    WithArea([&](InitAnchor& a) {
      if (!a.get_entry(index, 0)) return;
      Shm queue(&a.entry()->dq_shm_info);
      auto* header = static_cast<DataQueueInfo*>(queue.address(0));
      empty = LoadWord(header->room) == LoadWord(header->size) - DQ_DATA_OFFSET;
    });
    return empty;
  }));
  Report(platform, {"perf 2", "terminate"});
  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));

  const std::string trace = platform.ErrorText();
  size_t lost = 0;
  for (size_t at = trace.find("Data lost, data queue full"); at != std::string::npos;
       at = trace.find("Data lost, data queue full", at + 1))
    ++lost;
  EXPECT_GT(lost, 0u);
  std::vector<ConsumedRecord> received = ReceivedFor(platform.Pid());
  EXPECT_EQ(received.size() + lost, 1u + kBurst + 1u);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().length, 168u + 2 * 560u);
  EXPECT_TRUE(platform.Errors().empty());  // not blocking: reports go to its trace only
  // The process told the agent how many it lost: the agent's log says so.
  const std::vector<std::string> lines = LogLinesWith(
      "Detail(ZEBRC_FAILED_DQ_NOROOM BURST process " + std::to_string(platform.Pid()) + ": " +
      std::to_string(lost) + " records lost: ");
  EXPECT_EQ(lines.size(), 1u);
}

// Events of a performance record that is longer than half the ring of a
// QUOTES process (transfersz 20: 20 KiB less the queue's header).
constexpr uint32_t kLargerThanHalfTheRing = 18;
static_assert(168 + 560 * kLargerThanHalfTheRing > (20 * 1024 - 156) / 2);

TEST_F(DispatchTest, TerminateWithABatchPendingDeliversEverything) {
  StartWaits();
  PlatformProcess& platform = StartPlatform("business", "QUOTES");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  const int32_t index = EntryOf(platform.Pid());
  TraceRecords trace("ZEB.agent");

  ConsumerLog::Hold();
  // A batch too large for the reader to dispatch itself goes to the cache
  // thread, which holds it in dispatch.
  constexpr uint32_t kFirst = kLargerThanHalfTheRing;
  Report(platform, {"perf " + std::to_string(kFirst)});
  ASSERT_TRUE(ConsumerLog::WaitForHeldConsumer(kPatience));
  // Records until the router finds a second batch still waiting for the cache
  // thread (records that arrive together go in one batch).
  uint32_t sent = 0;
  while (!trace.Has("CacheThread Active") && sent < 50) {
    Report(platform, {"perf " + std::to_string(++sent)});
    for (int i = 0; i < 20 && !trace.Has("CacheThread Active"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(trace.Has("CacheThread Active"));
  Report(platform, {"perf " + std::to_string(++sent), "terminate"});
  EXPECT_GE(EntryOf(platform.Pid()), 0);  // its router waits for the cache thread
  ConsumerLog::Release();

  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));
  std::vector<ConsumedRecord> records = ConsumerLog::Records();
  ASSERT_EQ(records.size(), 1 + sent);
  EXPECT_EQ(records[0].length, 168 + 560 * kFirst);
  for (uint32_t n = 1; n <= sent; ++n) EXPECT_EQ(records[n].length, 168 + 560 * n);
  EXPECT_TRUE(Eventually(
      [&] { return trace.Has("Router thread " + std::to_string(index) + " terminating"); }));
}

// Records that the router keeps while a batch waits for the busy cache
// thread follow as soon as the cache thread takes that batch, in order, with
// no later record to wake the router.
TEST_F(DispatchTest, RecordsKeptWhileABatchWaitsFollowWithoutAnotherRecord) {
  StartWaits();
  PlatformProcess& platform = StartPlatform("business", "QUOTES");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  TraceRecords trace("ZEB.agent");
  ConsumerLog::Hold();
  // Too large for the reader to dispatch itself.
  Report(platform, {"perf " + std::to_string(kLargerThanHalfTheRing)});
  ASSERT_TRUE(ConsumerLog::WaitForHeldConsumer(kPatience));
  uint32_t sent = 0;
  while (!trace.Has("CacheThread Active") && sent < 50) {
    Report(platform, {"perf " + std::to_string(1 + sent++ % 3)});
    WaitUntil([&] { return trace.Has("CacheThread Active"); }, std::chrono::seconds(1));
  }
  ASSERT_TRUE(trace.Has("CacheThread Active"));
  ConsumerLog::Release();
  ASSERT_TRUE(ConsumerLog::WaitForCount(1 + sent, kPatience));
  std::vector<ConsumedRecord> records = ConsumerLog::Records();
  ASSERT_EQ(records.size(), 1 + sent);
  for (uint32_t n = 0; n < sent; ++n) EXPECT_EQ(records[1 + n].length, 168 + 560 * (1 + n % 3)) << n;
  Report(platform, {"terminate"});
  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));
}

TEST_F(DispatchTest, RecordKeptByAConsumerOutlivesTheDispatch) {
  StartWaits();
  ConsumerLog::KeepRecords(1);
  PlatformProcess& platform = StartPlatform("business", "QUOTES");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  Report(platform, {"perf 2", "terminate"});
  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));  // dispatch long over
  std::vector<CacheItem*> kept = ConsumerLog::KeptRecords();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->Users(), 1u);
  std::vector<unsigned char> data(kept[0]->data, kept[0]->data + kept[0]->length);
  EXPECT_EQ(data, PerfRecord(2));
  ConsumerLog::Clear();  // the last reference frees it
}

// Record types without a consumer (the tracking's, until it is built) are
// counted and dropped; the rest still reach theirs.
TEST_F(DispatchTest, RecordsOfATypeWithoutConsumerAreCountedAndDropped) {
  StartWaits();
  SetRecordConsumer(DataInFlight, nullptr);
  const uint64_t droppedBefore = DroppedRecords(DataInFlight);
  PlatformProcess& platform = StartPlatform("business", "QUOTES");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  Report(platform, {"inflight 5 catcher http://h:1", "perf 1", "inflight 5 catcher http://h:1",
                    "terminate"});
  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));
  EXPECT_EQ(DroppedRecords(DataInFlight) - droppedBefore, 2u);
  ExpectReceived(ConsumerLog::Records(), {{"UpdatePerfData", DataPerf, 728}});
  // The first drop is logged at once; the second, within its minute, waits.
  EXPECT_EQ(LogLinesWith("Detail(ZEBRC_FAILED_LOGIC QUOTES process " +
                         std::to_string(platform.Pid()) + ": 1 records dropped: ")
                .size(),
            1u);
}

// What the operator log counts for the QUOTES process pid under code whose
// text goes on with what, summed over its lines.
uint64_t LoggedLosses(DispatchTest* test, const std::string& code, pid_t pid,
                      const std::string& what) {
  const std::string source = code + " QUOTES process " + std::to_string(pid) + ": ";
  uint64_t sum = 0;
  for (const std::string& line : test->LogLinesWith(source)) {
    const size_t at = line.find(source) + source.size();
    char* end = nullptr;
    const uint64_t count = strtoull(line.c_str() + at, &end, 10);
    if (std::string(end).rfind(" " + what, 0) == 0) sum += count;
  }
  return sum;
}

// Bytes of a one-event performance record in the ring, frame included.
constexpr uint32_t kPerfFrameBytes = 8 + 168 + 560;

// A damaged header or frame of a process's data queue no longer cuts the
// process off: the reader, raised by a writer that refuses to write or by
// records it cannot read, resets the queue, and every record is received or
// counted in the operator log once (by the process, those it could not
// write; by the agent, the bytes of the records that a reset dropped from
// the ring). With held, records wait in the ring, the reader busy with
// another, when the damage comes.
TEST_F(DispatchTest, ADamagedQueueIsResetAndEveryRecordIsAccountedFor) {
  struct Case {
    const char* what;
    bool held;
    void (*damage)(DataQueueInfo* header);
  };
  static constexpr uint32_t kMax = 20 * 1024 - DQ_DATA_OFFSET;  // QUOTES: transfersz 20
  const Case cases[] = {
      {"room past the ring", true, [](DataQueueInfo* h) { StoreWord(h->room, 0xFFFFFF00); }},
      {"write position past the ring", true,
       [](DataQueueInfo* h) { StoreWord(h->w_index, kMax + 8); }},
      {"size word", false, [](DataQueueInfo* h) { StoreWord(h->size, 7); }},
      {"no room in an empty ring", false, [](DataQueueInfo* h) { StoreWord(h->room, 0); }},
      {"read position past the ring", true,
       [](DataQueueInfo* h) { StoreWord(h->r_index, kMax + 8); }},
      {"frame length", true,
       [](DataQueueInfo* h) {
         const uint32_t length = kMax;
         memcpy(reinterpret_cast<char*>(h) + DQ_DATA_OFFSET + LoadWord(h->r_index), &length,
                sizeof length);
       }},
  };
  StartWaits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformProcess& platform = StartPlatform("business", "QUOTES");
    ASSERT_EQ(platform.Call("initialize"), "initialize 1");
    const int32_t index = EntryOf(platform.Pid());
    ASSERT_GE(index, 0);
    size_t written = 1;
    EXPECT_EQ(platform.Call("perf 1"), "perf 1");
    ASSERT_TRUE(Eventually([&] { return ConsumerLog::CountOf(platform.Pid()) == 1; }));
    ASSERT_TRUE(Eventually([&] { return (QueueFlags(index) & ReaderWaiting) != 0; }));
    PlatformProcess* other = nullptr;
    if (c.held) {
      other = &StartPlatform("business", "QUOTES");
      ASSERT_EQ(other->Call("initialize"), "initialize 1");
      ConsumerLog::Hold();
      EXPECT_EQ(other->Call("perf 1"), "perf 1");
      ASSERT_TRUE(ConsumerLog::WaitForHeldConsumer(kPatience));
      for (int i = 0; i < 3; ++i) EXPECT_EQ(platform.Call("perf 1"), "perf 1");
      written += 3;
    }
    WithQueueHeader(index, c.damage);
    ConsumerLog::Release();
    constexpr size_t kAfter = 60;
    for (size_t i = 0; i < kAfter; ++i) platform.Call("perf 1");
    written += kAfter;
    // Its end sends what it could not write and reads its ring a last time.
    EXPECT_EQ(platform.Call("terminate"), "terminate 1");
    if (other != nullptr) {
      EXPECT_EQ(other->Call("terminate"), "terminate 1");
    }
    ASSERT_TRUE(Eventually([&] { return Active().empty(); }));
    zebFlushLosses(true);
    const uint64_t received = ConsumerLog::CountOf(platform.Pid());
    const uint64_t refused = LoggedLosses(this, "ZEBRC_FAILED_DQ_WRITE", platform.Pid(),
                                          "records lost: a write into its data queue failed");
    const uint64_t dropped = LoggedLosses(this, "ZEBRC_FAILED_DQ_READ", platform.Pid(),
                                          "bytes of records dropped by resets");
    // Each record once: received, refused by the process, or in the ring
    // when a reset dropped it (none when it held none).
    EXPECT_EQ(dropped % kPerfFrameBytes, 0u) << dropped << " bytes dropped";
    EXPECT_EQ(received + refused + dropped / kPerfFrameBytes, written)
        << received << " received, " << refused << " refused, " << dropped << " bytes dropped";
    EXPECT_LE(received, written);
    EXPECT_GE(received, kAfter / 2);
  }
}

// The room of an idle queue set to 0 by another process of the agent's
// group, while the agent's reader sleeps until a writer raises it: the
// process's next records find no room and are kept in its local cache. The
// first one kept wakes the reader, which asks for the writer's position and
// repairs the room once the writer answered (with its next record or
// control check): the records go out while the process runs, with its next
// records and control checks, and none is lost.
TEST_F(DispatchTest, RecordsKeptForARoomZeroedOnAnIdleQueueGoOutWhileTheProcessRuns) {
  StartWaits();
  PlatformProcess& platform = StartPlatform("business", "BURST");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  const int32_t index = EntryOf(platform.Pid());
  ASSERT_GE(index, 0);
  EXPECT_EQ(platform.Call("perf 1"), "perf 1");
  ASSERT_TRUE(Eventually([&] { return ConsumerLog::CountOf(platform.Pid()) == 1; }));
  ASSERT_TRUE(Eventually([&] { return (QueueFlags(index) & ReaderWaiting) != 0; }));
  WithQueueHeader(index, [](DataQueueInfo* h) { StoreWord(h->room, 0); });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(platform.Call("perf 1"), "perf 1");
  // A process that writes nothing more sends what it kept with its checks.
  EXPECT_TRUE(Eventually([&] {
    EXPECT_EQ(platform.Call("checkterm"), "checkterm 1 terminate=0");
    return ConsumerLog::CountOf(platform.Pid()) == 4;
  })) << ConsumerLog::CountOf(platform.Pid()) << " of 4 records received";
  EXPECT_EQ(platform.Call("terminate"), "terminate 1");
  ASSERT_TRUE(Eventually([&] { return Active().empty(); }));
  EXPECT_EQ(ConsumerLog::CountOf(platform.Pid()), 4u);
}

// Records in a process's ring, then its room (to none, or to more than the
// ring) and its write position both damaged at once, so that the agent's reader can neither take them nor
// tell where they end, and asks the writer for its position; the process
// then ends without another record, by its end call or killed outright.
// Its end answers the request, and the records of a killed writer end
// where it marked the end of its last record in the ring: every record is
// received, none dropped or left uncounted.
TEST_F(DispatchTest, RecordsThatAnEndingWriterLeftBehindAnUnansweredRequestAreReceived) {
  static constexpr uint32_t kMax = 20 * 1024 - DQ_DATA_OFFSET;  // QUOTES: transfersz 20
  StartWaits();
  struct Case {
    uint32_t room;  // the damaged room word: none, or more than the ring
    bool killed;
  };
  for (const Case c : {Case{0xFFFFFF00, false}, Case{0xFFFFFF00, true}, Case{0, false},
                       Case{0, true}}) {
    const bool killed = c.killed;
    SCOPED_TRACE(std::string(killed ? "killed" : "its end call") + ", room " +
                 std::to_string(c.room));
    PlatformProcess& platform = StartPlatform("business", "QUOTES");
    ASSERT_EQ(platform.Call("initialize"), "initialize 1");
    const int32_t index = EntryOf(platform.Pid());
    ASSERT_GE(index, 0);
    constexpr size_t kBefore = 30;
    for (size_t i = 0; i < kBefore; ++i) EXPECT_EQ(platform.Call("perf 1"), "perf 1");
    ASSERT_TRUE(Eventually([&] { return ConsumerLog::CountOf(platform.Pid()) == kBefore; }));
    // The reader is busy with another process's record while three records
    // come and the header is damaged.
    PlatformProcess& other = StartPlatform("business", "QUOTES");
    ASSERT_EQ(other.Call("initialize"), "initialize 1");
    ConsumerLog::Hold();
    EXPECT_EQ(other.Call("perf 1"), "perf 1");
    ASSERT_TRUE(ConsumerLog::WaitForHeldConsumer(kPatience));
    constexpr size_t kLeft = 3;
    for (size_t i = 0; i < kLeft; ++i) EXPECT_EQ(platform.Call("perf 1"), "perf 1");
    WithQueueHeader(index, [&c](DataQueueInfo* h) {
      StoreWord(h->room, c.room);
      StoreWord(h->w_index, kMax + 8);
    });
    ConsumerLog::Release();
    ASSERT_TRUE(Eventually([&] { return (QueueFlags(index) & Resync) != 0; }));
    const pid_t pid = platform.Pid();
    if (killed) {
      platform.Kill();
      EXPECT_EQ(platform.Wait(), 128 + SIGKILL);
    } else {
      EXPECT_EQ(platform.Call("terminate"), "terminate 1");
    }
    EXPECT_EQ(other.Call("terminate"), "terminate 1");
    ASSERT_TRUE(Eventually([&] { return Active().empty(); }));
    zebFlushLosses(true);
    EXPECT_EQ(ConsumerLog::CountOf(pid), kBefore + kLeft);
    EXPECT_EQ(LoggedLosses(this, "ZEBRC_FAILED_DQ_READ", pid, "bytes of records dropped by resets"),
              0u);
    if (killed) {
      EXPECT_TRUE(GleenWhatItLeft(pid));
    }
  }
}

}  // namespace
