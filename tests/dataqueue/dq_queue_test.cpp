// The data queue in one process over real System V objects: construction,
// whole and split records, the local cache, refused and dropped records,
// the wait for room, the reader's reports, and the checks of what it reads
// from the shared segment.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dataqueue/zeb_record_block.h"
#include "tests/dataqueue/dq_hooks.h"
#include "tests/dataqueue/dq_queue_support.h"
#include "testkit/wait_until.h"
#include "tests/sysv/sysv_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator says it (its header does not come with g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Codes = std::vector<unsigned long>;

class QueueTest : public SysvTest {
 protected:
  void SetUp() override {
    SysvTest::SetUp();
    TakeReports();
  }
};

constexpr uint32_t kFlagsCache = QueueIfNecessary | SegmentIfNecessary;

// Bytes that the heap has handed out and not taken back.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::string Text(size_t n, char seed = 'a') {
  std::string text(n, ' ');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

// Puts one frame and its data at w_index, byte by byte from the layout,
// wrapping at the ring's end, as a writer would.
void PutRawFrame(ReaderEnd& end, uint32_t length, uint32_t type, const std::string& data) {
  DataQueueInfo* h = end.Header();
  uint32_t max = h->size - 156;
  std::string bytes(8, '\0');
  memcpy(bytes.data(), &length, 4);
  memcpy(bytes.data() + 4, &type, 4);
  bytes += data;
  for (char c : bytes) {
    end.Ring()[h->w_index] = static_cast<unsigned char>(c);
    h->w_index = (h->w_index + 1) % max;
  }
  h->room -= static_cast<uint32_t>(bytes.size());
}

// The marks and lengths of the frames in the ring, oldest first.
std::vector<std::pair<uint32_t, uint32_t>> FramesInRing(ReaderEnd& end) {
  std::vector<std::pair<uint32_t, uint32_t>> frames;
  DataQueueInfo* h = end.Header();
  uint32_t max = h->size - 156;
  uint32_t at = h->r_index, used = max - h->room;
  while (used >= 8) {
    uint32_t words[2];
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    for (int i = 0; i < 8; ++i) bytes[i] = end.Ring()[(at + i) % max];
    frames.emplace_back(words[1] & DQ_SEGMENT_MASK, words[0]);
    at = (at + 8 + words[0]) % max;
    used -= 8 + words[0];
  }
  return frames;
}

TEST_F(QueueTest, SizesThatLeaveNoSegmentAreRefused) {
  Shm shm(KeyShm, 4096);
  Lock lock(KeyLock);
  struct Case {
    unsigned long size;
    int valid;
  };
  const Case cases[] = {{156, 0}, {156 + 9, 0}, {156 + 10, 1}, {4096, 1}, {4097, 0}};
  for (const Case& c : cases) {
    DataQueue queue("q", &shm, c.size, nullptr, nullptr, nullptr, nullptr, &lock, 96, 1);
    EXPECT_EQ(queue.Valid(), c.valid) << c.size;
  }
  // A writer attaches to what the header says, within the segment only.
  DataQueue creator(nullptr, &shm, 200, nullptr, nullptr, nullptr, nullptr, &lock, 96, 1);
  auto* header = static_cast<DataQueueInfo*>(shm.address(0));
  EXPECT_STREQ(header->name, "Unspecified");
  EXPECT_EQ(DataQueue(nullptr, &shm, 0, nullptr, nullptr, nullptr, nullptr, &lock, 0, 1).Valid(), 1);
  header->size = 5000;
  EXPECT_EQ(DataQueue(nullptr, &shm, 0, nullptr, nullptr, nullptr, nullptr, &lock, 0, 1).Valid(), 0);
}

TEST_F(QueueTest, TheCreatorFormatsTheHeader) {
  ReaderEnd end(1000, kFlagsCache | BlockIfNecessary);
  std::string longName(200, 'n');
  DataQueue named(longName.c_str(), &end.shm, 1000, nullptr, nullptr, nullptr, nullptr, &end.lock,
                  kFlagsCache, 1);
  DataQueueInfo* h = end.Header();
  EXPECT_EQ(h->r_index, 0u);
  EXPECT_EQ(h->w_index, 0u);
  EXPECT_EQ(h->room, 1000u - 156);
  EXPECT_EQ(h->size, 1000u);
  EXPECT_EQ(h->flags, kFlagsCache);
  EXPECT_EQ(std::string(h->name), std::string(135, 'n'));
}

TEST_F(QueueTest, WholeRecordsOfAnyLengthComeOutInOrder) {
  ReaderEnd reader(356, kFlagsCache);  // a ring of 200 bytes
  WriterEnd writer(reader.Infos());
  for (uint32_t length : {0u, 1u, 7u, 8u, 100u, 192u}) {
    EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(length).data(), length), 0u) << length;
    std::vector<Taken> taken = ReadRecords(reader.queue);
    ASSERT_EQ(taken.size(), 1u) << length;
    EXPECT_EQ(taken[0].type, static_cast<uint32_t>(DataPerf));
    EXPECT_EQ(taken[0].data, Text(length));
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(QueueTest, ARecordOfAllTheRoomFillsTheRing) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  ASSERT_EQ(writer.queue.write(nullptr, DataETE, Text(10).data(), 10), 0u);
  ReadRecords(reader.queue);
  ASSERT_EQ(writer.queue.write(nullptr, DataETE, Text(192).data(), 192), 0u);
  EXPECT_EQ(reader.Header()->room, 0u);
  EXPECT_EQ(reader.Header()->r_index, reader.Header()->w_index);
  std::vector<Taken> taken = ReadRecords(reader.queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].data, Text(192));
  EXPECT_EQ(reader.Header()->room, 200u);
}

TEST_F(QueueTest, RecordsStraddleTheEndAtEveryOffset) {
  ReaderEnd reader(156 + 40, kFlagsCache);
  WriterEnd writer(reader.Infos());
  // 21 bytes a record: prime to the ring's 40, so every start offset comes.
  std::vector<bool> started(40, false);
  for (int i = 0; i < 40; ++i) {
    started[reader.Header()->w_index] = true;
    std::string text = Text(13, static_cast<char>('A' + i % 26));
    ASSERT_EQ(writer.queue.write(nullptr, DataError, text.data(), 13), 0u);
    std::vector<Taken> taken = ReadRecords(reader.queue);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].data, text) << i;
  }
  EXPECT_EQ(std::count(started.begin(), started.end(), true), 40);
}

// Writes one record through a ring of 200 bytes with the local cache and
// returns the marks and lengths of the frames it became.
std::vector<std::pair<uint32_t, uint32_t>> SegmentsOf(ReaderEnd& reader, WriterEnd& writer,
                                                      const std::string& record,
                                                      std::vector<Taken>* taken) {
  std::vector<std::pair<uint32_t, uint32_t>> frames;
  unsigned long result = writer.queue.write(nullptr, DataWFlow, record.data(), record.size());
  EXPECT_EQ(result, ZEB_DQ_CACHED);
  do {
    for (auto& f : FramesInRing(reader)) frames.push_back(f);
    for (Taken& t : ReadRecords(reader.queue)) taken->push_back(t);
  } while (writer.queue.write_queued(nullptr) != 0 || reader.Header()->room != 200);
  return frames;
}

