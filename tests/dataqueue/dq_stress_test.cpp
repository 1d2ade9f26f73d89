// The data queue between two real processes: a writer child and the reader
// in the test process. Records of random length, from 0 bytes to four
// times the ring, each carrying its sequence number (in the type word, and
// with a checksum in the data when it has room), go through in blocking and
// in local-cache mode, wrapping at every byte offset of the ring; the reader
// checks that none is lost, duplicated, reordered or corrupted. Also a
// writer killed in the middle of its work, and a signal to a writer that
// waits for room. Then eight writers while another thread damages the
// queues' headers thousands of times.
//
// ZEB_DQ_STRESS_RECORDS sets the number of random records (default 2000);
// the records that make the ring wrap at every offset come on top.
// ZEB_DQ_STRESS_DAMAGES sets the number of damages (default 4000).
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/dataqueue/dq_hooks.h"
#include "tests/dataqueue/dq_locking_writer.h"
#include "tests/dataqueue/dq_queue_support.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

// A ring of a prime number of bytes; segments of 50.
constexpr uint32_t kMax = 509;
constexpr uint32_t kSize = DQ_DATA_OFFSET + kMax;
constexpr uint32_t kSegment = kMax / 10;

uint32_t XorShift(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

uint32_t Fnv1a(const char* data, size_t n) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 16777619u;
  return hash;
}

// The content of record seq: bytes from a generator seeded by seq; from 8
// bytes on, seq in the first four and the checksum of the rest in the last.
std::string Content(uint32_t seq, uint32_t length) {
  std::string data(length, '\0');
  uint32_t state = seq * 2654435761u + 1;
  for (char& c : data) c = static_cast<char>(XorShift(state));
  if (length >= 8) {
    memcpy(data.data(), &seq, 4);
    uint32_t sum = Fnv1a(data.data(), length - 4);
    memcpy(data.data() + length - 4, &sum, 4);
  }
  return data;
}

// The records of a run and where each frame lies: the lengths, and for each
// record the write position after it. Between random records come pairs
// that put a record across the ring's end with k bytes before it, for every
// k from 1 to max - 1.
struct Plan {
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> positionAfter;
  std::set<uint32_t> splits;  // bytes before the end of every frame that wraps
  uint32_t position = 0;

  void Add(uint32_t length) {
    std::vector<uint32_t> frames;
    if (length + 8 <= kMax) {
      frames.push_back(length + 8);
    } else {
      for (uint32_t done = 0; done < length; done += kSegment)
        frames.push_back(std::min(kSegment, length - done) + 8);
    }
    for (uint32_t n : frames) {
      if (position + n > kMax) splits.insert(kMax - position);
      position = (position + n) % kMax;
    }
    lengths.push_back(length);
    positionAfter.push_back(position);
  }

  // Moves the write position to at with one or two records.
  void MoveTo(uint32_t at) {
    uint32_t gap = (at + kMax - position) % kMax;
    if (gap >= 8) {
      Add(gap - 8);
    } else if (gap > 0) {
      uint32_t first = 8 + (kMax + gap - 16) / 2;
      Add(first - 8);
      Add(kMax + gap - first - 8);
    }
  }
};

uint32_t RandomLength(uint32_t& state) {
  switch (XorShift(state) % 4) {
    case 0:
      return XorShift(state) % 17;
    case 1:
      return kMax + XorShift(state) % (3 * kMax);
    default:
      return XorShift(state) % (kMax - 7);
  }
}

Plan MakePlan(uint32_t randomRecords, uint32_t seed) {
  Plan plan;
  uint32_t state = seed;
  uint32_t perStep = randomRecords / (kMax - 1);
  uint32_t extra = randomRecords % (kMax - 1);
  for (uint32_t k = 1; k < kMax; ++k) {
    for (uint32_t i = 0; i < perStep + (k <= extra ? 1 : 0); ++i) plan.Add(RandomLength(state));
    plan.MoveTo(kMax - k);
    uint32_t low = k > 7 ? k - 7 : 0;
    plan.Add(low + XorShift(state) % (kMax - 8 - low + 1));
  }
  return plan;
}

