// Throughput of the data queue against the ordinary ways of moving records
// between two processes. For records of 100, 728, 1532 and 4096 bytes, a
// child process writes N records and this process reads them, through the
// data queue (a blocking writer, as an exit configured to block), through a
// pipe (one write per record, framed by its length; the reader reads in
// large chunks) and through a POSIX message queue (one message per record).
// Each figure is the median of three runs, timed from the writer's start to
// the reader's last record. Prints records/s and MB/s for each, the ratio
// data queue / pipe per size, and last the ratio for 728-byte records.
//
// Usage: dataqueue [records per run [data-queue bytes]]
// Build it in a release build; the sanitizers distort the figures.
#include <fcntl.h>
#include <sched.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_queue.h"
#include "foundation/zeb_platform.h"

// The data queue's program hooks.
void zebError(void*, unsigned long retCode, unsigned long, unsigned long reason, unsigned long,
              unsigned long, unsigned long line, const char* function, const char*,
              const char*, const char* detail) {
  fprintf(stderr, "report %lu (%s) reason %lu in %s line %lu\n", retCode, detail, reason,
          function, line);
}
SingleUserItem* AllocItem() { return new (std::nothrow) SingleUserItem; }
void StartWaitingReader() {}

namespace {

const uint32_t kSizes[] = {100, 728, 1532, 4096};
constexpr uint32_t kRatioSize = 728;
constexpr int kRuns = 3;

void WriteByte(int fd) {
  char c = 'x';
  if (write(fd, &c, 1) != 1) BenchFail("write");
}

void ReadByte(int fd) {
  char c;
  if (read(fd, &c, 1) != 1) BenchFail("read");
}

// One transport: Open runs in the parent before the fork; Write in the
// child; Read in the parent, which returns once all records are in.
struct Transport {
  const char* name;
  std::function<void(uint32_t size)> open;
  std::function<void(uint32_t size, uint32_t records)> write;
  std::function<void(uint32_t size, uint32_t records)> read;
  std::function<void()> close;
};

// The two CPUs that reader and writer run on: two processes that share one
// CPU measure the scheduler more than the transport.
int gReaderCpu = -1, gWriterCpu = -1;

void ChooseCpus() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE && gWriterCpu < 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    (gReaderCpu < 0 ? gReaderCpu : gWriterCpu) = cpu;
  }
}

void PinTo(int cpu) {
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

// Seconds from the writer's start to the reader's last record.
double TimeRun(Transport& t, uint32_t size, uint32_t records) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) BenchFail("pipe");
  t.open(size);
  pid_t child = fork();
  if (child < 0) BenchFail("fork");
  if (child == 0) {
    PinTo(gWriterCpu);
    WriteByte(ready[1]);
    ReadByte(go[0]);
    t.write(size, records);
    _exit(0);
  }
  ReadByte(ready[0]);
  auto start = std::chrono::steady_clock::now();
  WriteByte(go[1]);
  t.read(size, records);
  auto end = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) BenchFail("writer");
  t.close();
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  return std::chrono::duration<double>(end - start).count();
}

