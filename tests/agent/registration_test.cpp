// Registrations of real platform processes with the agent core: the
// acceptance window, table growth while processes wait, a process killed
// while served, and a queue failure that ends only its own entry.
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "agent/queue_reader.h"
#include "agent/uvo_anchor.h"
#include "elements/element_clock.h"
#include "foundation/dataqueue/zeb_dq_ring.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/base/zeb_time.h"
#include "tests/agent/agent_test_support.h"
#include "tests/support/one_cpu.h"

namespace {

using RegistrationTest = AgentTest;

// The entry that process pid has claimed but the agent not yet taken over.
int32_t WaitForClaim(RegistrationTest* test, pid_t pid) {
  int32_t index = -1;
  EXPECT_TRUE(Eventually([&] {
    index = test->EntryOf(pid);
    return index >= 0 && (test->Flags(index) & NewInlineService) != 0;
  }));
  return index;
}

// count processes of element, initialised, once the agent has connected
// them.
std::vector<PlatformProcess*> StartConnected(RegistrationTest* test, int count,
                                             const char* element = "QUOTES") {
  std::vector<PlatformProcess*> platforms;
  for (int i = 0; i < count; ++i) {
    platforms.push_back(&test->StartPlatform("business", element));
    EXPECT_EQ(platforms.back()->Call("initialize"), "initialize 1");
  }
  EXPECT_TRUE(Eventually(
      [&] { return test->Connected(element) == static_cast<uint32_t>(count); }));
  return platforms;
}

struct WindowCase {
  const char* what;
  int offset;  // seconds from now to the registration's stamp
  bool accepted;
};

// With max_wait 15 the agent accepts registrations less than 5 seconds old.
const WindowCase kWindowCases[] = {
    {"3 seconds old", -3, true},
    {"5 seconds old", -5, false},
    {"3 seconds ahead after a clock step", 3, true},
    {"an hour ahead", 3600, false},
};

TEST_F(RegistrationTest, AcceptedOrRefusedByTheWindow) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.what);
    PlatformProcess& platform = StartPlatform("business", "QUOTES");
    platform.Send("initialize");
    const int32_t index = WaitForClaim(this, platform.Pid());
    ASSERT_GE(index, 0);
    WithArea([&](InitAnchor& a) {
      ASSERT_TRUE(a.get_entry(index, 0));
      WYDTIMESTAMP now;
      GetTime(&now);
      a.entry()->registered = {now.seconds + c.offset, now.milliseconds};
    });
    EXPECT_EQ(anchor_->WaitForNewInlineService(), 0u);  // starts the entry's router

    if (c.accepted) {
      EXPECT_EQ(platform.Reply(), "initialize 1");
      EXPECT_TRUE(Eventually([&] { return Connected("QUOTES") == 1; }));
      EXPECT_EQ(platform.Call("perf 1"), "perf 1");
      EXPECT_TRUE(ConsumerLog::WaitForCount(1, kPatience));
      EXPECT_EQ(platform.Call("terminate"), "terminate 1");
      EXPECT_TRUE(Eventually([&] { return EntryOf(platform.Pid()) == -1; }));
      EXPECT_TRUE(Eventually([&] { return Connected("QUOTES") == 0; }));
    } else {
      EXPECT_TRUE(Eventually([&] {
        std::vector<int32_t> free = Free();
        return EntryOf(platform.Pid()) == -1 && !free.empty() && free.front() == index;
      }));
      EXPECT_EQ(Flags(index) & (NewInlineService | OldInlineService), 0u);
      EXPECT_EQ(LogLinesWith("RetCode(10027)").size(), 1u);
      // The refused process still waits for an answer: end it and clear
      // what it leaves behind.
      const pid_t pid = platform.Pid();
      platform.Kill();
      platform.Wait();
      EXPECT_TRUE(GleenWhatItLeft(pid));
      std::remove(QNUVO_log_file().c_str());
    }
    platforms_.clear();
    ConsumerLog::Clear();
  }
}

