// The data queue against a pipe, the transport a user would pick instead.
// A child process writes records and this process reads them, through the
// data queue (a blocking writer, read as the agent's router reads) and
// through a pipe (one write per record, framed by its length; the reader
// reads in large chunks). For records of 100, 728, 1532 and 4096 bytes:
//   (a) throughput, the sides placed by the scheduler, with the reader's and
//       the writer's CPU time per record;
//   (b) the same with both sides pinned to one CPU;
//   (c) one record per millisecond: write() p50 and p99, write-to-read p99
//       and the reader's CPU time per record, over rounds of one second that
//       the two transports take in turn;
//   (d) at 728 bytes, three writers, a queue (a pipe) each, and one reader
//       that reads them in turn and spends longer on each record than a
//       writer does, so that the writers wait for room: the writers' CPU
//       time per record and records/s, placed by the scheduler, with the
//       reader alone on one CPU, and all on one CPU.
// Then 728-byte records through the exit library's real write path: a
// stand-in platform process writes requests and responses in turn, each
// pair with a theme id of its own, through zebspipe into a running zebapipe
// (a blocking element) until the agent counts them all in TFCCNTS, against
// the same platform process writing them through an exit that writes into a
// pipe (bench/pipe_exit) until the pipe's reader has them all; the two in
// turn. Throughput figures are medians of three runs, the transports' runs
// in turn. Every ratio is printed "queue better" > 1; the last line,
// "worst throughput/CPU ratio", is the worst of the throughput and CPU rows:
// (a) and (b) records/s and reader and writer CPU per record, (c) reader
// CPU per record, at every size, and the exit path. The (d) rows stay out of
// it: they compare a data queue with a pipe of another size (the pipe's
// buffer is the kernel's), and serve to compare the writers' cost from one
// version of the queue to the next. The latency rows of (c)
// stay beside them but out of that line: on a shared machine the
// scheduler sets them, for the pipe as much as for the queue.
//
// Usage: dataqueue [records per run [data-queue bytes [paced seconds
//        [exit-path records]]]]
//        dataqueue --throughput [records per run]: the (a) rows alone
//        dataqueue --paced [records per run [data-queue bytes [paced seconds]]]:
//        the (c) rows at 728 bytes alone
//        dataqueue --exit [exit-path records]: the exit path's row alone
//        dataqueue --writers [records per writer [data-queue bytes [reader ns
//        per record]]]: the (d) rows alone
// Build it in a release build; the sanitizers distort the figures.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_queue.h"
#include "bench/bench_zebapipe.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/sysv/zeb_semaphore.h"

extern char** environ;

// The data queue's program hooks.
void zebError(void*, unsigned long retCode, unsigned long, unsigned long reason, unsigned long,
              unsigned long, unsigned long line, const char* function, const char*,
              const char*, const char* detail) {
  fprintf(stderr, "report %lu (%s) reason %lu in %s line %lu\n", retCode, detail, reason,
          function, line);
}
SingleUserItem* AllocItem() { return new (std::nothrow) SingleUserItem; }