TEST_F(QueueTest, ARecordLargerThanTheRingTravelsInSegments) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  struct Case {
    size_t length;
    size_t segments;
    uint32_t lastLength;
  };
  // A segment holds 200 / 10 = 20 bytes.
  const Case cases[] = {{1000, 50, 20}, {1010, 51, 10}, {193, 10, 13}};
  for (const Case& c : cases) {
    std::vector<Taken> taken;
    auto frames = SegmentsOf(reader, writer, Text(c.length), &taken);
    ASSERT_EQ(frames.size(), c.segments) << c.length;
    EXPECT_EQ(frames.front(), std::make_pair(DQ_SEGMENT_FIRST, 20u));
    for (size_t i = 1; i + 1 < frames.size(); ++i)
      EXPECT_EQ(frames[i], std::make_pair(DQ_SEGMENT_MIDDLE, 20u));
    EXPECT_EQ(frames.back(), std::make_pair(DQ_SEGMENT_LAST, c.lastLength));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].type, static_cast<uint32_t>(DataWFlow));
    EXPECT_EQ(taken[0].data, Text(c.length));
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(QueueTest, ARecordLargerThanTheRingIsRefusedWithoutSegmenting) {
  ReaderEnd reader(356, QueueIfNecessary);
  WriterEnd writer(reader.Infos());
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(193).data(), 193), ZEBRC_FAILED_DQ_TOOSMALL);
  EXPECT_EQ(TakeReports(), Codes{10019});
  EXPECT_TRUE(reader.Header()->flags & TooSmall);
  // The reader leaves the loss to its owner, which knows the writer.
  EXPECT_TRUE(ReadRecords(reader.queue).empty());
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(reader.queue.TakeUncountedLosses(), uint32_t{TooSmall});
  EXPECT_EQ(reader.queue.TakeUncountedLosses(), 0u);
  EXPECT_FALSE(reader.Header()->flags & TooSmall);
}

// A writer that counts its own losses sends the count itself: the reader
// leaves nothing to its owner.
TEST_F(QueueTest, TheLossesOfACountingWriterAreLeftToItsCount) {
  ReaderEnd reader(356, SegmentIfNecessary);
  WriterEnd writer(reader.Infos());
  writer.queue.CountsOwnLosses();
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(150).data(), 150), 0u);
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(100).data(), 100), ZEBRC_FAILED_DQ_NOROOM);
  EXPECT_EQ(TakeReports(), Codes{10018});
  EXPECT_EQ(ReadRecords(reader.queue).size(), 1u);
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(reader.queue.TakeUncountedLosses(), 0u);
  EXPECT_FALSE(reader.Header()->flags & NoRoom);
}

TEST_F(QueueTest, ARecordLongerThanAnyQueueCarriesIsRefused) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  std::string huge(DQ_MAX_RECORD_LENGTH + 1, 'h');
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, huge.data(), huge.size()), ZEBRC_FAILED_DQ_TOOSMALL);
  EXPECT_EQ(reader.Header()->room, 200u);
}

TEST_F(QueueTest, BehindCachedRecordsANewOneWaitsItsTurn) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(150, 'x').data(), 150), 0u);
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(100, 'y').data(), 100), ZEB_DQ_CACHED);
  // 42 bytes are free: this one would fit, but goes behind the cached one.
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(10, 'z').data(), 10), ZEB_DQ_CACHED);
  EXPECT_EQ(writer.queue.CacheSize(), 110u);
  std::vector<Taken> first = ReadRecords(reader.queue);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].data, Text(150, 'x'));
  EXPECT_EQ(writer.queue.write_queued(nullptr), 0u);
  std::vector<Taken> rest = ReadRecords(reader.queue);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].data, Text(100, 'y'));
  EXPECT_EQ(rest[1].data, Text(10, 'z'));
}

TEST_F(QueueTest, TheLocalCacheHoldsAtMostItsLimit) {
  const uint32_t record = 65536;
  ReaderEnd reader(156 + record + 8, kFlagsCache);
  WriterEnd writer(reader.Infos());
  std::string text = Text(record);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), record), 0u);
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), record), ZEB_DQ_CACHED);
  // A record that the full cache refuses is lost, and marked for the reader.
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), record), ZEBRC_FAILED_DQ_NOROOM);
  EXPECT_EQ(TakeReports(), (Codes{10092, 10018}));
  int read = 0;
  do {
    read += static_cast<int>(ReadRecords(reader.queue).size());
  } while (writer.queue.write_queued(nullptr) != 0);
  read += static_cast<int>(ReadRecords(reader.queue).size());
  EXPECT_EQ(read, 16);
  EXPECT_EQ(reader.queue.TakeUncountedLosses(), uint32_t{NoRoom});
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), record), 0u);
}

// A reader that closes its queue takes nothing more: the writer's records
// are refused with 3, its cache stays whole, and a new queue of the writer
// takes the cache over, less the tail of a split record whose first
// segments went to the closed queue.
TEST_F(QueueTest, AClosedQueueRefusesRecordsAndHandsItsCacheOn) {
  ReaderEnd closing(356, kFlagsCache);
  WriterEnd writer(closing.Infos());
  // A 400-byte record in 20-byte segments: seven fit, the rest are cached.
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(400, 's').data(), 400), ZEB_DQ_CACHED);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(100, 'y').data(), 100), ZEB_DQ_CACHED);
  EXPECT_TRUE(ReadRecords(closing.queue).empty());  // the split record is incomplete
  closing.queue.Close();
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(10, 'z').data(), 10),
            ZEBRC_FAILED_TERMINATED);
  EXPECT_EQ(writer.queue.CachedRecords(), 14u);
  EXPECT_TRUE(TakeReports().empty());

  ReaderEnd next(356, kFlagsCache);
  WriterEnd renewed(next.Infos());
  EXPECT_EQ(renewed.queue.AdoptCache(writer.queue), 13u);
  EXPECT_EQ(writer.queue.CachedRecords(), 0u);
  EXPECT_EQ(renewed.queue.write(nullptr, DataPerf, Text(10, 'z').data(), 10), 0u);
  std::vector<Taken> taken = ReadRecords(next.queue);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].data, Text(100, 'y'));
  EXPECT_EQ(taken[1].data, Text(10, 'z'));
}

// The reader reads nothing after it closes its queue: what the writer put
// into the ring after the reader's last read (its write succeeded) is
// taken over by the writer's next queue, whole records and a record whose
// last segments wait in the local cache, in their order and only once.
TEST_F(QueueTest, WhatAClosedRingHoldsGoesToTheWritersNextQueue) {
  ReaderEnd closing(356, kFlagsCache);
  WriterEnd writer(closing.Infos());
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "read", 4), 0u);
  ASSERT_EQ(ReadRecords(closing.queue).size(), 1u);  // the reader's last read
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "late", 4), 0u);
  // A 400-byte record in 20-byte segments: the ring takes six, the rest
  // wait in the local cache.
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(400, 's').data(), 400), ZEB_DQ_CACHED);
  closing.queue.Close();
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, "next", 4), ZEBRC_FAILED_TERMINATED);

  ReaderEnd next(356, kFlagsCache);
  WriterEnd renewed(next.Infos());
  EXPECT_EQ(renewed.queue.AdoptUnread(nullptr, writer.queue), 0u);
  EXPECT_EQ(renewed.queue.AdoptCache(writer.queue), 0u);
  EXPECT_EQ(renewed.queue.AdoptUnread(nullptr, writer.queue), 0u);
  EXPECT_EQ(writer.queue.CachedRecords(), 0u);
  ASSERT_EQ(renewed.queue.write(nullptr, DataPerf, "next", 4), ZEB_DQ_CACHED);
  std::vector<Taken> taken;
  do {
    for (Taken& t : ReadRecords(next.queue)) taken.push_back(std::move(t));
  } while (renewed.queue.write_queued(nullptr) != 0 || next.Header()->room != 200);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].data, "late");
  EXPECT_EQ(taken[1].data, Text(400, 's'));
  EXPECT_EQ(taken[2].data, "next");
  EXPECT_TRUE(TakeReports().empty());
}