TEST_F(RegistrationTest, TableGrowsFrom10To20WhileProcessesWait) {
  StartWaits();
  for (int i = 0; i < 10; ++i) {
    PlatformProcess& platform = StartPlatform("business", "QUOTES");
    ASSERT_EQ(platform.Call("initialize"), "initialize 1") << i;
  }
  EXPECT_TRUE(Free().empty());
  // Two more at once: one has the table grown, the other waits meanwhile
  // and registers at the latest with its next record.
  PlatformProcess& eleventh = StartPlatform("business", "QUOTES");
  PlatformProcess& twelfth = StartPlatform("business", "QUOTES");
  eleventh.Send("initialize");
  twelfth.Send("initialize");
  EXPECT_EQ(eleventh.Reply(), "initialize 1");
  EXPECT_EQ(twelfth.Reply(), "initialize 1");
  EXPECT_TRUE(eleventh.Errors().empty()) << eleventh.Errors().front();
  EXPECT_TRUE(twelfth.Errors().empty()) << twelfth.Errors().front();
  EXPECT_EQ(eleventh.Call("perf 1"), "perf 1");
  EXPECT_EQ(twelfth.Call("perf 1"), "perf 1");
  EXPECT_TRUE(ConsumerLog::WaitForCount(2, kPatience));

  EXPECT_EQ(Active().size(), 12u);
  EXPECT_EQ(Free().size(), 8u);
  WithArea([](InitAnchor& a) {
    EXPECT_EQ(a.uvo()->max_bc, 20u);
    EXPECT_EQ(a.uvo()->entry_table_size, 20u * ZEB_APPLICATION_ENTRY_SIZE);
    EXPECT_EQ(a.uvo()->ApplicationsPending, 0u);
  });
  for (int32_t index : Active()) EXPECT_EQ(Flags(index), OldInlineService) << index;
  for (auto& platform : platforms_) EXPECT_EQ(platform->Call("terminate"), "terminate 1");
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
}

TEST_F(RegistrationTest, KilledProcessEndsItsEntry) {
  StartWaits();
  PlatformProcess& platform = StartPlatform("business", "QUOTES");
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  ASSERT_TRUE(Eventually([&] { return Connected("QUOTES") == 1; }));
  const int32_t index = EntryOf(platform.Pid());
  ASSERT_GE(index, 0);
  std::vector<std::string> queueFiles;
  WithArea([&](InitAnchor& a) {
    ASSERT_TRUE(a.get_entry(index, 0));
    queueFiles = {a.entry()->dq_lock.key.KeyFile, a.entry()->dq_shm_info.key.KeyFile,
                  a.entry()->dq_events[0].key.KeyFile};
  });
  for (const std::string& file : queueFiles) EXPECT_EQ(access(file.c_str(), F_OK), 0) << file;

  platform.Kill();
  platform.Wait();
  EXPECT_TRUE(Eventually([&] {
    std::vector<int32_t> free = Free();
    return Active().empty() && free.front() == index;
  }));
  EXPECT_TRUE(Eventually([&] { return Connected("QUOTES") == 0; }));
  // The entry's queue goes with it.
  for (const std::string& file : queueFiles)
    EXPECT_TRUE(Eventually([&] { return access(file.c_str(), F_OK) != 0; })) << file;
  Gleen();  // what the killed process itself left

  PlatformProcess& next = StartPlatform("business", "QUOTES");
  ASSERT_EQ(next.Call("initialize"), "initialize 1");
  EXPECT_EQ(next.Call("perf 1"), "perf 1");
  EXPECT_TRUE(ConsumerLog::WaitForCount(1, kPatience));
  EXPECT_EQ(next.Call("terminate"), "terminate 1");
}

// The agent's end right after a pass took a registration over, before the
// router's thread has run (on one CPU it runs no sooner than this thread
// waits): the end of the routers waits for that router too, which finds the
// end begun and ends its entry, rather than accepting the registration and
// reading its records while the agent removes the area and ends.
TEST_F(RegistrationTest, TheEndOfTheRoutersWaitsForARouterWhoseThreadHasNotRunYet) {
  PlatformProcess& platform = StartPlatform("business", "QUOTES");
  platform.Send("initialize");
  const int32_t index = WaitForClaim(this, platform.Pid());
  ASSERT_GE(index, 0);
  {
    OneCpu one(OneCpu::kEveryThread);
    EXPECT_EQ(anchor_->WaitForNewInlineService(), 0u);  // starts the entry's router
    TerminateRouters();
    EXPECT_EQ(EntryOf(platform.Pid()), -1) << "a router of the ended agent holds entry " << index;
  }
  // The process learns that its registration ended at its next call.
  EXPECT_EQ(platform.Reply(), "initialize 1");
  EXPECT_EQ(platform.Call("terminate"), "terminate 1");
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
}

