// The performance intake through the agent's router and cache threads,
// against what a user would write instead. A writer process sends a stream
// of request and response records (728 bytes, one event each; theme ids in
// their last four bytes, high byte first, as the platform writes them):
//   intake:   through a data queue (a blocking writer, as an exit of a
//             blocking element) read by the agent's router loop
//             (RouteEntry, the read and hand-over step of the agent's
//             reader with a wait for one queue), whose cache thread
//             (ServeBatches), or the router itself for batches up to half
//             the ring (any batch when bound to one CPU) while the cache
//             thread idles, hands
//             every record, in an item of its own, to AnchorRef::UpdatePerfData of
//             a business element's process (statistics per service and
//             flow, one table request bound);
//   baseline: through a pipe to a reader that parses the frames and pairs
//             each response with its request in a std::unordered_map by
//             theme id, keeping the count and total service time per
//             service and flow in another.
// The records' times advance by a spacing that keeps about 0, 500 or 1,000
// requests pending in the intake (responses come 0.5 s after their request;
// requests age after 2 s; at 1,000 the cap pushes the earliest out at every
// request). Each level runs in rounds that take the two sides in turn; the
// figures are medians: records/s from the first record to the last one
// handled, the CPU time per record of the receiving threads, and for the
// intake the element lock's average hold per record (the program links its
// own pthread_mutex_lock and unlock in front of the C library's, ld --wrap).
// The writer process is forked before the element is made, so that no
// copy-on-write of the agent's heap burdens the figures.
//
// The last line is intake / baseline in records/s at 1,000 pending (at
// least 1: the intake keeps up with what a user would write).
//
// Usage: intake [records per round]
// Build it in a release build; the sanitizers distort the figures.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/cache_handoff.h"
#include "agent/cache_item.h"
#include "agent/entry_queue.h"
#include "agent/entry_router.h"
#include "agent/global_info.h"
#include "bench/bench_io.h"
#include "bench/bench_options.h"
#include "bench/bench_queue.h"
#include "bench/lock_holds.h"
#include "elements/anchor_ref.h"
#include "elements/element_clock.h"
#include "elements/element_sample.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_log.h"
#include "foundation/sysv/zeb_platform.h"
#include "platform/jol/request_detail.h"
#include "tables/zeb_table_agents.h"

namespace {

constexpr int kRounds = 5;
constexpr uint32_t kRecordBytes = 728;
constexpr uint32_t kQueueBytes = 100 * 1024;  // ZEBAPDQMAX's default

// The levels of pending requests: ms between request and response pairs.
struct Level {
  const char* name;
  uint64_t spacing;
};
constexpr Level kLevels[] = {{"0", 3000}, {"500", 6}, {"1,000", 1}};

size_t recordsPerRound = 400000;

WYDTIMESTAMP benchNow = {0, 0};
void BenchClock(WYDTIMESTAMP* now) { *now = benchNow; }

WYDTIMESTAMP At(uint64_t ms) { return {static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000)}; }

// One record of the stream, as the writer sends it.
struct Event {
  WYDTIMESTAMP time;
  uint32_t theme, flags;
};

// Pairs of a request and its response 500 ms later, pairs spacing ms apart,
// in time order; theme ids from firstTheme on.
std::vector<Event> MakeStream(size_t records, uint64_t spacing, uint32_t firstTheme) {
  const uint64_t start = 1000000000;
  struct Timed {
    uint64_t ms;
    uint32_t theme, flags;
  };
  std::vector<Timed> timed;
  for (size_t k = 0; k < records / 2; ++k) {
    const uint64_t at = start + k * spacing;
    timed.push_back({at, firstTheme + static_cast<uint32_t>(k), 1});
    timed.push_back({at + 500, firstTheme + static_cast<uint32_t>(k), 2});
  }
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.ms < b.ms; });
  std::vector<Event> events;
  for (const Timed& t : timed) events.push_back({At(t.ms), t.theme, t.flags});
  return events;
}

void Put32(std::vector<char>& record, size_t at, uint32_t value) { memcpy(record.data() + at, &value, sizeof value); }

// The 728-byte record of one event: service "QUOTESVC", business service
// "Quote" and flow "QuoteFlow", sizes 400 and 512.
std::vector<char> RecordOf(const Event& e) {
  std::vector<char> record(kRecordBytes, 0);
  Put32(record, 28, 1);
  memcpy(record.data() + 32, "QUOTESVC", 8);
  Put32(record, 168 + 20, 400);
  Put32(record, 168 + 24, 512);
  memcpy(record.data() + 168 + 294, "Quote", 5);
  memcpy(record.data() + 168 + 427, "QuoteFlow", 9);
  for (int b = 0; b < 4; ++b) record[4 + 23 - b] = static_cast<char>(e.theme >> (8 * b));
  Put32(record, 168 + 4, e.flags);
  memcpy(record.data() + 168 + 8, &e.time, sizeof e.time);
  return record;
}