// Reads reader's queue in a child process that ends (as if killed) where
// the reader has taken its records and is about to give their bytes back;
// true when it ended there.
bool ReadAndEndBeforeTheGiveBack(ReaderEnd& reader) {
  const pid_t child = fork();
  if (child == 0) {
    AtReaderGivesBack([] { _exit(0); });
    reader.queue.read_dq(nullptr, 0);
    _exit(1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A reader that ends (killed) after it took records out of the ring and
// before it gave their bytes back handed none of them over: the writer's
// next queue takes them over with those written after, each once and in
// order, and counts nothing lost. Where the header's words do not agree
// with the writer's position (the read position damaged onto records given
// back before), no taken record is delivered again: the rest counts as one
// lost record, as a damaged ring does.
TEST_F(QueueTest, RecordsThatAnEndedReaderTookWithoutGivingThemBackGoToTheNextQueue) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "read position damaged" : "sound header");
    ReaderEnd ending(356, kFlagsCache);
    WriterEnd writer(ending.Infos());
    for (const char* text : {"one", "two", "three"})
      ASSERT_EQ(writer.queue.write(nullptr, DataPerf, text, strlen(text)), 0u);
    ASSERT_EQ(ReadRecords(ending.queue).size(), 3u);  // given back
    const uint32_t givenBack = ending.Header()->r_index;
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
      expected.push_back(Text(20 + i, static_cast<char>('a' + i)));
      ASSERT_EQ(writer.queue.write(nullptr, DataPerf, expected.back().data(), 20 + i), 0u);
    }
    ASSERT_TRUE(ReadAndEndBeforeTheGiveBack(ending));
    ASSERT_EQ(ending.Header()->r_index, givenBack);
    // The writer has not noticed yet.
    expected.push_back("late");
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "late", 4), 0u);
    if (damaged) ending.Header()->r_index = 0;

    ReaderEnd next(356, kFlagsCache);
    WriterEnd renewed(next.Infos());
    EXPECT_EQ(renewed.queue.AdoptUnread(nullptr, writer.queue), damaged ? 1u : 0u);
    std::vector<Taken> taken;
    while (renewed.queue.CachedRecords() > 0) {
      renewed.queue.write_queued(nullptr);
      for (Taken& t : ReadRecords(next.queue)) taken.push_back(std::move(t));
    }
    if (damaged) {
      EXPECT_TRUE(taken.empty());
      continue;
    }
    ASSERT_EQ(taken.size(), expected.size());
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].data, expected[i]) << i;
    EXPECT_TRUE(TakeReports().empty());
  }
}

// A writer's loss report that its next queue cannot keep when it takes over
// what an ended reader left (its local cache full) loses no count: the
// report is no record of the writer's, and its counts come back for the
// writer to send again; the record behind it counts as one lost.
TEST_F(QueueTest, ALossReportThatATakeoverCannotKeepLosesNoCount) {
  ReaderEnd ending(356, kFlagsCache);
  WriterEnd writer(ending.Infos());
  ZebLostRecords report{};
  report.Version = ZEB_LOST_RECORDS_VERSION;
  report.NoRoom = 7;
  report.EndedAgent = 2;
  ASSERT_EQ(writer.queue.write(nullptr, DataLost, &report, sizeof report), 0u);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "after", 5), 0u);

  ReaderEnd next(356, kFlagsCache);
  WriterEnd renewed(next.Infos());
  // The ring, then the local cache, filled to its last byte.
  for (const uint32_t length : {200u, 1u}) {
    const std::string filler = Text(length, 'f');
    unsigned long result = ZEBRC_OK;
    while (result == ZEBRC_OK || result == ZEB_DQ_CACHED)
      result = renewed.queue.write(nullptr, DataPerf, filler.data(), filler.size());
    ASSERT_EQ(result, ZEBRC_FAILED_DQ_NOROOM);
  }
  TakeReports();
  EXPECT_EQ(renewed.queue.AdoptUnread(nullptr, writer.queue), 1u);
  const ZebLostRecords dropped = renewed.queue.TakeDroppedLossReports();
  EXPECT_EQ(dropped.NoRoom, 7u);
  EXPECT_EQ(dropped.EndedAgent, 2u);
  EXPECT_EQ(LostRecordsCounted(renewed.queue.TakeDroppedLossReports()), 0u);
}

// Records that a reader gave back and its owner had not handed over die
// with a reader that ends without closing its queue (killed): the writer's
// next queue counts them as lost, once, a loss report among them as the
// lost records it counts. What was handed over, and what a reader that
// closed its queue holds (its owner hands that over as it ends), counts
// nothing.
TEST_F(QueueTest, RecordsThatAnEndedReaderHeldWithoutHandingThemOverAreCountedLost) {
  struct Case {
    const char* name;
    bool handOver;
    bool close;
    uint32_t lost;
  };
  for (const Case& c : {Case{"held", false, false, 3 + 7}, Case{"handed over", true, false, 0},
                        Case{"held by a reader that closed its queue", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    ReaderEnd ending(356, kFlagsCache);
    WriterEnd writer(ending.Infos());
    ZebLostRecords report{};
    report.Version = ZEB_LOST_RECORDS_VERSION;
    report.NoRoom = 7;
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "one", 3), 0u);
    ASSERT_EQ(writer.queue.write(nullptr, DataLost, &report, sizeof report), 0u);
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "two", 3), 0u);
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "three", 5), 0u);
    ASSERT_EQ(ReadRecords(ending.queue, 0, c.handOver).size(), 4u);
    if (c.close) ending.queue.Close();

    ReaderEnd next(356, kFlagsCache);
    WriterEnd renewed(next.Infos());
    EXPECT_EQ(renewed.queue.AdoptUnread(nullptr, writer.queue), c.lost);
    EXPECT_EQ(renewed.queue.AdoptUnread(nullptr, writer.queue), 0u);
    EXPECT_EQ(renewed.queue.CachedRecords(), 0u);
  }
}

// Closing wakes a writer that waits for room: it learns at once that its
// record was not taken, long before its wait would end.
TEST_F(QueueTest, ClosingWakesAWriterWaitingForRoom) {
  ReaderEnd reader(356, BlockIfNecessary | kFlagsCache);
  WriterEnd writer(reader.Infos());
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(150).data(), 150), 0u);
  std::atomic<unsigned long> result{ZEBRC_OK};
  std::thread waiting(
      [&] { result = writer.queue.write(nullptr, DataPerf, Text(100).data(), 100); });
  ASSERT_TRUE(WaitUntil([&] { return (reader.Flags() & Blocking) != 0; },
                        std::chrono::seconds(30)));
  reader.queue.Close();
  waiting.join();
  EXPECT_EQ(result, ZEBRC_FAILED_TERMINATED);
  EXPECT_EQ(writer.queue.CachedRecords(), 0u);
}