// The entries share one reader Notify, whose terminate does not say whose
// it is: a process that ends its registration and lives on, and one that is
// killed, end their own entries only, while the others' records flow.
TEST_F(RegistrationTest, EachEndedRegistrationEndsOnlyItsOwnEntry) {
  StartWaits();
  const std::vector<PlatformProcess*> platforms = StartConnected(this, 3);
  ASSERT_EQ(Connected("QUOTES"), 3u);
  PlatformProcess& ended = *platforms[0];
  PlatformProcess& killed = *platforms[1];
  PlatformProcess& running = *platforms[2];
  std::vector<int32_t> indexes;
  for (PlatformProcess* platform : platforms) indexes.push_back(EntryOf(platform->Pid()));
  WithArea([&](InitAnchor& a) {
    ASSERT_TRUE(a.get_entry(indexes[0], 0));
    const int32_t key = a.entry()->dq_events[0].key.key;
    for (int32_t index : indexes) {
      ASSERT_TRUE(a.get_entry(index, 0));
      EXPECT_EQ(a.entry()->dq_events[0].key.key, key);
    }
  });

  EXPECT_EQ(ended.Call("terminate"), "terminate 1");
  EXPECT_TRUE(Eventually([&] { return EntryOf(ended.Pid()) == -1; }));
  const pid_t killedPid = killed.Pid();
  killed.Kill();
  killed.Wait();
  EXPECT_TRUE(Eventually([&] { return EntryOf(killedPid) == -1; }));
  EXPECT_TRUE(GleenWhatItLeft(killedPid));
  // The element learns of an end beside the entry's release (RemoveBE).
  EXPECT_TRUE(Eventually([&] { return Connected("QUOTES") == 1; }));
  ASSERT_GE(EntryOf(running.Pid()), 0);
  EXPECT_EQ(running.Call("perf 1"), "perf 1");
  ASSERT_TRUE(ConsumerLog::WaitForCount(1, kPatience));
  EXPECT_EQ(ConsumerLog::Records()[0].pid, running.Pid());

  // The process that lived on registers again and is read as before.
  ASSERT_EQ(ended.Call("initialize"), "initialize 1");
  EXPECT_EQ(ended.Call("perf 1"), "perf 1");
  ASSERT_TRUE(ConsumerLog::WaitForCount(2, kPatience));
  EXPECT_EQ(ConsumerLog::Records()[1].pid, ended.Pid());
  EXPECT_EQ(ended.Call("terminate"), "terminate 1");
  EXPECT_EQ(running.Call("terminate"), "terminate 1");
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
}