namespace {

const uint32_t kSizes[] = {100, 728, 1532, 4096};
constexpr uint32_t kRatioSize = 728;
constexpr int kRuns = 3;
constexpr auto kPacePeriod = std::chrono::milliseconds(1);
// Paced runs go in rounds of one second.
constexpr uint32_t kRoundRecords = std::chrono::seconds(1) / kPacePeriod;

using Clock = std::chrono::steady_clock;

int64_t NowNanoseconds() { return Nanoseconds(CLOCK_MONOTONIC); }

double ProcessCpuSeconds() {
  timespec used;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

// The value at fraction q of sorted values.
double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

// Where the two sides run.
enum class Placement { kScheduler, kOneCpu };

// A record: its sequence number in the first four bytes, in paced runs its
// send time (CLOCK_MONOTONIC nanoseconds) in the next eight.
struct Stamp {
  uint32_t seq;
  int64_t sent;
};

void StampTimed(std::vector<char>& record, uint32_t seq, int64_t sent) {
  memcpy(record.data(), &seq, 4);
  memcpy(record.data() + 4, &sent, 8);
}

Stamp StampOf(const char* record) {
  Stamp stamp;
  memcpy(&stamp.seq, record, 4);
  memcpy(&stamp.sent, record + 4, 8);
  return stamp;
}

// What the reader keeps of each record of a paced run.
struct Receipts {
  uint32_t next = 0;
  std::vector<double> latencies;  // microseconds
  bool paced = false;

  void Take(const char* record, uint32_t length, uint32_t size, const char* transport) {
    Stamp stamp = StampOf(record);
    if (length != size || stamp.seq != next++) {
      fprintf(stderr, "%s: record %u out of order or cut\n", transport, stamp.seq);
      exit(1);
    }
    if (paced) latencies.push_back((NowNanoseconds() - stamp.sent) / 1e3);
  }
};

// The writer's side of a run: records of size bytes, one per period when
// paced (then each write's time is kept, in microseconds).
struct WriterRun {
  uint32_t size;
  uint32_t records;
  bool paced;
  std::vector<double> writeTimes;

  template <class WriteOne>
  void Run(WriteOne writeOne) {
    std::vector<char> record(size, 'r');
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (uint32_t seq = 0; seq < records; ++seq) {
      if (paced) {
        next.tv_nsec += std::chrono::nanoseconds(kPacePeriod).count();
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
      }
      int64_t start = NowNanoseconds();
      StampTimed(record, seq, start);
      writeOne(record);
      if (paced) writeTimes.push_back((NowNanoseconds() - start) / 1e3);
    }
  }
};

// One transport: Open in the parent before the fork, Write in the child,
// Read in the parent until every record is in, Close after.
struct Transport {
  const char* name;
  std::function<void(uint32_t size)> open;
  std::function<void(WriterRun& run)> write;
  std::function<void(uint32_t size, uint32_t records, Receipts& receipts)> read;
  std::function<void()> close;
};

// What the paced runs of one transport measured, pooled over their rounds.
struct PacedSamples {
  std::vector<double> writeTimes;  // microseconds
  std::vector<double> latencies;   // microseconds
  double readerCpuSeconds = 0;
  uint32_t records = 0;

  double ReaderCpuPerRecord() const { return readerCpuSeconds * 1e6 / records; }
};

// What one run measured: the seconds from the go to the last record read,
// and the CPU seconds of the reader (this process) and of the writer.
struct RunFigures {
  double seconds;
  double readerCpu;
  double writerCpu;
};

// Runs records of size bytes through t. paced: one record per period, and
// what the run measured is added to it.
RunFigures TimeRun(Transport& t, uint32_t size, uint32_t records, Placement placement,
                   PacedSamples* paced = nullptr) {
  int ready[2], go[2], results[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) BenchFail("pipe");
  RunOnOneCpu(placement == Placement::kOneCpu);
  t.open(size);
  pid_t child = fork();
  if (child < 0) BenchFail("fork");
  if (child == 0) {
    char c = 'x';
    WriteAll(ready[1], &c, 1);
    ReadAll(go[0], &c, 1);
    WriterRun run{size, records, paced != nullptr, {}};
    const double cpuStart = ProcessCpuSeconds();
    t.write(run);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    auto count = static_cast<uint32_t>(run.writeTimes.size());
    WriteAll(results[1], &cpu, sizeof cpu);
    WriteAll(results[1], &count, sizeof count);
    WriteAll(results[1], run.writeTimes.data(), count * sizeof(double));
    _exit(0);
  }
  const CleanUpOnInterrupt endChild([child] { EndChild(child); });
  char c;
  ReadAll(ready[0], &c, 1);
  Receipts receipts;
  receipts.paced = paced != nullptr;
  double cpuStart = ProcessCpuSeconds();
  auto start = Clock::now();
  WriteAll(go[1], &c, 1);
  t.read(size, records, receipts);
  auto end = Clock::now();
  double cpu = ProcessCpuSeconds() - cpuStart;
  double writerCpu = 0;
  uint32_t count = 0;
  ReadAll(results[0], &writerCpu, sizeof writerCpu);
  ReadAll(results[0], &count, sizeof count);
  std::vector<double> writeTimes(count);
  ReadAll(results[0], writeTimes.data(), count * sizeof(double));
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) BenchFail("writer");
  t.close();
  for (int fd : {ready[0], ready[1], go[0], go[1], results[0], results[1]}) close(fd);
  RunOnOneCpu(false);
  if (paced != nullptr) {
    paced->writeTimes.insert(paced->writeTimes.end(), writeTimes.begin(), writeTimes.end());
    paced->latencies.insert(paced->latencies.end(), receipts.latencies.begin(),
                            receipts.latencies.end());
    paced->readerCpuSeconds += cpu;
    paced->records += records;
  }
  return {std::chrono::duration<double>(end - start).count(), cpu, writerCpu};
}

// (c): rounds of one second, the transports' in turn, so that a change in
// the machine's load meets them alike.
std::vector<PacedSamples> Paced(const std::vector<Transport*>& transports, uint32_t size,
                                uint32_t seconds) {
  std::vector<PacedSamples> samples(transports.size());
  for (uint32_t round = 0; round < seconds; ++round) {
    for (size_t i = 0; i < transports.size(); ++i)
      (void)TimeRun(*transports[i], size, kRoundRecords, Placement::kScheduler, &samples[i]);
  }
  return samples;
}

Transport DataQueueTransport(uint32_t queueBytes) {
  auto objects = std::make_shared<BenchQueue*>(nullptr);
  Transport t;
  t.name = "data queue";
  t.open = [objects, queueBytes](uint32_t) {
    *objects = new BenchQueue(queueBytes);
    if (!(*objects)->queue.Valid()) BenchFail("data queue");
  };
  t.write = [objects](WriterRun& run) {
    BenchQueue& o = **objects;
    Notify reader(&o.names.reader), writer(&o.names.writer);
    Lock lock(&o.names.lock);
    Shm shm(&o.names.shm);
    DataQueue queue(nullptr, &shm, 0, nullptr, nullptr, &reader, &writer, &lock, 0, 60);
    run.Run([&](std::vector<char>& record) {
      if (queue.write(nullptr, DataPerf, record.data(), record.size()) != 0) _exit(2);
    });
    queue.raiseTerminate();
  };
  // As the agent's router reads: read_dq, read_cache, read_wait without a
  // time limit; the terminate's last records come with flush.
  t.read = [objects](uint32_t size, uint32_t records, Receipts& receipts) {
    DataQueue& queue = (*objects)->queue;
    int flush = 0;
    while (receipts.next < records) {
      if (queue.read_dq(nullptr, flush) != 0) BenchFail("read_dq");
      GenericList* list = nullptr;
      queue.read_cache(list);
      if (list != nullptr) {
        while (list->NumItems() > 0) {
          SingleUserItem* item = SingleUserItem::Of(list->First());
          receipts.Take(item->data, item->length, size, "data queue");
          delete item;
        }
        delete list;
      }
      if (receipts.next == records || flush) continue;
      unsigned long waited = queue.read_wait(nullptr, 1);
      if (waited == ZEBRC_FAILED_TERMINATED) flush = 1;
      else if (waited != 0) BenchFail("read_wait");
    }
  };
  t.close = [objects] {
    delete *objects;
    *objects = nullptr;
  };
  return t;
}

Transport PipeTransport() {
  auto fds = std::make_shared<std::array<int, 2>>();
  Transport t;
  t.name = "pipe";
  t.open = [fds](uint32_t) {
    if (pipe2(fds->data(), O_CLOEXEC) != 0) BenchFail("pipe");
  };
  t.write = [fds](WriterRun& run) {
    close((*fds)[0]);
    std::vector<char> frame(4 + run.size);
    memcpy(frame.data(), &run.size, 4);
    run.Run([&](std::vector<char>& record) {
      memcpy(frame.data() + 4, record.data(), record.size());
      if (write((*fds)[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        _exit(2);
    });
  };
  t.read = [fds](uint32_t size, uint32_t records, Receipts& receipts) {
    close((*fds)[1]);
    std::vector<char> buffer(1 << 16);
    size_t have = 0;
    while (receipts.next < records) {
      ssize_t n = read((*fds)[0], buffer.data() + have, buffer.size() - have);
      if (n <= 0) BenchFail("pipe read");
      have += static_cast<size_t>(n);
      size_t at = 0;
      while (have - at >= 4 + size) {
        uint32_t length;
        memcpy(&length, buffer.data() + at, 4);
        receipts.Take(buffer.data() + at + 4, length, size, "pipe");
        at += 4 + size;
      }
      memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
    }
  };
  t.close = [fds] { close((*fds)[0]); };
  return t;
}

// The wake-up that the data queue's protocol names, alone: the writer
// copies each record into a slot of its own in shared memory and raises a
// System V semaphore; the reader waits on it and copies the record out.
// No transport a user would pick (no flow control: a slot per record of a
// round), but what a semaphore's wake-up costs next to a pipe's: a floor
// for the data queue's paced figures.
Transport SemaphoreTransport() {
  struct Slots {
    int semid = -1;
    char* bytes = nullptr;
    size_t length = 0;
  };
  auto slots = std::make_shared<Slots>();
  Transport t;
  t.name = "semaphore";
  t.open = [slots](uint32_t size) {
    slots->semid = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    slots->length = size_t{size} * kRoundRecords;
    void* bytes = mmap(nullptr, slots->length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
    if (slots->semid < 0 || bytes == MAP_FAILED) BenchFail("semaphore");
    slots->bytes = static_cast<char*>(bytes);
  };
  t.write = [slots](WriterRun& run) {
    if (run.records > kRoundRecords) _exit(2);
    char* slot = slots->bytes;
    run.Run([&](std::vector<char>& record) {
      memcpy(slot, record.data(), record.size());
      slot += record.size();
      struct sembuf raise = {0, 1, 0};
      if (SemOp(slots->semid, &raise, 1) != 0) _exit(2);
    });
  };
  t.read = [slots](uint32_t size, uint32_t records, Receipts& receipts) {
    const char* slot = slots->bytes;
    while (receipts.next < records) {
      struct sembuf wait = {0, -1, 0};
      if (SemOp(slots->semid, &wait, 1) != 0) BenchFail("semaphore wait");
      receipts.Take(slot, size, size, "semaphore");
      slot += size;
    }
  };
  t.close = [slots] {
    semctl(slots->semid, 0, IPC_RMID);
    munmap(slots->bytes, slots->length);
  };
  return t;
}

// Throughput of one transport: records/s and the CPU microseconds per
// record of reader and writer, each the median of kRuns runs.
struct Throughput {
  double recordsPerSecond;
  double readerUs;
  double writerUs;
};

// The throughput of each transport, their runs taken in turn.
std::vector<Throughput> Throughputs(const std::vector<Transport*>& transports, uint32_t size,
                                    uint32_t records, Placement placement) {
  std::vector<std::vector<RunFigures>> runs(transports.size());
  for (int run = 0; run < kRuns; ++run) {
    for (size_t i = 0; i < transports.size(); ++i)
      runs[i].push_back(TimeRun(*transports[i], size, records, placement));
  }
  std::vector<Throughput> figures;
  for (const std::vector<RunFigures>& r : runs) {
    std::vector<double> seconds, reader, writer;
    for (const RunFigures& f : r) {
      seconds.push_back(f.seconds);
      reader.push_back(f.readerCpu * 1e6 / records);
      writer.push_back(f.writerCpu * 1e6 / records);
    }
    figures.push_back({records / Median(seconds), Median(reader), Median(writer)});
  }
  return figures;
}

// ---- (d) Three writers, the reader saturated -----------------------------

constexpr int kWriters = 3;
// The reader's own work on each record of (d) by default: more than a
// writer spends on one, so that the reader is the bottleneck and the
// writers wait for room, as platform processes do behind a busy agent.
constexpr auto kSaturatedWork = std::chrono::nanoseconds(1000);

// Where the reader and the writers of (d) run.
enum class Crowd { kScheduler, kReaderOnOneCpu, kOneCpu };

// A transport of (d): a channel per writer, made before the writers start;
// write runs in writer w's process; read takes what channel w holds now,
// without waiting, and passes each record to take; returns how many.
struct CrowdTransport {
  const char* name;
  std::function<void()> open;
  std::function<void(int w, uint32_t records)> write;
  std::function<uint32_t(int w, const std::function<void(const char*, uint32_t)>& take)> read;
  std::function<void()> close;
};

CrowdTransport DataQueueCrowd(uint32_t queueBytes) {
  auto objects = std::make_shared<std::vector<std::unique_ptr<BenchQueue>>>();
  CrowdTransport t;
  t.name = "data queue";
  t.open = [objects, queueBytes] {
    for (int w = 0; w < kWriters; ++w) {
      objects->push_back(std::make_unique<BenchQueue>(queueBytes));
      if (!objects->back()->queue.Valid()) BenchFail("data queue");
    }
  };
  t.write = [objects](int w, uint32_t records) {
    QueueNames& names = (*objects)[static_cast<size_t>(w)]->names;
    Notify reader(&names.reader), writer(&names.writer);
    Lock lock(&names.lock);
    Shm shm(&names.shm);
    DataQueue queue(nullptr, &shm, 0, nullptr, nullptr, &reader, &writer, &lock, 0, 60);
    WriteBenchRecords(queue, kRatioSize, records);
  };
  t.read = [objects](int w, const std::function<void(const char*, uint32_t)>& take) {
    DataQueue& queue = (*objects)[static_cast<size_t>(w)]->queue;
    if (queue.read_dq(nullptr, 0) != 0) BenchFail("read_dq");
    GenericList* list = nullptr;
    queue.read_cache(list);
    uint32_t n = 0;
    if (list == nullptr) return n;
    while (list->NumItems() > 0) {
      SingleUserItem* item = SingleUserItem::Of(list->First());
      take(item->data, item->length);
      delete item;
      ++n;
    }
    delete list;
    return n;
  };
  t.close = [objects] { objects->clear(); };
  return t;
}

CrowdTransport PipeCrowd() {
  struct Pipe {
    int fds[2];
    std::vector<char> buffer = std::vector<char>(1 << 16);
    size_t have = 0;
  };
  auto pipes = std::make_shared<std::vector<Pipe>>();
  CrowdTransport t;
  t.name = "pipe";
  t.open = [pipes] {
    pipes->resize(kWriters);
    for (Pipe& p : *pipes) {
      if (pipe2(p.fds, O_CLOEXEC) != 0) BenchFail("pipe");
      fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
    }
  };
  t.write = [pipes](int w, uint32_t records) {
    const int fd = (*pipes)[static_cast<size_t>(w)].fds[1];
    std::vector<char> frame(4 + kRatioSize, 'r');
    memcpy(frame.data(), &kRatioSize, 4);
    for (uint32_t seq = 0; seq < records; ++seq) {
      memcpy(frame.data() + 4, &seq, 4);
      WriteAll(fd, frame.data(), frame.size());
    }
  };
  t.read = [pipes](int w, const std::function<void(const char*, uint32_t)>& take) {
    Pipe& p = (*pipes)[static_cast<size_t>(w)];
    const ssize_t got = read(p.fds[0], p.buffer.data() + p.have, p.buffer.size() - p.have);
    if (got < 0 && errno != EAGAIN) BenchFail("pipe read");
    p.have += static_cast<size_t>(std::max<ssize_t>(got, 0));
    size_t at = 0;
    uint32_t n = 0;
    while (p.have - at >= 4 + kRatioSize) {
      uint32_t length;
      memcpy(&length, p.buffer.data() + at, 4);
      take(p.buffer.data() + at + 4, length);
      at += 4 + kRatioSize;
      ++n;
    }
    memmove(p.buffer.data(), p.buffer.data() + at, p.have - at);
    p.have -= at;
    return n;
  };
  t.close = [pipes] {
    for (Pipe& p : *pipes) close(p.fds[0]), close(p.fds[1]);
    pipes->clear();
  };
  return t;
}

// The starting CPUs but the first, where the writers run while the reader
// has the first to itself.
cpu_set_t CpusButTheFirst() {
  cpu_set_t others = StartingCpus();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &others)) {
      if (CPU_COUNT(&others) > 1) CPU_CLR(cpu, &others);
      break;
    }
  }
  return others;
}

// What one run of (d) measured: records/s and the writers' CPU
// microseconds per record.
struct CrowdFigures {
  double recordsPerSecond;
  double writerUs;
};

// kWriters writer processes write records each, as fast as they can, and
// this process reads them all, spending work on each.
CrowdFigures CrowdRun(CrowdTransport& t, uint32_t records, Crowd crowd,
                      std::chrono::nanoseconds work) {
  int go[2], results[2];
  if (pipe(go) != 0 || pipe(results) != 0) BenchFail("pipe");
  // The reader's queues are made on its CPU: a reader alone on one gives a
  // pass's bytes back once, at its end, as the agent does when bound to one.
  RunOnOneCpu(crowd != Crowd::kScheduler);
  t.open();
  std::vector<pid_t> writers;
  const CleanUpOnInterrupt endWriters([&writers] {
    for (pid_t writer : writers) EndChild(writer);
  });
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    if (child < 0) BenchFail("fork");
    if (child == 0) {
      if (crowd == Crowd::kReaderOnOneCpu) {
        const cpu_set_t others = CpusButTheFirst();
        sched_setaffinity(0, sizeof others, &others);
      }
      char c;
      ReadAll(go[0], &c, 1);
      const double cpuStart = ProcessCpuSeconds();
      t.write(w, records);
      const double cpu = ProcessCpuSeconds() - cpuStart;
      WriteAll(results[1], &cpu, sizeof cpu);
      _exit(0);
    }
    writers.push_back(child);
  }
  std::vector<uint32_t> next(kWriters, 0);
  uint64_t left = uint64_t{kWriters} * records;
  const auto start = Clock::now();
  const std::string goes(kWriters, 'g');
  WriteAll(go[1], goes.data(), goes.size());
  while (left > 0) {
    uint32_t got = 0;
    for (int w = 0; w < kWriters; ++w) {
      got += t.read(w, [&](const char* data, uint32_t length) {
        if (length != kRatioSize || SeqOfRecord(data) != next[static_cast<size_t>(w)]++)
          BenchFail("(d): a record out of order or cut");
        const auto until = Clock::now() + work;
        while (Clock::now() < until) {
        }
      });
    }
    if (got == 0) sched_yield();
    left -= got;
  }
  const auto end = Clock::now();
  double writerCpu = 0;
  for (pid_t writer : writers) {
    double cpu = 0;
    ReadAll(results[0], &cpu, sizeof cpu);
    writerCpu += cpu;
    int status = 0;
    waitpid(writer, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) BenchFail("writer");
  }
  t.close();
  for (int fd : {go[0], go[1], results[0], results[1]}) close(fd);
  RunOnOneCpu(false);
  const double all = static_cast<double>(kWriters) * records;
  return {all / std::chrono::duration<double>(end - start).count(), writerCpu * 1e6 / all};
}

// (d) for each transport, the medians of kRuns runs taken in turn.
std::vector<CrowdFigures> Crowds(const std::vector<CrowdTransport*>& transports,
                                 uint32_t records, Crowd crowd, std::chrono::nanoseconds work) {
  std::vector<std::vector<double>> rates(transports.size()), writerUs(transports.size());
  for (int run = 0; run < kRuns; ++run) {
    for (size_t i = 0; i < transports.size(); ++i) {
      const CrowdFigures f = CrowdRun(*transports[i], records, crowd, work);
      rates[i].push_back(f.recordsPerSecond);
      writerUs[i].push_back(f.writerUs);
    }
  }
  std::vector<CrowdFigures> figures;
  for (size_t i = 0; i < transports.size(); ++i)
    figures.push_back({Median(rates[i]), Median(writerUs[i])});
  return figures;
}

// ---- The exit library's real write path -------------------------------

// Sends records of 728 bytes (one event each, requests and responses in
// turn, each pair with a theme id of its own) from a platform process
// through the exit at library, which inherits pipeFd; returns records/s
// from the first record until drained() returns, which waits until the
// reader has every record (after the exit's terminate, which writes out
// what is still cached).
double ExitPathRun(const std::string& library, const std::vector<std::string>& env,
                   uint32_t records, int pipeFd, const std::function<void()>& drained) {
  Program platform({PLATFORM_PROCESS_PATH, library}, env, pipeFd);
  if (pipeFd >= 0) close(pipeFd);
  if (platform.ReadLine().rfind("ready", 0) != 0) BenchFail("platform process");
  platform.Call("element business ORDERS");
  platform.Call("node EXAMPLENODE");
  if (platform.Call("initialize") != "initialize 1") BenchFail("initialize");
  auto start = Clock::now();
  const std::string sent = platform.Call("perfs " + std::to_string(records) + " 1 1");
  if (sent.rfind("perfs 1", 0) != 0) BenchFail(("perfs: " + sent).c_str());
  if (platform.Call("terminate") != "terminate 1") BenchFail("terminate");
  drained();
  auto end = Clock::now();
  if (platform.Wait() != 0) BenchFail("platform process end");
  return records / std::chrono::duration<double>(end - start).count();
}

// Records/s through the exit into the agent, until the agent counts them
// all in TFCCNTS.
double ExitPathIntoAgent(const Agent& agent, uint32_t records) {
  const uint64_t before = agent.PerformanceRecords("ORDERS");
  return ExitPathRun(ZEBSPIPE_PATH, agent.Env(), records, -1, [&] {
    if (agent.WaitForPerformanceRecords("ORDERS", before, records) < records)
      BenchFail("the agent lost records");
  });
}

// Records/s through the pipe exit, until the reader has read them all.
double ExitPathIntoPipe(const Agent& agent, uint32_t records) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) BenchFail("pipe");
  std::vector<std::string> env = agent.Env();
  env.push_back("BENCH_PIPE_FD=" + std::to_string(fds[1]));
  uint64_t bytes = 0;
  std::thread reader([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) bytes += static_cast<uint64_t>(n);
  });
  const double rate = ExitPathRun(PIPE_EXIT_PATH, env, records, fds[1], [&] { reader.join(); });
  close(fds[0]);
  if (bytes != uint64_t{records} * (kRatioSize + 8)) BenchFail("pipe exit lost records");
  return rate;
}