uint32_t RandomRecords() {
  const char* text = getenv("ZEB_DQ_STRESS_RECORDS");
  return text != nullptr ? static_cast<uint32_t>(strtoul(text, nullptr, 10)) : 2000;
}

enum class Mode { kBlocking, kLocalCache };

// Data bytes that the writer lets its local cache hold before it waits for
// the reader: well under the cache's limit, so that nothing is refused.
constexpr uint32_t kCacheThrottle = 256 * 1024;

// The writer child: writes records first..first + count - 1 of the plan
// (repeating the plan's lengths when count runs past it), then raises
// terminate. Exit status 0, or what went wrong.
int WriteRecords(const QueueInfos& infos, const Plan& plan, Mode mode, uint32_t count) {
  WriterEnd writer(infos);
  if (!writer.queue.Valid()) return 2;
  for (uint32_t seq = 0; seq < count; ++seq) {
    uint32_t length = plan.lengths[seq % plan.lengths.size()];
    std::string data = Content(seq, length);
    unsigned long result = writer.queue.write(nullptr, seq & DQ_TYPE_MASK, data.data(), length);
    if (mode == Mode::kBlocking) {
      if (result != 0) return 3;
      // Only this process moves w_index: the record lies where planned.
      if (seq < plan.lengths.size() &&
          static_cast<DataQueueInfo*>(writer.shm.address(0))->w_index != plan.positionAfter[seq])
        return 4;
      continue;
    }
    if (result != 0 && result != ZEB_DQ_CACHED) return 5;
    while (writer.queue.CacheSize() > kCacheThrottle && writer.queue.write_queued(nullptr) != 0)
      usleep(100);
  }
  while (writer.queue.write_queued(nullptr) != 0) usleep(100);
  return writer.queue.raiseTerminate() == Raised ? 0 : 6;
}

// The reader's side of a run: checks each record against the plan.
class Checker {
 public:
  explicit Checker(const Plan& plan) : plan_(plan) {}

  // Takes the records that the queue has handed over; false at the first
  // one that is not the next of the plan, intact.
  bool Take(DataQueue& queue) {
    for (const Taken& t : TakeCache(queue)) {
      uint32_t length = plan_.lengths[next_ % plan_.lengths.size()];
      if (t.type != (next_ & DQ_TYPE_MASK)) {
        failure_ = "record " + std::to_string(next_) + " came as " + std::to_string(t.type);
        return false;
      }
      if (t.data.size() != length || t.data != Content(next_, length)) {
        failure_ = "record " + std::to_string(next_) + " corrupted";
        return false;
      }
      if (length >= 8) {
        uint32_t sum;
        memcpy(&sum, t.data.data() + length - 4, 4);
        if (sum != Fnv1a(t.data.data(), length - 4)) {
          failure_ = "record " + std::to_string(next_) + " checksum";
          return false;
        }
      }
      ++next_;
    }
    return true;
  }

  uint32_t Received() const { return next_; }
  const std::string& Failure() const { return failure_; }

 private:
  const Plan& plan_;
  uint32_t next_ = 0;
  std::string failure_;
};

// Reads until the writer's terminate (or until stopAfter records, when
// given, then calls onStop once). Returns false when a record was wrong or
// a read failed.
bool ReadUntilTerminate(ReaderEnd& reader, Checker& checker, uint32_t stopAfter = 0,
                        const std::function<void()>& onStop = nullptr) {
  bool stopped = false;
  for (;;) {
    if (reader.queue.read_dq(nullptr, 0) != 0 || !checker.Take(reader.queue)) return false;
    if (onStop && !stopped && checker.Received() >= stopAfter) {
      stopped = true;
      onStop();
    }
    unsigned long waited = reader.queue.read_wait(nullptr, 1);
    if (waited == ZEBRC_FAILED_TERMINATED) break;
    if (waited != 0) return false;
  }
  return reader.queue.read_dq(nullptr, 1) == 0 && checker.Take(reader.queue);
}