TEST_F(QueueTest, WithoutCacheOrBlockingARecordWithoutRoomIsLost) {
  ReaderEnd reader(356, SegmentIfNecessary);
  WriterEnd writer(reader.Infos());
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(150).data(), 150), 0u);
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(100).data(), 100), ZEBRC_FAILED_DQ_NOROOM);
  EXPECT_EQ(TakeReports(), Codes{10018});
  EXPECT_EQ(ReadRecords(reader.queue).size(), 1u);
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(reader.queue.TakeUncountedLosses(), uint32_t{NoRoom});
}

TEST_F(QueueTest, ABlockingWriterGivesUpAfterItsWait) {
  struct Case {
    uint32_t flags;
    unsigned long result;
  };
  const Case cases[] = {{BlockIfNecessary | SegmentIfNecessary, ZEBRC_FAILED_DQ_WAIT},
                        {BlockIfNecessary | kFlagsCache, ZEB_DQ_CACHED}};
  for (const Case& c : cases) {
    ReaderEnd reader(356, c.flags, 0);
    WriterEnd writer(reader.Infos(), 0);
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(150).data(), 150), 0u);
    EXPECT_EQ(writer.queue.write(nullptr, DataPerf, Text(100).data(), 100), c.result);
    EXPECT_EQ(TakeReports(), Codes{10016});
    EXPECT_TRUE(reader.Header()->flags & Timeout);
    EXPECT_EQ(ReadRecords(reader.queue).size(), 1u);
    EXPECT_EQ(TakeReports(), Codes{10016});
    EXPECT_EQ(writer.queue.write_queued(nullptr), 0u);
    EXPECT_EQ(ReadRecords(reader.queue).size(), c.result == ZEB_DQ_CACHED ? 1u : 0u);
  }
}

// A blocking writer whose wait fails keeps the record in its cache when
// the cache can take it; otherwise the wait's failure stands.
TEST_F(QueueTest, AWaitThatFailsWithTheCacheFullGives16) {
  const uint32_t record = 1200000;  // more than the cache holds
  ReaderEnd reader(156 + record + 8, BlockIfNecessary | kFlagsCache, 0);
  WriterEnd writer(reader.Infos(), 0);
  std::string text = Text(record);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), record), 0u);
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, text.data(), record), ZEBRC_FAILED_DQ_WAIT);
  EXPECT_EQ(TakeReports(), (Codes{10016, 10092}));
  EXPECT_EQ(writer.queue.CachedRecords(), 0u);
}

// Wake-ups without enough room do not restart the writer's time limit: a
// writer raised each time it waits again still gives up about its one
// second after it began to wait. The raises stop after 10 s, so a writer
// that counted its limit afresh from each wake-up fails the bound instead
// of hanging.
TEST_F(QueueTest, WakeUpsWithoutRoomDoNotExtendTheWait) {
  ReaderEnd reader(356, BlockIfNecessary | kFlagsCache, 1);
  WriterEnd writer(reader.Infos(), 1);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(150).data(), 150), 0u);
  std::atomic<bool> done{false};
  std::atomic<int> raises{0};
  const int semid = SemIdOf(reader.Infos().writer);
  std::thread raiser([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) {
      // The writer waits on its semaphore again: raise it.
      WaitUntil([&] { return done || semctl(semid, 0, GETNCNT) > 0; }, std::chrono::seconds(10));
      if (!done && reader.writerNotify.raise() == Raised) ++raises;
    }
  });
  auto start = std::chrono::steady_clock::now();
  unsigned long result = writer.queue.write(nullptr, DataPerf, Text(100).data(), 100);
  auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  raiser.join();
  EXPECT_EQ(result, ZEB_DQ_CACHED);
  EXPECT_GT(raises.load(), 0);
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(TakeReports(), Codes{10016});
  EXPECT_TRUE(reader.Header()->flags & Timeout);
}

TEST_F(QueueTest, TheReaderDropsAnIncompleteRecordAndStraySegments) {
  ReaderEnd reader(356, kFlagsCache);
  PutRawFrame(reader, 5, DataPerf | DQ_SEGMENT_FIRST, "first");
  PutRawFrame(reader, 3, DataError, "one");
  PutRawFrame(reader, 4, DataPerf | DQ_SEGMENT_MIDDLE, "midl");
  PutRawFrame(reader, 4, DataPerf | DQ_SEGMENT_LAST, "last");
  PutRawFrame(reader, 3, DataETE, "two");
  std::vector<Taken> taken = ReadRecords(reader.queue);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].type, static_cast<uint32_t>(DataError));
  EXPECT_EQ(taken[0].data, "one");
  EXPECT_EQ(taken[1].data, "two");
  EXPECT_EQ(reader.Header()->room, 200u);
}

TEST_F(QueueTest, ARebuildStopsAtTheLongestRecord) {
  const uint32_t piece = 1 << 20;
  ReaderEnd reader(156 + piece + 8, kFlagsCache);
  std::string data(piece, 'p');
  PutRawFrame(reader, piece, DataPerf | DQ_SEGMENT_FIRST, data);
  ReadRecords(reader.queue);
  for (uint32_t total = piece; total <= DQ_MAX_RECORD_LENGTH; total += piece) {
    PutRawFrame(reader, piece, DataPerf | DQ_SEGMENT_MIDDLE, data);
    EXPECT_TRUE(ReadRecords(reader.queue).empty());
  }
  EXPECT_EQ(TakeReports(), Codes{10012});
  PutRawFrame(reader, 4, DataPerf | DQ_SEGMENT_LAST, "last");
  PutRawFrame(reader, 4, DataPerf, "next");
  std::vector<Taken> taken = ReadRecords(reader.queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].data, "next");
}

// The records of the damage tests: the record's number and then zeros,
// which read as frames of empty records wherever a read takes them for
// frames; 20 bytes, or 32 (five of them fill the ring exactly).
constexpr uint32_t kDamageRecord = 20;
constexpr uint32_t kFillingRecord = 32;

std::string Numbered(uint32_t n, uint32_t length) {
  std::string data(length, '\0');
  memcpy(data.data(), &n, sizeof n);
  return data;
}

// A writer and a reader of one queue of a 200-byte ring in this process,
// and what went through it: the records whose write succeeded (written
// out, or kept in the local cache and written out since), those that the
// writer counted as lost, those that the reader took, and what the reader's
// repairs counted as dropped.
struct DamageRun {
  DamageRun() : reader(356, kFlagsCache), writer(reader.Infos()) {}