// Records/s through the exit and the agent, and through the pipe exit, the
// two in turn.
std::pair<double, double> ExitPath(uint32_t records) {
  std::vector<double> queue, pipe;
  Agent agent;
  for (int run = 0; run < kRuns; ++run) {
    queue.push_back(ExitPathIntoAgent(agent, records));
    pipe.push_back(ExitPathIntoPipe(agent, records));
  }
  return {Median(queue), Median(pipe)};
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv,
                           "[--throughput | --paced | --exit | --writers] [records per run "
                           "[data-queue bytes [paced seconds, or for --writers the reader's ns per "
                           "record [exit-path records]]]]",
                           "The data queue against a pipe, and the exit library's write path.");
  const bool throughputOnly = arguments.Flag("--throughput");
  const bool pacedOnly = !throughputOnly && arguments.Flag("--paced");
  const bool exitOnly = !throughputOnly && !pacedOnly && arguments.Flag("--exit");
  const bool writersOnly = !throughputOnly && !pacedOnly && !exitOnly && arguments.Flag("--writers");
  constexpr long long kCountMost = 4000000000LL;
  const auto records =
      static_cast<uint32_t>(arguments.Number("records per run", 200000, 1, kCountMost));
  const auto queueBytes = static_cast<uint32_t>(
      arguments.Number("data-queue bytes", 20480, DQ_DATA_OFFSET + 4096 + 8, kCountMost));
  const auto pacedSeconds = static_cast<uint32_t>(
      arguments.Number("paced seconds, or the reader's ns per record", 5, 1, kCountMost));
  const auto exitRecords =
      static_cast<uint32_t>(arguments.Number("exit-path records", 100000, 1, kCountMost));
  arguments.End();
  signal(SIGPIPE, SIG_IGN);
  // The key-file prefix of the queues made here and of the agent.
  setenv("ZEB_KEYFILEPREFIX", BenchKeyFilePrefix().c_str(), 1);
  if (PlatformInitialize("dataqueue", 1) != 0) BenchFail("PlatformInitialize");

  Transport transports[] = {DataQueueTransport(queueBytes), PipeTransport()};
  Transport& queue = transports[0];
  Transport& pipe = transports[1];
  printf("%u records a throughput run (median of %d), data queue of %u bytes with a blocking "
         "writer; paced: one record per ms for %u s in rounds of 1 s taken in turn; %u CPUs\n",
         records, kRuns, queueBytes, pacedSeconds, CPU_COUNT(&StartingCpus()));
  printf("%6s  %-29s  %11s  %11s  %7s\n", "bytes", "measure", "data queue", "pipe", "ratio");
  auto row = [](uint32_t size, const char* measure, double q, double p, double ratio) {
    printf("%6u  %-29s  %11.2f  %11.2f  %7.2f\n", size, measure, q, p, ratio);
  };
  std::vector<double> worst;
  if (exitOnly) {
    auto [exitQueue, exitPipe] = ExitPath(records);
    row(kRatioSize, "exit path records/s", exitQueue, exitPipe, exitQueue / exitPipe);
    return 0;
  }
  // The (d) rows: the writers' CPU per record and the records/s with the
  // reader saturated, for each placement.
  CrowdTransport crowdTransports[] = {DataQueueCrowd(queueBytes), PipeCrowd()};
  auto crowdRows = [&](uint32_t perWriter, std::chrono::nanoseconds work) {
    for (const auto& [crowd, name] : {std::pair{Crowd::kScheduler, "(d) scheduler,"},
                                      std::pair{Crowd::kReaderOnOneCpu, "(d) reader 1 CPU,"},
                                      std::pair{Crowd::kOneCpu, "(d) one CPU,"}}) {
      std::vector<CrowdFigures> d =
          Crowds({&crowdTransports[0], &crowdTransports[1]}, perWriter, crowd, work);
      row(kRatioSize, (std::string(name) + " records/s").c_str(), d[0].recordsPerSecond,
          d[1].recordsPerSecond, d[0].recordsPerSecond / d[1].recordsPerSecond);
      row(kRatioSize, (std::string(name) + " writer us/rec").c_str(), d[0].writerUs, d[1].writerUs,
          d[1].writerUs / d[0].writerUs);
    }
  };
  if (writersOnly) {
    // The third argument: the reader's work on each record, in ns.
    const std::chrono::nanoseconds work(argc > 3 ? strtoll(argv[3], nullptr, 10)
                                                 : kSaturatedWork.count());
    crowdRows(records, work);
    printf("(d): %d writers, a queue or pipe each, the reader spending %lld ns on each record\n",
           kWriters, static_cast<long long>(work.count()));
    return 0;
  }
  if (throughputOnly) {
    for (uint32_t size : kSizes) {
      std::vector<Throughput> a = Throughputs({&queue, &pipe}, size, records, Placement::kScheduler);
      row(size, "(a) records/s, scheduler", a[0].recordsPerSecond, a[1].recordsPerSecond,
          a[0].recordsPerSecond / a[1].recordsPerSecond);
    }
    return 0;
  }
  // The (c) rows of the data queue, and at 728 bytes those of the semaphore
  // alone (in the data queue's column); returns the data queue's reader CPU
  // ratio.
  Transport semaphore = SemaphoreTransport();
  auto pacedRows = [&](uint32_t size) {
    std::vector<Transport*> paced = {&queue, &pipe};
    if (size == kRatioSize) paced.push_back(&semaphore);
    std::vector<PacedSamples> c = Paced(paced, size, pacedSeconds);
    auto rows = [&](const PacedSamples& q, const PacedSamples& p, const char* prefix) {
      auto measure = [prefix](const char* what) { return std::string(prefix) + what; };
      double writeP50[2] = {Percentile(q.writeTimes, 0.5), Percentile(p.writeTimes, 0.5)};
      double writeP99[2] = {Percentile(q.writeTimes, 0.99), Percentile(p.writeTimes, 0.99)};
      double latencyP99[2] = {Percentile(q.latencies, 0.99), Percentile(p.latencies, 0.99)};
      double cpu[2] = {q.ReaderCpuPerRecord(), p.ReaderCpuPerRecord()};
      row(size, measure("write() p50 us").c_str(), writeP50[0], writeP50[1],
          writeP50[1] / writeP50[0]);
      row(size, measure("write() p99 us").c_str(), writeP99[0], writeP99[1],
          writeP99[1] / writeP99[0]);
      row(size, measure("write-to-read p99 us").c_str(), latencyP99[0], latencyP99[1],
          latencyP99[1] / latencyP99[0]);
      row(size, measure("reader CPU us/record").c_str(), cpu[0], cpu[1], cpu[1] / cpu[0]);
      return cpu[1] / cpu[0];
    };
    const double cpuRatio = rows(c[0], c[1], "(c) ");
    if (c.size() > 2) rows(c[2], c[1], "(c) sem: ");
    return cpuRatio;
  };
  if (pacedOnly) {
    pacedRows(kRatioSize);
    printf("sem: a semaphore's raise and wait alone, in place of the data queue\n");
    return 0;
  }
  // The throughput rows, with the CPU time per record of both sides;
  // returns their ratios.
  auto throughputRows = [&](uint32_t size, Placement placement, const char* name) {
    std::vector<Throughput> t = Throughputs({&queue, &pipe}, size, records, placement);
    const double ratios[] = {t[0].recordsPerSecond / t[1].recordsPerSecond,
                             t[1].readerUs / t[0].readerUs, t[1].writerUs / t[0].writerUs};
    row(size, (std::string(name) + " records/s").c_str(), t[0].recordsPerSecond,
        t[1].recordsPerSecond, ratios[0]);
    row(size, (std::string(name) + " reader CPU us/rec").c_str(), t[0].readerUs, t[1].readerUs,
        ratios[1]);
    row(size, (std::string(name) + " writer CPU us/rec").c_str(), t[0].writerUs, t[1].writerUs,
        ratios[2]);
    return std::vector<double>(std::begin(ratios), std::end(ratios));
  };
  for (uint32_t size : kSizes) {
    for (const auto& [placement, name] :
         {std::pair{Placement::kScheduler, "(a)"}, std::pair{Placement::kOneCpu, "(b) one CPU,"}}) {
      const std::vector<double> ratios = throughputRows(size, placement, name);
      worst.insert(worst.end(), ratios.begin(), ratios.end());
    }
    worst.push_back(pacedRows(size));
  }
  crowdRows(records, kSaturatedWork);
  auto [exitQueue, exitPipe] = ExitPath(exitRecords);
  row(kRatioSize, "exit path records/s", exitQueue, exitPipe, exitQueue / exitPipe);
  worst.push_back(exitQueue / exitPipe);
  printf("sem: a semaphore's raise and wait alone, in place of the data queue (a floor for (c))\n");
  printf("(d): %d writers, a queue or pipe each, the reader spending %lld ns on each record\n",
         kWriters, static_cast<long long>(kSaturatedWork.count()));
  printf("exit path: platform process -> zebspipe -> zebapipe, against -> pipe exit -> reader\n");
  printf("worst throughput/CPU ratio: %.2f\n", *std::min_element(worst.begin(), worst.end()));
  return 0;
}