class StressTest : public SysvTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(StressTest, EveryRecordArrivesOnceInOrderAndIntact) {
  Mode mode = GetParam();
  Plan plan = MakePlan(RandomRecords(), 12345);
  ASSERT_EQ(plan.splits.size(), kMax - 1) << "the plan misses a wrap offset";
  uint32_t flags = QueueIfNecessary | SegmentIfNecessary;
  if (mode == Mode::kBlocking) flags |= BlockIfNecessary;
  ReaderEnd reader(kSize, flags);
  ASSERT_EQ(reader.queue.Valid(), 1);
  QueueInfos infos = reader.Infos();
  auto count = static_cast<uint32_t>(plan.lengths.size());
  pid_t child = StartChild([&] { return WriteRecords(infos, plan, mode, count); });
  Checker checker(plan);
  bool read = ReadUntilTerminate(reader, checker);
  if (!read) kill(child, SIGKILL);
  EXPECT_TRUE(read) << checker.Failure();
  EXPECT_EQ(checker.Received(), count);
  EXPECT_EQ(JoinChild(child), 0);
  EXPECT_EQ(reader.Header()->room, kMax);
  std::vector<unsigned long> reports = TakeReports();
  EXPECT_TRUE(reports.empty()) << reports.front();
}

INSTANTIATE_TEST_SUITE_P(Modes, StressTest, ::testing::Values(Mode::kBlocking, Mode::kLocalCache),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::kBlocking ? "Blocking" : "LocalCache";
                         });

class LockingWriterTest : public SysvTest {};

// A writer that locks (as a platform subsystem does) against the reader:
// every record arrives once, in order and intact, wrapping at every offset,
// with nothing reported; the reader never resets the queue.
TEST_F(LockingWriterTest, EveryRecordArrivesOnceInOrderAndIntact) {
  Plan plan = MakePlan(RandomRecords(), 4321);
  ReaderEnd reader(kSize, BlockIfNecessary | SegmentIfNecessary);
  ASSERT_EQ(reader.queue.Valid(), 1);
  QueueInfos infos = reader.Infos();
  auto count = static_cast<uint32_t>(plan.lengths.size());
  pid_t child = StartChild([&] {
    Notify readerNotify(&infos.reader), writerNotify(&infos.writer);
    Lock lock(&infos.lock);
    Shm shm(&infos.shm);
    LockingWriter writer(shm.address(0), &lock, &readerNotify, &writerNotify, 60);
    for (uint32_t seq = 0; seq < count; ++seq) {
      std::string data = Content(seq, plan.lengths[seq]);
      if (writer.Write(seq & DQ_TYPE_MASK, data.data(), plan.lengths[seq]) != 0) return 1;
    }
    return readerNotify.raiseTerminate() == Raised ? 0 : 2;
  });
  Checker checker(plan);
  bool read = ReadUntilTerminate(reader, checker);
  if (!read) kill(child, SIGKILL);
  EXPECT_TRUE(read) << checker.Failure();
  EXPECT_EQ(checker.Received(), count);
  EXPECT_EQ(JoinChild(child), 0);
  EXPECT_EQ(reader.Header()->room, kMax);
  EXPECT_EQ(reader.Header()->flags & LockFreeWriter, 0u);
  std::vector<unsigned long> reports = TakeReports();
  EXPECT_TRUE(reports.empty()) << reports.front();
}

class WriterEndTest : public SysvTest {};