  DataQueueInfo* Header() { return reader.Header(); }
  void Write(uint32_t length = kDamageRecord) {
    const std::string data = Numbered(next++, length);
    const unsigned long result = writer.queue.write(nullptr, DataPerf, data.data(), length);
    if (result == 0 || result == ZEB_DQ_CACHED)
      written.push_back(data);
    else
      ++lost;
  }
  void Read() {
    for (const Taken& t : ReadRecords(reader.queue)) taken.push_back(t.data);
    const DataQueue::Resets resets = reader.queue.TakeResets();
    dropped += resets.bytes;
  }
  // Reads, and writes the local cache out, until the queue is quiet: no
  // record in the ring or the cache, no request for the position.
  bool Settle() {
    for (int round = 0; round < 8; ++round) {
      Read();
      writer.queue.write_queued(nullptr);
      Read();
      const DataQueueInfo* h = Header();
      if (writer.queue.CachedRecords() == 0 && h->room == 200 && h->r_index == h->w_index &&
          !(h->flags & (Resync | WriterSynced)))
        return true;
    }
    return false;
  }
  // Every record written was taken once, in order, or counted as dropped;
  // none that was not written was taken. lossless: none was dropped.
  void ExpectAccounted(bool lossless = true) {
    uint64_t missing = 0;
    size_t w = 0;
    for (size_t t = 0; t < taken.size(); ++t, ++w) {
      for (; w < written.size() && written[w] != taken[t]; ++w) missing += written[w].size() + 8;
      ASSERT_LT(w, written.size()) << "record taken that was not written, or twice: taken #" << t;
    }
    for (; w < written.size(); ++w) missing += written[w].size() + 8;
    EXPECT_EQ(missing, dropped) << written.size() << " written, " << taken.size() << " taken";
    EXPECT_EQ(lost, 0u);
    // A damaged header word costs none of them.
    if (lossless) {
      EXPECT_EQ(taken.size(), written.size());
    }
  }

  ReaderEnd reader;
  WriterEnd writer;
  uint32_t next = 0;
  std::vector<std::string> written;
  uint32_t lost = 0;
  std::vector<std::string> taken;
  uint64_t dropped = 0;
};

using Damage = void (*)(DataQueueInfo* h);

void Store(uint32_t& word, uint32_t value) { std::atomic_ref<uint32_t>(word).store(value); }