Transport DataQueueTransport(uint32_t queueBytes) {
  auto objects = std::make_shared<BenchQueue*>(nullptr);
  Transport t;
  t.name = "data queue";
  t.open = [objects, queueBytes](uint32_t) {
    *objects = new BenchQueue(queueBytes);
    if (!(*objects)->queue.Valid()) BenchFail("data queue");
  };
  t.write = [objects](uint32_t size, uint32_t records) { WriteBenchRecords(**objects, size, records); };
  t.read = [objects](uint32_t size, uint32_t records) { ReadBenchRecords((*objects)->queue, size, records); };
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
  t.write = [fds](uint32_t size, uint32_t records) {
    close((*fds)[0]);
    std::vector<char> frame(4 + size, 'r');
    memcpy(frame.data(), &size, 4);
    for (uint32_t seq = 0; seq < records; ++seq) {
      memcpy(frame.data() + 4, &seq, 4);
      if (write((*fds)[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        _exit(2);
    }
  };
  t.read = [fds](uint32_t size, uint32_t records) {
    close((*fds)[1]);
    std::vector<char> buffer(1 << 16);
    size_t have = 0;
    uint32_t next = 0;
    while (next < records) {
      ssize_t n = read((*fds)[0], buffer.data() + have, buffer.size() - have);
      if (n <= 0) BenchFail("pipe read");
      have += static_cast<size_t>(n);
      size_t at = 0;
      while (have - at >= 4 + size) {
        uint32_t length;
        memcpy(&length, buffer.data() + at, 4);
        if (length != size || SeqOfRecord(buffer.data() + at + 4) != next++) BenchFail("pipe order");
        at += 4 + size;
      }
      memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
    }
  };
  t.close = [fds] { close((*fds)[0]); };
  return t;
}

Transport MessageQueueTransport() {
  auto name = std::make_shared<std::string>("/zebbench." + std::to_string(getpid()));
  auto mq = std::make_shared<mqd_t>(-1);
  Transport t;
  t.name = "POSIX mq";
  t.open = [name, mq](uint32_t size) {
    struct mq_attr attr = {};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = size;
    mq_unlink(name->c_str());
    *mq = mq_open(name->c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &attr);
    if (*mq == -1) BenchFail("mq_open");
  };
  t.write = [mq](uint32_t size, uint32_t records) {
    std::vector<char> record(size, 'r');
    for (uint32_t seq = 0; seq < records; ++seq) {
      StampRecord(record, seq);
      if (mq_send(*mq, record.data(), size, 0) != 0) _exit(2);
    }
  };
  t.read = [mq](uint32_t size, uint32_t records) {
    std::vector<char> record(size);
    for (uint32_t next = 0; next < records; ++next) {
      ssize_t n = mq_receive(*mq, record.data(), size, nullptr);
      if (n != static_cast<ssize_t>(size) || SeqOfRecord(record.data()) != next) BenchFail("mq order");
    }
  };
  t.close = [name, mq] {
    mq_close(*mq);
    mq_unlink(name->c_str());
  };
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t records = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 200000;
  uint32_t queueBytes = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 20480;
  if (records == 0 || queueBytes < DQ_DATA_OFFSET + 4096 + 8) {
    fprintf(stderr, "usage: %s [records per run [data-queue bytes, at least %u]]\n", argv[0],
            DQ_DATA_OFFSET + 4096 + 8);
    return 2;
  }
  // A prefix of its own: the start-up removes what an earlier run that
  // failed left behind.
  setenv("ZEB_KEYFILEPREFIX", "zebbench", 1);
  if (PlatformInitialize("dataqueue", 1) != 0) BenchFail("PlatformInitialize");

  ChooseCpus();
  if (gWriterCpu < 0) gReaderCpu = -1;
  PinTo(gReaderCpu);
  std::vector<Transport> transports = {DataQueueTransport(queueBytes), PipeTransport(),
                                       MessageQueueTransport()};
  printf("%u records a run, median of %d runs; data queue of %u bytes, blocking writer; ",
         records, kRuns, queueBytes);
  if (gWriterCpu >= 0)
    printf("reader on CPU %d, writer on CPU %d\n", gReaderCpu, gWriterCpu);
  else
    printf("one CPU\n");
  printf("%6s  %-10s  %12s  %9s  %8s\n", "bytes", "transport", "records/s", "MB/s", "vs pipe");
  double ratioAtRatioSize = 0;
  for (uint32_t size : kSizes) {
    std::vector<double> rates;
    for (Transport& t : transports) {
      std::vector<double> seconds;
      for (int run = 0; run < kRuns; ++run) seconds.push_back(TimeRun(t, size, records));
      rates.push_back(records / Median(seconds));
    }
    for (size_t i = 0; i < transports.size(); ++i) {
      printf("%6u  %-10s  %12.0f  %9.1f  %8.2f\n", size, transports[i].name, rates[i],
             rates[i] * size / 1e6, rates[i] / rates[1]);
    }
    if (size == kRatioSize) ratioAtRatioSize = rates[0] / rates[1];
  }
  printf("data queue / pipe for %u-byte records: %.2f\n", kRatioSize, ratioAtRatioSize);
  return 0;
}