// A writer killed at a different moment in each round: the reader sees the
// terminate that the kernel raises for it, and what it got is the plan's
// first records, whole; a split record cut short is dropped.
TEST_F(WriterEndTest, AKilledWriterLeavesAQueueTheReaderEnds) {
  Plan plan = MakePlan(400, 777);
  uint32_t state = 99;
  for (int round = 0; round < 12; ++round) {
    ReaderEnd reader(kSize, BlockIfNecessary | QueueIfNecessary | SegmentIfNecessary);
    QueueInfos infos = reader.Infos();
    pid_t child = StartChild([&] { return WriteRecords(infos, plan, Mode::kBlocking, 1u << 30); });
    uint32_t stopAfter = 1 + XorShift(state) % 300;
    uint32_t spin = XorShift(state) % 20000;
    Checker checker(plan);
    bool read = ReadUntilTerminate(reader, checker, stopAfter, [&] {
      for (volatile uint32_t i = 0; i < spin;) i = i + 1;
      kill(child, SIGKILL);
    });
    kill(child, SIGKILL);
    EXPECT_TRUE(read) << checker.Failure();
    EXPECT_GE(checker.Received(), stopAfter);
    EXPECT_EQ(JoinChild(child), 128 + SIGKILL);
    TakeReports();
  }
}

int signalPipe[2];

void NoteSignal(int) {
  char c = 's';
  ssize_t n = write(signalPipe[1], &c, 1);
  (void)n;
}

// Signals that interrupt a writer's wait for room neither end the wait nor
// lose the record: the writer goes on waiting and writes it once there is
// room.
TEST_F(WriterEndTest, ASignalDoesNotEndTheWaitForRoom) {
  ASSERT_EQ(pipe(signalPipe), 0);
  ReaderEnd reader(356, BlockIfNecessary | SegmentIfNecessary);
  QueueInfos infos = reader.Infos();
  pid_t child = StartChild([&] {
    struct sigaction action = {};
    action.sa_handler = NoteSignal;  // no SA_RESTART
    sigaction(SIGUSR1, &action, nullptr);
    WriterEnd writer(infos);
    std::string first = Content(0, 150), second = Content(1, 100);
    if (writer.queue.write(nullptr, 0, first.data(), 150) != 0) return 1;
    if (writer.queue.write(nullptr, 1, second.data(), 100) != 0) return 2;
    return writer.queue.raiseTerminate() == Raised ? 0 : 3;
  });
  int writerSet = SemIdOf(infos.writer);
  auto awaitWaiter = [&] {
    while (semctl(writerSet, 0, GETNCNT) < 1) usleep(1000);
  };
  for (int i = 0; i < 3; ++i) {
    awaitWaiter();
    kill(child, SIGUSR1);
    char c;
    ASSERT_EQ(read(signalPipe[0], &c, 1), 1);
  }
  awaitWaiter();
  Plan plan;
  plan.lengths = {150, 100};
  Checker checker(plan);
  bool read = ReadUntilTerminate(reader, checker);
  if (!read) kill(child, SIGKILL);
  EXPECT_TRUE(read) << checker.Failure();
  EXPECT_EQ(checker.Received(), 2u);
  EXPECT_EQ(JoinChild(child), 0);
  close(signalPipe[0]);
  close(signalPipe[1]);
}

// Eight writers, each in a process of its own with a queue of its own,
// half of them blocking and half keeping records in their local cache,
// write numbered records of many lengths while a thread of the reader's
// process stores damaged words into the headers (room 0, 7 over a room of
// 7 or more, or past the ring; the read or write position past the ring),
// thousands of times, at
// any moment of the writers' and the reader's work. The reader reads all
// queues in turn. Every record written is taken once, in order and intact,
// or counted as lost (by its writer, or by a repair that dropped its
// bytes), and no record that was not written is taken; and a damaged
// header word costs no record.
constexpr int kDamagedWriters = 8;

uint32_t DamageLength(uint32_t seq) { return 1 + seq * 37 % 120; }

uint32_t Damages() {
  const char* text = getenv("ZEB_DQ_STRESS_DAMAGES");
  return text != nullptr ? static_cast<uint32_t>(strtoul(text, nullptr, 10)) : 4000;
}