// One store into the header of an idle queue: whatever the ring held (held
// records, after moved records written and read), every record is taken
// once and none twice, nothing is counted as dropped, and the queue goes
// on. Among them, a ring that the last records filled exactly (then room 0
// must not make them read again) and a room of 7 over an empty ring (which
// drops nothing).
TEST_F(QueueTest, ADamagedHeaderWordCostsNoRecordAndDeliversNoneTwice) {
  const Damage kWriteWithin = [](DataQueueInfo* h) { Store(h->w_index, 10); };
  struct Case {
    const char* what;
    uint32_t moved;  // records written and read before
    uint32_t held;   // records in the ring when the damage comes
    Damage damage;
    uint32_t length = kDamageRecord;  // of the held records, and the moved ones
  };
  const Case cases[] = {
      {"room 0 over an empty ring", 3, 0, [](DataQueueInfo* h) { Store(h->room, 0); }},
      {"room 0 over records", 3, 2, [](DataQueueInfo* h) { Store(h->room, 0); }},
      {"room 0 over a ring the last records filled exactly", 5, 0,
       [](DataQueueInfo* h) { Store(h->room, 0); }, kFillingRecord},
      {"room 7 over an empty ring", 1, 0, [](DataQueueInfo* h) { Store(h->room, 7); }},
      {"room 7 over records", 1, 3, [](DataQueueInfo* h) { Store(h->room, 7); }},
      {"room past the ring over an empty ring", 2, 0,
       [](DataQueueInfo* h) { Store(h->room, 0xFFFFFF00); }},
      {"room past the ring over records", 2, 2,
       [](DataQueueInfo* h) { Store(h->room, 0xFFFFFF00); }},
      {"room past the ring over a full ring", 0, 5,
       [](DataQueueInfo* h) { Store(h->room, 0xFFFFFF00); }, kFillingRecord},
      {"write position past the ring over records", 2, 2,
       [](DataQueueInfo* h) { Store(h->w_index, 4000); }},
      {"write position within the ring, elsewhere", 2, 2, kWriteWithin},
      {"read position past the ring over records", 6, 2,
       [](DataQueueInfo* h) { Store(h->r_index, 0xFFFFFF00); }},
      {"read position within the ring, elsewhere", 6, 2,
       [](DataQueueInfo* h) { Store(h->r_index, 3); }},
      {"size", 2, 2, [](DataQueueInfo* h) { Store(h->size, 100000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamageRun run;
    run.Write();
    run.Read();
    for (uint32_t i = 0; i < c.moved; ++i) {
      run.Write(c.length);
      run.Read();
    }
    for (uint32_t i = 0; i < c.held; ++i) run.Write(c.length);
    c.damage(run.Header());
    run.Read();
    EXPECT_EQ(run.taken.size(), run.written.size()) << "the records held are taken at once";
    run.Write();
    ASSERT_TRUE(run.Settle());
    run.Write();
    ASSERT_TRUE(run.Settle());
    run.ExpectAccounted();
    // The reader reported the damage; the writer, when it found it first.
    // A write position within the ring is nobody's to read until the
    // writer's next record puts its own there.
    const Codes reports = TakeReports();
    EXPECT_EQ(reports.empty(), c.damage == kWriteWithin);
    for (unsigned long code : reports) {
      EXPECT_TRUE(code == 10012 || code == 10013) << code;
    }
  }
}

// The writer has found room for a record and not yet put it into the ring
// when one store damages the header and the reader reads; then the writer
// puts the record in, as a writer that takes no lock does. The record
// lies at the writer's position, where the reader looks for it, or wraps
// the ring's end from there (moved: records written and read before, so
// that it does): it is taken once, and nothing that the writer did not
// write is taken, whatever the damage.
TEST_F(QueueTest, ARecordPutInWhileTheHeaderIsRepairedIsTakenOnce) {
  struct Case {
    const char* what;
    uint32_t moved;
    Damage damage;
  };
  // Two records are held when the damage comes; with 5 moved, the record
  // in flight starts 4 bytes before the ring's end.
  const Case cases[] = {
      {"room 0", 0, [](DataQueueInfo* h) { Store(h->room, 0); }},
      {"room 0, a record that wraps", 5, [](DataQueueInfo* h) { Store(h->room, 0); }},
      {"room past the ring", 0, [](DataQueueInfo* h) { Store(h->room, 0xFFFFFF00); }},
      {"room past the ring, a record that wraps", 5,
       [](DataQueueInfo* h) { Store(h->room, 0xFFFFFF00); }},
      {"read position past the ring", 0, [](DataQueueInfo* h) { Store(h->r_index, 0xFFFFFF00); }},
      {"read position past the ring, a record that wraps", 5,
       [](DataQueueInfo* h) { Store(h->r_index, 0xFFFFFF00); }},
      {"write position past the ring", 0, [](DataQueueInfo* h) { Store(h->w_index, 4000); }},
      {"write position past the ring, a record that wraps", 5,
       [](DataQueueInfo* h) { Store(h->w_index, 4000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamageRun run;
    for (uint32_t i = 0; i < c.moved; ++i) {
      run.Write();
      run.Read();
    }
    run.Write();
    run.Write();
    const uint32_t at = run.Header()->w_index;
    ASSERT_EQ(at + kDamageRecord + 8 > 200, c.moved == 5);
    AtWriterFoundRoom([&] {
      c.damage(run.Header());
      run.Read();
    });
    run.Write();
    AtWriterFoundRoom(nullptr);
    run.Read();
    run.Write();
    ASSERT_TRUE(run.Settle());
    run.ExpectAccounted();
    TakeReports();
  }
}

// The steps of the writer's record (its bytes, then w_index, then room)
// against a read that the damage of room starts and the writer's answer
// ends: at whatever step the record stood when the reader began to set the
// positions again, it is taken once, and the ring is sound afterwards.
TEST_F(QueueTest, ARecordTakesPartInTheRepairAtEachOfItsSteps) {
  for (int done = 0; done <= 3; ++done) {
    SCOPED_TRACE("steps done before the damage: " + std::to_string(done));
    ReaderEnd reader(356, kFlagsCache);
    DataQueueInfo* h = reader.Header();
    h->flags |= LockFreeWriter;  // the reader takes no lock and waits for an answer
    PutRawFrame(reader, 4, DataPerf, "held");
    // The record in flight, step by step, as the writer's Put makes them.
    const uint32_t at = h->w_index;
    const std::string frame = [] {
      std::string bytes(8, '\0');
      const uint32_t words[2] = {6, DataPerf};
      memcpy(bytes.data(), words, 8);
      return bytes + "flight";
    }();
    const std::function<void()> steps[] = {
        [&] {
          for (size_t i = 0; i < frame.size(); ++i) reader.Ring()[at + i] = frame[i];
        },
        [&] { std::atomic_ref<uint32_t>(h->w_index).store(at + 14); },
        [&] { std::atomic_ref<uint32_t>(h->room).fetch_sub(14); },
    };
    for (int step = 0; step < done; ++step) steps[step]();
    Store(h->room, 0);
    std::vector<Taken> taken = ReadRecords(reader.queue);
    for (int step = done; step < 3; ++step) steps[step]();
    // More reads before the answer take what lies before w_index, once.
    for (Taken& t : ReadRecords(reader.queue)) taken.push_back(std::move(t));
    // The writer answers between this record and its next.
    std::atomic_ref<uint32_t>(h->flags).fetch_or(WriterSynced);
    for (Taken& t : ReadRecords(reader.queue)) taken.push_back(std::move(t));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].data, "held");
    EXPECT_EQ(taken[1].data, "flight");
    EXPECT_EQ(h->room, 200u);
    EXPECT_EQ(h->r_index, at + 14);
    EXPECT_EQ(h->flags & (Resync | WriterSynced), 0u);
    EXPECT_EQ(reader.queue.TakeResets().resets, 0u);
    EXPECT_EQ(TakeReports(), Codes{10012});
  }
}

// A frame damaged in the ring of a writer that takes no lock: the records
// before it are taken at once, and once the writer has told its position
// the bytes from the bad frame to it are dropped and counted (here two
// records), and the queue goes on.
TEST_F(QueueTest, AFrameDamagedInTheRingCostsTheRecordsFromItToTheWriter) {
  DamageRun run;
  run.Write();
  run.Read();
  for (int i = 0; i < 3; ++i) run.Write();
  const uint32_t bad = (run.Header()->r_index + kDamageRecord + 8) % 200;
  const uint32_t length = 0x7FFFFFFF;
  for (uint32_t i = 0; i < 4; ++i)
    run.reader.Ring()[(bad + i) % 200] = reinterpret_cast<const unsigned char*>(&length)[i];
  run.Read();
  EXPECT_EQ(run.taken.size(), 2u);
  EXPECT_EQ(run.dropped, 0u) << "nothing is dropped before the writer tells its position";
  run.Write();
  ASSERT_TRUE(run.Settle());
  EXPECT_EQ(run.dropped, 2u * (kDamageRecord + 8));
  run.ExpectAccounted(false);
  EXPECT_EQ(run.taken.size(), 3u);
  EXPECT_EQ(run.taken.back(), Numbered(4, kDamageRecord));
  EXPECT_EQ(TakeReports(), Codes{10012});
}

TEST_F(QueueTest, AFrameThatDoesNotFitTheUsedBytesIsReportedAndReset) {
  struct Case {
    const char* what;
    uint32_t length, type, extra;  // extra: bytes written beyond the frame
    uint64_t dropped;                // bytes that the reset counts as dropped
  };
  const Case cases[] = {
      {"length past the used bytes", 50, DataPerf, 10, 18},
      {"unknown segment mark", 2, DataPerf | 0x80000000, 2, 10},
      {"bytes too few for a frame", 0, DataPerf, 0, 5},
  };
  for (const Case& c : cases) {
    ReaderEnd reader(356, kFlagsCache);
    PutRawFrame(reader, 4, DataPerf, "good");
    if (c.length == 0) {
      reader.Header()->w_index += 5;
      reader.Header()->room -= 5;
    } else {
      PutRawFrame(reader, c.length, c.type, std::string(c.extra, 'e'));
    }
    std::vector<Taken> taken = ReadRecords(reader.queue);
    ASSERT_EQ(taken.size(), 1u) << c.what;
    EXPECT_EQ(taken[0].data, "good");
    EXPECT_EQ(TakeReports(), Codes{10012}) << c.what;
    EXPECT_EQ(reader.Header()->room, 200u);
    const DataQueue::Resets resets = reader.queue.TakeResets();
    EXPECT_EQ(resets.resets, 1u) << c.what;
    EXPECT_EQ(resets.bytes, c.dropped) << c.what;
  }
}

// A room word damaged to claim used bytes past the writer's position, where
// old bytes look like a whole frame: the reader takes no record from
// beyond w_index (it took the look-alike as a record before), reports the
// damage and sets room from the positions.
TEST_F(QueueTest, RoomClaimingBytesPastTheWritePositionTakesNoRecordFromThem) {
  ReaderEnd reader(356, kFlagsCache);
  PutRawFrame(reader, 4, DataPerf, "good");
  DataQueueInfo* h = reader.Header();
  const uint32_t written = h->w_index;
  PutRawFrame(reader, 4, DataPerf, "fake");  // bytes that no writer published
  h->w_index = written;
  std::vector<Taken> taken = ReadRecords(reader.queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].data, "good");
  EXPECT_EQ(TakeReports(), Codes{10012});
  EXPECT_EQ(h->room, 200u);
  EXPECT_EQ(h->r_index, written);
}

// A frame length that another process of the group stores after the
// reader walked the frames and before it takes their records (here at the
// give-back of the first quarter of a pass, which the reader makes while
// it copies the rest) changes nothing that the reader copies: it takes
// each record as it walked it, never copying past the bytes it walked (a
// length past the ring faulted the reader) and never cutting a record
// anew (a shorter length made it deliver forged records).
TEST_F(QueueTest, ALengthStoredAfterTheWalkChangesNothingTheReaderCopies) {
  if (!DqSpin::SeveralCpus()) GTEST_SKIP() << "a reader on one CPU gives a pass back whole";
  constexpr uint32_t kMax = 800;
  constexpr uint32_t kLength = 72;  // a frame of 80 bytes
  constexpr uint32_t kRecords = 8;
  for (const uint32_t stored : {100000u, 40u}) {
    SCOPED_TRACE("length " + std::to_string(stored) + " stored");
    ReaderEnd reader(DQ_DATA_OFFSET + kMax, kFlagsCache);
    WriterEnd writer(reader.Infos());
    std::vector<std::string> written;
    for (uint32_t i = 0; i < kRecords; ++i) {
      written.push_back(Text(kLength, static_cast<char>('a' + i)));
      ASSERT_EQ(writer.queue.write(nullptr, DataPerf, written.back().data(), kLength), 0u);
    }
    // The frame of the sixth record, past the first quarter of the pass.
    const uint32_t frameAt = 5 * (kLength + DQ_FRAME_SIZE);
    AtReaderGivesBack([&] { memcpy(reader.Ring() + frameAt, &stored, sizeof stored); });
    const std::vector<Taken> taken = ReadRecords(reader.queue);
    AtReaderGivesBack(nullptr);
    ASSERT_EQ(taken.size(), kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) EXPECT_EQ(taken[i].data, written[i]) << i;
    EXPECT_EQ(reader.Header()->room, kMax);
  }
}

// A queue is read as a locking writer's until its writer attaches (and
// always, for a platform subsystem): the reader holds the lock, and a
// damaged write position is set from the room word. Damaged too (room 7
// over records that leave more free), that word claims bytes that no frame
// covers: the position is where whole frames stop, so the records held are
// taken, no byte is counted as dropped, and the positions meet.
TEST_F(QueueTest, ALockingWritersPositionAndRoomDamagedTogetherCostNothing) {
  for (const uint32_t held : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(held) + " records held");
    ReaderEnd reader(356, kFlagsCache);
    for (uint32_t i = 0; i < held; ++i)
      PutRawFrame(reader, kDamageRecord, DataPerf, Numbered(i, kDamageRecord));
    DataQueueInfo* h = reader.Header();
    Store(h->w_index, 4000);
    Store(h->room, 7);
    EXPECT_EQ(ReadRecords(reader.queue).size(), held);
    EXPECT_EQ(reader.queue.TakeResets().resets, 0u);
    EXPECT_EQ(h->w_index, held * (kDamageRecord + 8));
    EXPECT_EQ(h->r_index, h->w_index);
    EXPECT_EQ(h->room, 200u);
    EXPECT_EQ(TakeReports(), Codes{10012});
  }
}

// A writer that attaches starts at w_index (at 0 when that is damaged: the
// queue is new). Words damaged before it attached leave the reader's
// position at the start of a new queue too, so every record is taken.
TEST_F(QueueTest, DamageBeforeTheWriterAttachesCostsNoRecord) {
  ReaderEnd reader(356, kFlagsCache);
  DataQueueInfo* h = reader.Header();
  Store(h->w_index, 4000);
  Store(h->room, 7);
  EXPECT_TRUE(ReadRecords(reader.queue).empty());
  Store(h->w_index, 4000);
  WriterEnd writer(reader.Infos());
  std::vector<Taken> taken;
  for (uint32_t n = 0; n < 2; ++n) {
    const std::string data = Numbered(n, kDamageRecord);
    ASSERT_EQ(writer.queue.write(nullptr, DataPerf, data.data(), kDamageRecord), 0u);
  }
  for (int round = 0; round < 3; ++round) {
    for (Taken& t : ReadRecords(reader.queue)) taken.push_back(std::move(t));
    writer.queue.write_queued(nullptr);
  }
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].data, Numbered(0, kDamageRecord));
  EXPECT_EQ(taken[1].data, Numbered(1, kDamageRecord));
  EXPECT_EQ(reader.queue.TakeResets().resets, 0u);
  TakeReports();
}