// A round: the level in its low byte, the side in bit 8 (1: the pipe), the
// round's number above.
uint32_t RoundCode(size_t level, bool pipe, int number) {
  return static_cast<uint32_t>(level) | (pipe ? 0x100u : 0u) | static_cast<uint32_t>(number) << 9;
}

std::vector<Event> StreamOf(uint32_t code) {
  return MakeStream(recordsPerRound, kLevels[code & 0xFF].spacing, (code >> 9) << 24);
}

int pipeFds[2];

// The writer process's round: the stream into the queue, or framed into
// the pipe.
void WriteRound(DataQueue* queue, uint32_t code) {
  for (const Event& e : StreamOf(code)) {
    const std::vector<char> record = RecordOf(e);
    if (queue != nullptr) {
      if (queue->write(nullptr, DataPerf, record.data(), kRecordBytes) != 0) _exit(2);
      continue;
    }
    char frame[sizeof(DataQueueRecord) + kRecordBytes];
    const DataQueueRecord header = {kRecordBytes, DataPerf};
    memcpy(frame, &header, sizeof header);
    memcpy(frame + sizeof header, record.data(), kRecordBytes);
    WriteAll(pipeFds[1], frame, sizeof frame);
  }
}

// What one round of one side measured.
struct Figure {
  double recordsPerSecond;
  double cpuUsPerRecord;
  double holdUs;  // the intake's element lock, per hold
};

double ProcessCpuNs() { return static_cast<double>(Nanoseconds(CLOCK_PROCESS_CPUTIME_ID)); }

// The agent's side of one entry: its data queue with the objects that a
// registering process would add (its own notify), as a router reads it.
struct Entry {
  Entry() : writer(KeyNotify, 1), queue("intake") {
    if (queue.Create(kQueueBytes) != 0) BenchFail("entry queue");
    queue.Publish(&names.reader, &names.lock, &names.shm);
    writer.make_ref(&names.writer);
    if (queue.OpenWriter(&names.writer) != 0 ||
        queue.MakeQueue("intake", nullptr, BlockIfNecessary | QueueIfNecessary | SegmentIfNecessary, 60) != 0)
      BenchFail("entry queue");
  }
  Notify writer;
  EntryQueue queue;
  QueueNames names;
};

Figure IntakeRound(QueueWriterProcess& writer, AnchorRef* ref, uint32_t code, bool last) {
  Entry entry;
  CacheHandOff handoff;
  size_t handled = 0;
  // The clock follows the records, as it would at the pace they were made.
  auto dispatch = [&](CacheItem* record) {
    memcpy(&benchNow, record->data + 168 + 8, sizeof benchNow);
    ref->UpdatePerfData(record);
    ++handled;
  };
  if (last) lock_holds::Start(false);
  const double cpuStart = ProcessCpuNs();
  const int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  std::thread cache([&] { ServeBatches(handoff, entry.queue, dispatch); });
  writer.Start(entry.names, code);
  uint32_t flush = 0;
  const uint32_t result = RouteEntry(entry.queue, handoff, 0, nullptr, &flush, dispatch);
  cache.join();
  const double seconds = (Nanoseconds(CLOCK_MONOTONIC) - start) / 1e9;
  const double cpu = ProcessCpuNs() - cpuStart;
  const lock_holds::Figures holds = last ? lock_holds::Stop() : lock_holds::Figures();
  writer.Finish();
  if (result != ZEBRC_FAILED_TERMINATED || flush != 0 || handled != recordsPerRound)
    BenchFail("the router lost records");
  return {handled / seconds, cpu / 1e3 / static_cast<double>(handled), holds.AverageUs()};
}