// Stores room into the room word when that claims no more free bytes than
// the word did. A room word that claims free bytes which the ring does not
// have (7 over a true room of 3, say) is one that neither side can tell
// from a true one: the writer fills those bytes, over records that the
// reader has not read yet. Such a damage is no test of the queue, and is
// not made.
void ClaimLessRoom(uint32_t& word, uint32_t room) {
  std::atomic_ref<uint32_t> shared(word);
  uint32_t now = shared.load();
  if (now >= room && now <= kMax) shared.compare_exchange_strong(now, room);
}

// What the writers tell the reader, in memory that they share with it.
struct DamageShared {
  struct Writer {
    std::atomic<uint32_t> written{0};  // records 0 .. written - 1 were written
    std::atomic<uint32_t> lost{0};     // of them, those that the writer counted lost
    std::atomic<uint64_t> lostBytes{0};
  };
  std::atomic<bool> stop{false};
  std::array<Writer, kDamagedWriters> writers;
};

int WriteUntilStopped(const QueueInfos& infos, DamageShared::Writer& tally,
                      const std::atomic<bool>& stop) {
  WriterEnd writer(infos);
  if (!writer.queue.Valid()) return 2;
  uint32_t seq = 0;
  auto count = [&](unsigned long result, uint32_t length) {
    if (result != 0 && result != ZEB_DQ_CACHED) {
      tally.lost.fetch_add(1);
      tally.lostBytes.fetch_add(length + 8);
    }
    // Records of the local cache that a failed write discarded: their
    // bytes are unknown here, and the check below fails on any loss.
    tally.lost.fetch_add(writer.queue.TakeDiscarded());
  };
  // One record more after the stop, so that the writer meets whatever
  // the last damage left.
  for (bool last = false; !last; ++seq) {
    last = stop.load();
    const uint32_t length = DamageLength(seq);
    const std::string data = Content(seq, length);
    count(writer.queue.write(nullptr, seq & DQ_TYPE_MASK, data.data(), length), length);
    tally.written.store(seq + 1);
    while (writer.queue.CacheSize() > kCacheThrottle && writer.queue.write_queued(nullptr) != 0)
      usleep(100);
  }
  for (int tries = 0; writer.queue.write_queued(nullptr) != 0; ++tries) {
    if (tries == 100000) return 3;
    usleep(100);
  }
  return 0;
}

// The reader's record of one queue.
struct DamagedQueue {
  std::unique_ptr<ReaderEnd> reader;
  pid_t writer = -1;
  int status = -1;
  std::vector<bool> taken;
  int64_t last = -1;
  uint64_t droppedBytes = 0;
  std::string failure;

  // Takes what the queue has; false when nothing came.
  bool Read() {
    reader->queue.read_dq(nullptr, 0);
    droppedBytes += reader->queue.TakeResets().bytes;
    const std::vector<Taken> records = TakeCache(reader->queue);
    for (const Taken& t : records) {
      const uint32_t seq = t.type;
      if (static_cast<int64_t>(seq) <= last && failure.empty())
        failure = "record " + std::to_string(seq) + " after " + std::to_string(last);
      if (t.data != Content(seq, DamageLength(seq)) && failure.empty())
        failure = "record " + std::to_string(seq) + " not as written";
      last = std::max<int64_t>(last, seq);
      if (taken.size() <= seq) taken.resize(seq + 1);
      taken[seq] = true;
    }
    return !records.empty();
  }
};

class DamageStressTest : public SysvTest {};