TEST_F(QueueTest, AWrittenRecordIsNeverReportedAsFailed) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  EventInfo info = reader.Infos().reader;
  // The reader sleeps: the next record raises it.
  reader.Header()->flags |= ReaderWaiting;
  // A wake-up semaphore at its maximum counts as raised.
  ASSERT_EQ(semctl(SemIdOf(info), 0, SETVAL, 32767), 0);
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, "full", 4), 0u);
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(ReadRecords(reader.queue).size(), 1u);
  reader.Header()->flags = (reader.Header()->flags & ~ReaderRaised) | ReaderWaiting;
  // A wake-up that fails is reported, and the record counts as written; the
  // raise is not marked as made.
  ASSERT_EQ(semctl(SemIdOf(info), 0, IPC_RMID), 0);
  EXPECT_EQ(writer.queue.write(nullptr, DataPerf, "gone", 4), 0u);
  EXPECT_EQ(TakeReports(), Codes{10017});
  EXPECT_EQ(reader.Header()->flags & (ReaderRaising | ReaderRaised),
            static_cast<uint32_t>(ReaderRaising));
  EXPECT_EQ(writer.queue.write_queued(nullptr), 0u);
  std::vector<Taken> taken = ReadRecords(reader.queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].data, "gone");
}

TEST_F(QueueTest, ARecordWithoutAnItemStaysInTheRing) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "wait", 4), 0u);
  FailNextAllocItems(1);
  EXPECT_TRUE(ReadRecords(reader.queue).empty());
  EXPECT_EQ(TakeReports(), Codes{10080});
  std::vector<Taken> taken = ReadRecords(reader.queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].data, "wait");
}

TEST_F(QueueTest, TheReaderStopsAtAboutTheRingAndComesBackForTheRest) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  // Four records of 50 bytes fill the ring; the reader takes them all, as
  // it holds less than the ring's 200 bytes before each.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(42).data(), 42), 0u);
  reader.queue.read_dq(nullptr, 0);
  EXPECT_EQ(reader.queue.CacheSize(), 168u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(42).data(), 42), 0u);
  // Now it stops after one more; its wait returns at once for the rest.
  reader.queue.read_dq(nullptr, 0);
  EXPECT_EQ(reader.queue.CacheSize(), 210u);
  EXPECT_EQ(reader.queue.read_wait(nullptr, 1), 0u);
  EXPECT_EQ(TakeCache(reader.queue).size(), 5u);
  EXPECT_EQ(ReadRecords(reader.queue).size(), 3u);
}

TEST_F(QueueTest, TheWriterRaisesOnlyASleepingReader) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  int semid = SemIdOf(reader.Infos().reader);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "one", 3), 0u);
  EXPECT_EQ(semctl(semid, 0, GETVAL), 0);
  // A reader on its way to sleep sets ReaderWaiting; the next record
  // raises it, once.
  ReadRecords(reader.queue);
  reader.Header()->flags |= ReaderWaiting;
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "two", 3), 0u);
  ASSERT_EQ(writer.queue.write(nullptr, DataPerf, "three", 5), 0u);
  EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
  EXPECT_EQ(reader.Header()->flags & (ReaderWaiting | ReaderRaising | ReaderRaised),
            static_cast<uint32_t>(ReaderRaised));
  // The raise ends the wait; the records come with the next read.
  EXPECT_EQ(reader.queue.read_wait(nullptr, 1), 0u);
  EXPECT_EQ(ReadRecords(reader.queue).size(), 2u);
}