// However busy the reader, it reads every queue and finds every ended
// registration within its round look. Bound to one CPU with a slow
// consumer, it dispatches every batch itself and is the bottleneck while
// processes stream for seconds: a quiet process's records, one that came
// into its queue without a raise (put by another process of the group,
// which takes no raise request), and another's terminate, are each taken
// while the streams move on by no more than the consumer takes in two round
// looks' time. With many streams of large queues one pass over them
// dispatches many times that (each read takes a ring's worth), and the
// quiet and the ending process come last in it.
TEST_F(RegistrationTest, EveryQueueIsReadWhileOthersKeepTheReaderBusy) {
  struct Case {
    const char* what;
    const char* element;
    int streams;
    size_t recordsPerStream;
  };
  const Case cases[] = {
      {"3 streams", "QUOTES", 3, 10000},
      {"24 streams of 100 KiB queues", "WIDE", 24, 2000},
  };
  constexpr auto kWork = std::chrono::microseconds(20);
  // The records that the consumer takes in two round looks' time, at most.
  constexpr size_t kBound = 2 * QueueReader::kLookEvery / kWork;
  OneCpu pinned(OneCpu::kEveryThread);
  StartWaits();
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsumerLog::Work(std::chrono::microseconds(0));
    const std::vector<PlatformProcess*> platforms = StartConnected(this, c.streams + 2, c.element);
    ASSERT_EQ(Connected(c.element), static_cast<uint32_t>(c.streams + 2));
    for (int round = 0; round < 2; ++round) {
      for (PlatformProcess* platform : platforms) {
        EXPECT_EQ(platform->Call("perf 1"), "perf 1");
        ASSERT_TRUE(ConsumerLog::WaitForCount(++count, kPatience));
        EXPECT_EQ(ConsumerLog::Records().back().pid, platform->Pid());
      }
    }

    ConsumerLog::Work(kWork);
    const std::vector<PlatformProcess*> streams(platforms.begin(), platforms.begin() + c.streams);
    for (PlatformProcess* stream : streams)
      stream->Send("perfs " + std::to_string(c.recordsPerStream) + " 1");
    auto streamed = [&] {
      size_t n = 0;
      for (PlatformProcess* stream : streams) n += ConsumerLog::CountOf(stream->Pid());
      return n - 2 * streams.size();
    };
    // Every stream under way: the reader has read each since it began.
    ASSERT_TRUE(Eventually([&] {
      return std::all_of(streams.begin(), streams.end(), [](PlatformProcess* stream) {
        return ConsumerLog::CountOf(stream->Pid()) > 2;
      });
    }));
    ASSERT_TRUE(Eventually([&] { return streamed() >= 100; }));

    PlatformProcess& quiet = *platforms[c.streams];
    const int32_t quietIndex = EntryOf(quiet.Pid());
    ASSERT_GE(quietIndex, 0);
    auto putWithoutRaise = [](DataQueueInfo* header) {
      DqRing ring(header, reinterpret_cast<unsigned char*>(header) + DQ_DATA_OFFSET,
                  header->size - DQ_DATA_OFFSET);
      const std::vector<unsigned char> record = PerfRecord(1);
      ring.Put(ring.WriteIndex(), DataPerf, record.data(), static_cast<uint32_t>(record.size()),
               ring.Room());
    };
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i < 3 ? "a record of the quiet process" : "a record without its raise");
      const size_t before = ConsumerLog::CountOf(quiet.Pid());
      if (i < 3)
        EXPECT_EQ(quiet.Call("perf 1"), "perf 1");
      else
        WithQueueHeader(quietIndex, putWithoutRaise);
      const size_t at = streamed();
      ASSERT_TRUE(Eventually([&] { return ConsumerLog::CountOf(quiet.Pid()) > before; }));
      EXPECT_LE(streamed() - at, kBound);
      // The next look a little later in the streams.
      ASSERT_TRUE(Eventually([&] { return streamed() >= at + 1000; }));
    }
    PlatformProcess& ending = *platforms[c.streams + 1];
    const size_t at = streamed();
    EXPECT_EQ(ending.Call("terminate"), "terminate 1");
    EXPECT_TRUE(Eventually([&] { return EntryOf(ending.Pid()) == -1; }));
    EXPECT_LE(streamed() - at, kBound);
    // The streams were still going: the reader was busy all along.
    EXPECT_LT(streamed(), streams.size() * c.recordsPerStream);

    for (PlatformProcess* stream : streams) EXPECT_EQ(stream->Reply(), "perfs 1");
    count += streams.size() * c.recordsPerStream + 4;
    ASSERT_TRUE(ConsumerLog::WaitForCount(count, kPatience));
    EXPECT_EQ(ConsumerLog::Count(), count);
    for (int i = 0; i <= c.streams; ++i) EXPECT_EQ(platforms[i]->Call("terminate"), "terminate 1");
    EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
  }
}