TEST_F(DamageStressTest, DamagedHeadersCostNoRecordUnderEightWriters) {
  void* memory = mmap(nullptr, sizeof(DamageShared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) DamageShared;
  std::array<DamagedQueue, kDamagedWriters> queues;
  for (int i = 0; i < kDamagedWriters; ++i) {
    const uint32_t blocking = i % 2 == 0 ? uint32_t{BlockIfNecessary} : 0u;
    const uint32_t flags = blocking | QueueIfNecessary | SegmentIfNecessary;
    queues[i].reader = std::make_unique<ReaderEnd>(kSize, flags);
    ASSERT_EQ(queues[i].reader->queue.Valid(), 1);
  }
  // The writers are forked before the damaging thread starts.
  for (int i = 0; i < kDamagedWriters; ++i) {
    const QueueInfos infos = queues[i].reader->Infos();
    queues[i].writer =
        StartChild([&] { return WriteUntilStopped(infos, shared->writers[i], shared->stop); });
  }
  const uint32_t damages = Damages();
  std::atomic<uint32_t> done{0};
  std::thread damager([&] {
    uint32_t state = 4242;
    for (; done.load() < damages; done.fetch_add(1)) {
      DataQueueInfo* h = queues[XorShift(state) % kDamagedWriters].reader->Header();
      const uint32_t past = kMax + XorShift(state) % 100000;
      switch (XorShift(state) % 5) {
        case 0: std::atomic_ref<uint32_t>(h->room).store(0); break;
        case 1: ClaimLessRoom(h->room, 7); break;
        case 2: std::atomic_ref<uint32_t>(h->room).store(past); break;
        case 3: std::atomic_ref<uint32_t>(h->r_index).store(past); break;
        default: std::atomic_ref<uint32_t>(h->w_index).store(past); break;
      }
      // Mostly a moment, now and then a while in which records stream.
      const uint32_t pause = XorShift(state) % 8 == 0 ? 100000 : 4000;
      for (uint32_t spins = XorShift(state) % pause; spins > 0; --spins) {
        if (spins % 500 == 0) sched_yield();
      }
    }
    shared->stop.store(true);
  });
  // The reader reads every queue in turn until its writer has ended and
  // nothing more comes.
  int running = kDamagedWriters;
  bool failed = false;
  for (int idle = 0; (running > 0 || idle < 3) && !failed;) {
    bool any = false;
    for (DamagedQueue& q : queues) {
      any = q.Read() || any;
      failed = failed || !q.failure.empty();
      if (q.status >= 0) continue;
      int status = 0;
      if (waitpid(q.writer, &status, WNOHANG) == q.writer) {
        q.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        --running;
      }
    }
    idle = any || running > 0 ? 0 : idle + 1;
    if (!any) sched_yield();
  }
  if (failed) {
    shared->stop.store(true);
    for (DamagedQueue& q : queues) {
      if (q.status < 0) {
        kill(q.writer, SIGKILL);
        q.status = JoinChild(q.writer);
      }
    }
  }
  damager.join();
  EXPECT_EQ(done.load(), damages);
  uint64_t records = 0;
  for (int i = 0; i < kDamagedWriters; ++i) {
    SCOPED_TRACE("writer " + std::to_string(i));
    DamagedQueue& q = queues[i];
    const DamageShared::Writer& tally = shared->writers[i];
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.failure, "") << "a record that was not written, or not as written, was taken";
    const uint32_t written = tally.written.load();
    records += written;
    q.taken.resize(std::max<size_t>(q.taken.size(), written));
    EXPECT_EQ(q.taken.size(), written) << "records taken beyond the last written";
    uint64_t missing = 0;
    uint32_t taken = 0;
    for (uint32_t seq = 0; seq < written; ++seq) {
      if (q.taken[seq])
        ++taken;
      else
        missing += DamageLength(seq) + 8;
    }
    // Delivered and counted make up what was written...
    EXPECT_EQ(missing, q.droppedBytes + tally.lostBytes.load())
        << taken << " of " << written << " records taken, " << tally.lost.load()
        << " counted by the writer, " << q.droppedBytes << " bytes dropped by the reader";
    // ... and a damaged header word costs no record.
    EXPECT_EQ(taken, written);
    EXPECT_EQ(tally.lost.load(), 0u);
    EXPECT_EQ(q.droppedBytes, 0u);
  }
  std::cout << records << " records through " << kDamagedWriters << " queues, " << done.load()
            << " damages\n";
  TakeReports();
  queues = {};
  munmap(memory, sizeof(DamageShared));
}

}  // namespace