TEST_F(QueueTest, ATerminatedQueueEndsTheReadersWait) {
  ReaderEnd reader(356, kFlagsCache);
  WriterEnd writer(reader.Infos());
  GenericList* list = reinterpret_cast<GenericList*>(1);
  EXPECT_EQ(reader.queue.read_cache(list), 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(writer.queue.raiseTerminate(), Raised);
  EXPECT_EQ(reader.queue.read_wait(nullptr, 1), ZEBRC_FAILED_TERMINATED);
}

// What happens to the reader's Notify and the header while the reader
// sleeps: the writer's mark (0: it does not take ReaderWaiting), a raise,
// a terminate (the kernel's raises for a writer that ended are one), and a
// mark that comes only after the reader woke.
struct WhileAsleep {
  uint32_t mark;
  bool raise;
  bool terminate;
  uint32_t markAfterWake;
};

// Replaces the reader's ReaderWaiting with mark, as the writer does.
void MarkRaise(ReaderEnd& reader, uint32_t mark) {
  std::atomic_ref<uint32_t> flags(reader.Header()->flags);
  uint32_t was = flags.load();
  while (!flags.compare_exchange_weak(was, (was & ~ReaderWaiting) | mark)) {
  }
}

// Whatever the writer was doing when a terminate came, the reader's waits
// report it: they return 0 until one returns 3, none waits in vain, and the
// terminate request is taken.
TEST_F(QueueTest, EveryTerminateEndsAWaitWhateverTheWriterWasDoing) {
  struct Case {
    const char* what;
    std::vector<WhileAsleep> sleeps;
  };
  const Case cases[] = {
      {"a terminate alone", {{0, false, true, 0}}},
      {"a record's raise, then a terminate", {{ReaderRaised, true, true, 0}}},
      {"a writer that ended before its raise", {{ReaderRaising, false, true, 0}}},
      {"a writer that ended before it marked its raise", {{ReaderRaising, true, true, 0}}},
      {"a raise marked after the wake-up, a terminate in the next sleep",
       {{ReaderRaising, true, false, ReaderRaised}, {0, false, true, 0}}},
      {"two records' raises, then a terminate",
       {{ReaderRaised, true, false, 0}, {ReaderRaised, true, true, 0}}},
  };
  for (const Case& c : cases) {
    ReaderEnd reader(356, kFlagsCache, 1);
    WriterEnd writer(reader.Infos());
    const int semid = SemIdOf(reader.Infos().reader);
    unsigned long result = 0;
    for (size_t call = 0; call < 4 && result == 0; ++call) {
      const WhileAsleep* asleep = call < c.sleeps.size() ? &c.sleeps[call] : nullptr;
      std::thread writerSide;
      if (asleep != nullptr) {
        writerSide = std::thread([&] {
          if (!WaitUntil([&] { return semctl(semid, 0, GETNCNT) > 0; }, std::chrono::seconds(5)))
            return;
          if (asleep->mark != 0) MarkRaise(reader, asleep->mark);
          if (asleep->raise) writer.readerNotify.raise();
          if (asleep->terminate) writer.readerNotify.raiseTerminate();
        });
      }
      result = reader.queue.read_wait(nullptr, 0);
      if (writerSide.joinable()) writerSide.join();
      if (asleep != nullptr && asleep->markAfterWake != 0)
        std::atomic_ref<uint32_t>(reader.Header()->flags).fetch_or(asleep->markAfterWake);
    }
    EXPECT_EQ(result, ZEBRC_FAILED_TERMINATED) << c.what;
    EXPECT_EQ(semctl(semid, 1, GETVAL), 0) << c.what;
    EXPECT_TRUE(TakeReports().empty()) << c.what;
  }
}

}  // namespace

// The reader places the records of its passes in shared blocks of memory.
// Records released on other threads while a few are held across many later
// passes, and after the reading thread has ended, must keep their bytes
// until their own release; then every block goes (the sanitizers see a
// piece used after its release or a block never freed). Split records are
// rebuilt among them and may be held too.
TEST_F(QueueTest, HeldRecordsOutliveTheirPassAndTheReadingThread) {
  ReaderEnd reader(156 + 4000, kFlagsCache);
  WriterEnd writer(reader.Infos());
  struct Held {
    SingleUserItem* item;
    std::string expected;
  };
  std::vector<Held> held;
  std::thread reading([&] {
    std::vector<SingleUserItem*> released;
    for (int pass = 0; pass < 40; ++pass) {
      // A record held past the pass, others released on another thread,
      // and every fifth pass a record that travels in segments.
      const std::string keep = Text(50 + pass, static_cast<char>('A' + pass % 26));
      ASSERT_EQ(writer.queue.write(nullptr, DataPerf, keep.data(), keep.size()), 0u);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(writer.queue.write(nullptr, DataPerf, Text(300).data(), 300), 0u);
      std::string split;
      if (pass % 5 == 0) {
        split = Text(6000 + pass, static_cast<char>('a' + pass % 26));
        ASSERT_EQ(writer.queue.write(nullptr, DataWFlow, split.data(), split.size()), ZEB_DQ_CACHED);
      }
      do {
        reader.queue.read_dq(nullptr, 0);
        GenericList* list = nullptr;
        reader.queue.read_cache(list);
        if (list == nullptr) continue;
        while (auto* item = SingleUserItem::Of(list->First())) {
          item->RemoveFromList();
          if (item->length == keep.size()) {
            held.push_back({item, keep});
          } else if (item->length == split.size() && !split.empty()) {
            held.push_back({item, split});
          } else {
            EXPECT_EQ(std::string(item->data, item->length), Text(300));
            released.push_back(item);
          }
        }
        delete list;
      } while (writer.queue.write_queued(nullptr) != 0 || reader.Header()->room != 4000);
      std::thread([&released] {
        for (SingleUserItem* item : released) delete item;
      }).join();
      released.clear();
    }
  });
  reading.join();
  ASSERT_EQ(held.size(), 48u);
  std::thread([&held] {
    for (Held& h : held) {
      EXPECT_EQ(std::string(h.item->data, h.item->length), h.expected);
      delete h.item;
    }
  }).join();
  EXPECT_TRUE(TakeReports().empty());
}

// Records of a type that consumers keep past their pass take memory of
// their own: 4,000 of them held, each read among records released at once,
// cost about their size, not the block that each would keep alive.
TEST_F(QueueTest, KeptRecordsCostAboutTheirSize) {
  MarkRecordTypeKept(DataError);
  ReaderEnd reader(156 + 16000, kFlagsCache);
  WriterEnd writer(reader.Infos());
  constexpr size_t kKept = 4000;
  const std::string record = Text(728);
  std::vector<SingleUserItem*> kept;
  const size_t before = AllocatedBytes();
  for (size_t pass = 0; pass < kKept; ++pass) {
    ASSERT_EQ(writer.queue.write(nullptr, DataError, record.data(), record.size()), 0u);
    for (int i = 0; i < 18; ++i)
      ASSERT_EQ(writer.queue.write(nullptr, DataPerf, record.data(), record.size()), 0u);
    ASSERT_EQ(reader.queue.read_dq(nullptr, 0), 0u);
    GenericList* list = nullptr;
    reader.queue.read_cache(list);
    ASSERT_NE(list, nullptr);
    while (auto* item = SingleUserItem::Of(list->First())) {
      item->RemoveFromList();
      if (item->type == DataError)
        kept.push_back(item);
      else
        delete item;
    }
    delete list;
  }
  const size_t held = AllocatedBytes() - before;
  EXPECT_LE(held, 2 * kKept * record.size());
  for (SingleUserItem* item : kept) delete item;
}