// The user's reader: frames from the pipe, responses paired with their
// requests by theme id, counts and service time kept per service and flow.
Figure PipeRound(QueueWriterProcess& writer, uint32_t code) {
  struct Totals {
    uint64_t records = 0, paired = 0, serviceMs = 0;
  };
  std::unordered_map<std::string, WYDTIMESTAMP> pending;
  std::unordered_map<std::string, Totals> byServiceAndFlow;
  std::vector<char> buffer(1 << 16);
  size_t have = 0, handled = 0;
  const double cpuStart = ProcessCpuNs();
  const int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  writer.StartWithoutQueue(code);
  while (handled < recordsPerRound) {
    const ssize_t n = read(pipeFds[0], buffer.data() + have, buffer.size() - have);
    if (n <= 0) BenchFail("pipe");
    have += static_cast<size_t>(n);
    size_t at = 0;
    for (; have - at >= sizeof(DataQueueRecord) + kRecordBytes; at += sizeof(DataQueueRecord) + kRecordBytes) {
      const char* record = buffer.data() + at + sizeof(DataQueueRecord);
      std::string theme(record + 4, 24);
      uint32_t flags;
      WYDTIMESTAMP time;
      memcpy(&flags, record + 168 + 4, sizeof flags);
      memcpy(&time, record + 168 + 8, sizeof time);
      Totals& totals = byServiceAndFlow[std::string(record + 168 + 294) + '\n' + std::string(record + 168 + 427)];
      ++totals.records;
      if (flags & 1) {
        pending[theme] = time;
      } else if (auto found = pending.find(theme); found != pending.end()) {
        ++totals.paired;
        totals.serviceMs += (uint64_t{time.seconds} * 1000 + time.milliseconds) -
                            (uint64_t{found->second.seconds} * 1000 + found->second.milliseconds);
        pending.erase(found);
      }
      ++handled;
    }
    memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  const double seconds = (Nanoseconds(CLOCK_MONOTONIC) - start) / 1e9;
  const double cpu = ProcessCpuNs() - cpuStart;
  writer.Finish();
  if (byServiceAndFlow.begin()->second.paired != recordsPerRound / 2) BenchFail("pipe reader pairing");
  return {handled / seconds, cpu / 1e3 / static_cast<double>(handled), 0};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// The snapshot hook of the program (no snapshot is taken here).
void Print() { GInfo.Print(); }

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[records per round, at least 4]",
      "The performance intake through the router and cache threads against a plain reader.");
  recordsPerRound = static_cast<size_t>(
      arguments.Number("records per round", static_cast<long long>(recordsPerRound), 4, 100000000)) /
                    2 * 2;
  arguments.End();
  // The caller's key-file prefix, else one of the benchmark's own (whose
  // start-up removes what an earlier run that failed left behind).
  setenv("ZEB_KEYFILEPREFIX", "zebbenchintake", 0);
  if (PlatformInitialize("intake", 1) != 0) BenchFail("PlatformInitialize");
  if (pipe2(pipeFds, O_CLOEXEC) != 0) BenchFail("pipe");
  QueueWriterProcess writer(WriteRound);
  close(pipeFds[1]);

  setenv("JOL_HOSTNAME", "examplenode", 1);
  zebLogOk();
  GInfo.setGlobalVariables();
  GInfo.setupUVO();
  zeb_SetSampleFactory(NewElementSample);
  SetElementClock(BenchClock);
  auto elements = std::make_unique<StatBEList>();
  StatBEItem* element = elements->AddSubnode("QUOTES", ZEB_BUSINESS_ELEMENT);
  auto* ref = new AnchorRef;
  ref->registration.ElementType = ZEB_BUSINESS_ELEMENT;
  ref->registration.InitDtl.SMCtrl.PerfType = 0x80;
  ref->retaininterval = 86400;
  {
    ElementHold hold(element);
    ref->elementLink.AddToList(&element->anchorList, 0, ref);
  }
  // One interactive TFCCNTS request bound to the element.
  RequestDetail request("ZEB", "TFCCNTS");
  zeb_tfccnts_agent agent(&request, nullptr, nullptr);
  lock_holds::Watch();
  element->Lock();
  element->Unlock();
  const double clockUs = lock_holds::ClockReadUs();

  printf("%zu records a round (request and response pairs), median of %d rounds, the sides in turn\n",
         recordsPerRound, kRounds);
  double intakeAtThousand = 0, pipeAtThousand = 0;
  for (size_t level = 0; level < std::size(kLevels); ++level) {
    std::vector<double> intakeRates, intakeCpu, pipeRates, pipeCpu;
    double holdUs = 0;
    uint64_t pendingAtEnd = 0;  // after the last round
    for (int round = 0; round <= kRounds; ++round) {
      {
        ElementHold hold(element);
        element->pendingRequests.Clear();
      }
      const bool last = round == kRounds;  // the round that times the lock's holds
      const Figure intake = IntakeRound(writer, ref, RoundCode(level, false, round), last);
      {
        ElementHold hold(element);
        pendingAtEnd = element->pendingRequests.Size();
      }
      if (last) {
        holdUs = std::max(intake.holdUs - clockUs, 0.0);
        continue;
      }
      const Figure pipe = PipeRound(writer, RoundCode(level, true, round));
      intakeRates.push_back(intake.recordsPerSecond);
      intakeCpu.push_back(intake.cpuUsPerRecord);
      pipeRates.push_back(pipe.recordsPerSecond);
      pipeCpu.push_back(pipe.cpuUsPerRecord);
    }
    const double intakeRate = Median(intakeRates), pipeRate = Median(pipeRates);
    printf("%5s pending (%4llu at the end): intake %9.0f records/s, %6.3f us CPU a record, element lock held "
           "%6.3f us; pipe and map %9.0f records/s, %6.3f us CPU a record; ratio %.2f\n",
           kLevels[level].name, static_cast<unsigned long long>(pendingAtEnd), intakeRate, Median(intakeCpu),
           holdUs, pipeRate, Median(pipeCpu), intakeRate / pipeRate);
    intakeAtThousand = intakeRate;
    pipeAtThousand = pipeRate;
  }
  printf("intake: data queue -> router -> cache thread (or the router, for batches up to half the ring) -> UpdatePerfData; baseline: pipe -> reader pairing "
         "in std::unordered_map\n");
  printf("intake / pipe and map at 1,000 pending: %.2f\n", intakeAtThousand / pipeAtThousand);
  SetElementClock(nullptr);
  return 0;
}