// Every application entry publishes the agent's one reader Notify: when it
// fails, every entry ends (the agent goes on), and each process registers
// again at its next record with a new reader Notify, which receives it.
TEST_F(RegistrationTest, ReaderNotifyFailureEndsTheEntriesAndTheirProcessesRegisterAgain) {
  StartWaits();
  PlatformProcess& first = StartPlatform("business", "QUOTES");
  ASSERT_EQ(first.Call("initialize"), "initialize 1");
  PlatformProcess& second = StartPlatform("business", "QUOTES");
  ASSERT_EQ(second.Call("initialize"), "initialize 1");
  ASSERT_TRUE(Eventually([&] { return Connected("QUOTES") == 2; }));
  const int32_t firstIndex = EntryOf(first.Pid());
  const int32_t secondIndex = EntryOf(second.Pid());
  ASSERT_GE(firstIndex, 0);
  ASSERT_GE(secondIndex, 0);

  TraceRecords trace("ZEB.agent.router");
  WithArea([&](InitAnchor& a) {
    ASSERT_TRUE(a.get_entry(secondIndex, 0));
    const EventInfo other = a.entry()->dq_events[0];
    ASSERT_TRUE(a.get_entry(firstIndex, 0));
    const EventInfo shared = a.entry()->dq_events[0];
    EXPECT_EQ(other.key.key, shared.key.key);
    // The reader Notify disappears under the reader's wait.
    int set = semget(shared.key.key, 0, 0);
    ASSERT_GE(set, 0);
    ASSERT_EQ(semctl(set, 0, IPC_RMID), 0);
  });
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
  for (int32_t index : {firstIndex, secondIndex})
    EXPECT_TRUE(Eventually([&] {
      return trace.Has("Router thread " + std::to_string(index) + ", failed with reason 16");
    })) << index;
  EXPECT_TRUE(Eventually([&] { return Connected("QUOTES") == 0; }));

  // Each process finds out at its next record, is told, and registers again
  // with the same agent, which receives the record.
  int count = 0;
  for (PlatformProcess* platform : {&first, &second}) {
    EXPECT_EQ(platform->Call("perf 2"), "perf 1");
    ASSERT_EQ(platform->Errors().size(), 1u);
    EXPECT_NE(platform->Errors()[0].find("retcode=10003"), std::string::npos)
        << platform->Errors()[0];
    EXPECT_GE(EntryOf(platform->Pid()), 0);
    ASSERT_TRUE(ConsumerLog::WaitForCount(++count, kPatience));
    EXPECT_EQ(ConsumerLog::Records().back().pid, platform->Pid());
    EXPECT_EQ(ConsumerLog::Records().back().length, 168u + 2 * 560u);
  }
  EXPECT_EQ(first.Call("terminate"), "terminate 1");
  EXPECT_EQ(second.Call("terminate"), "terminate 1");
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
}

// The reader Notify fails while a process's records wait in its ring for
// the reader, which is busy with another's record: each entry's end reads
// its ring to the end first, so every record whose write succeeded arrives.
TEST_F(RegistrationTest, ReaderNotifyFailureLosesNoRecordThatARingHolds) {
  StartWaits();
  PlatformProcess& busy = StartPlatform("business", "QUOTES");
  ASSERT_EQ(busy.Call("initialize"), "initialize 1");
  PlatformProcess& waiting = StartPlatform("business", "QUOTES");
  ASSERT_EQ(waiting.Call("initialize"), "initialize 1");
  ASSERT_TRUE(Eventually([&] { return Connected("QUOTES") == 2; }));
  const int32_t index = EntryOf(waiting.Pid());
  ASSERT_GE(index, 0);
  EXPECT_EQ(waiting.Call("perf 1"), "perf 1");
  ASSERT_TRUE(ConsumerLog::WaitForCount(1, kPatience));
  // The reader sleeps, asking the waiting process to raise it.
  ASSERT_TRUE(Eventually([&] { return (QueueFlags(index) & ReaderWaiting) != 0; }));

  ConsumerLog::Hold();
  EXPECT_EQ(busy.Call("perf 1"), "perf 1");
  ASSERT_TRUE(ConsumerLog::WaitForHeldConsumer(kPatience));
  constexpr size_t kWaiting = 5;
  for (size_t i = 0; i < kWaiting; ++i) EXPECT_EQ(waiting.Call("perf 1"), "perf 1");
  WithArea([&](InitAnchor& a) {
    ASSERT_TRUE(a.get_entry(index, 0));
    const int set = semget(a.entry()->dq_events[0].key.key, 0, 0);
    ASSERT_GE(set, 0);
    ASSERT_EQ(semctl(set, 0, IPC_RMID), 0);
  });
  ConsumerLog::Release();
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
  EXPECT_TRUE(Eventually([&] { return ConsumerLog::CountOf(waiting.Pid()) == 1 + kWaiting; }))
      << ConsumerLog::CountOf(waiting.Pid());
  EXPECT_EQ(ConsumerLog::CountOf(busy.Pid()), 1u);

  for (PlatformProcess* platform : {&busy, &waiting}) {
    EXPECT_EQ(platform->Call("perf 1"), "perf 1");
    EXPECT_EQ(platform->Call("terminate"), "terminate 1");
  }
  EXPECT_TRUE(Eventually([&] { return Active().empty(); }));
}

// An ended process's reference stays with its element for the retain
// interval it asked for, and the activity pass removes it afterwards: none
// is left behind.
WYDTIMESTAMP registrationNow = {1000000, 0};
void RegistrationClock(WYDTIMESTAMP* now) { *now = registrationNow; }

TEST_F(RegistrationTest, AnEndedProcessLeavesNoReferenceBehind) {
  SetElementClock(RegistrationClock);
  StartWaits();
  auto references = [this] {
    StatBEItem* element = elements_->FindSubnode("RETAINED");
    if (element == nullptr) return -1;
    element->Lock();
    const int count = static_cast<int>(element->anchorList.NumItems());
    element->Unlock();
    return count;
  };
  for (int i = 0; i < 3; ++i) {
    PlatformProcess& platform = StartPlatform("business", "RETAINED");
    ASSERT_EQ(platform.Call("initialize"), "initialize 1");
    ASSERT_TRUE(Eventually([&] { return Connected("RETAINED") == 1; }));
    EXPECT_EQ(references(), i + 1);
    EXPECT_EQ(platform.Call("terminate"), "terminate 1");
    EXPECT_TRUE(Eventually([&] {
      return Active().empty() && Connected("RETAINED") == 0 && Releasing("RETAINED") == 0;
    }));
    EXPECT_EQ(references(), i + 1);
  }
  registrationNow.seconds += 1800;
  elements_->AgeAnchorRef();
  EXPECT_EQ(references(), 3);
  registrationNow.seconds += 1;
  elements_->AgeAnchorRef();
  EXPECT_EQ(references(), 0);
  SetElementClock(nullptr);
}

// The queue's size comes from the process's configuration; the agent
// creates none larger than its bound, and the process writes into it.
TEST_F(RegistrationTest, AQueueLargerThanTheAgentAllowsIsCutToTheBound) {
  setenv("ZEBAPDQMAX", "10", 1);
  GInfo.setGlobalVariables();
  unsetenv("ZEBAPDQMAX");
  StartWaits();
  PlatformProcess& platform = StartPlatform("business", "QUOTES");  // transfersz 20
  ASSERT_EQ(platform.Call("initialize"), "initialize 1");
  const int32_t index = EntryOf(platform.Pid());
  ASSERT_GE(index, 0);
  WithArea([&](InitAnchor& a) {
    ASSERT_TRUE(a.get_entry(index, 0));
    EXPECT_EQ(a.entry()->DqSize, 10u * 1024);
    Shm queue(&a.entry()->dq_shm_info);
    EXPECT_EQ(static_cast<DataQueueInfo*>(queue.address(0))->size, 10u * 1024);
  });
  EXPECT_EQ(LogLinesWith("RetCode(10079)").size(), 1u);
  for (int events = 1; events <= 20; ++events)
    EXPECT_EQ(platform.Call("perf " + std::to_string(events)), "perf 1");
  ASSERT_TRUE(ConsumerLog::WaitForCount(20, kPatience));
  EXPECT_EQ(ConsumerLog::Records()[19].length, 168u + 20 * 560u);
  EXPECT_EQ(platform.Call("terminate"), "terminate 1");
}

}  // namespace
