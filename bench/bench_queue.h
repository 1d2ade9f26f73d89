// The data queue of the benchmarks, as the agent and an exit set one up:
// the objects made by the reading process, a writer process that attaches
// them (a blocking writer, as an exit configured to block), and the reader
// loop of the agent's router. Records carry their sequence number in their
// first four bytes; the reader checks the order.
#ifndef ZEB_BENCH_BENCH_QUEUE_H_
#define ZEB_BENCH_BENCH_QUEUE_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "bench/bench_io.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_shm.h"
#include "testkit/interrupt_cleanup.h"

// A record whose first four bytes carry its sequence number.
inline void StampRecord(std::vector<char>& record, uint32_t seq) { memcpy(record.data(), &seq, 4); }

inline uint32_t SeqOfRecord(const char* record) {
  uint32_t seq;
  memcpy(&seq, record, 4);
  return seq;
}

// The names of a queue's objects, through which another process attaches
// it.
struct QueueNames {
  EventInfo reader{}, writer{};
  LockInfo lock{};
  ShmInfo shm{};
};

struct BenchQueue {
  explicit BenchQueue(uint32_t bytes)
      : readerNotify(KeyNotify, 1),
        writerNotify(KeyNotify, 1),
        lock(KeyLock),
        shm(KeyShm, bytes),
        queue("bench", &shm, bytes, nullptr, nullptr, &readerNotify, &writerNotify, &lock,
              BlockIfNecessary | QueueIfNecessary | SegmentIfNecessary, 60) {
    readerNotify.make_ref(&names.reader);
    writerNotify.make_ref(&names.writer);
    lock.make_ref(&names.lock);
    shm.make_ref(&names.shm);
  }
  Notify readerNotify;
  Notify writerNotify;
  Lock lock;
  Shm shm;
  DataQueue queue;
  QueueNames names;
};

// A writer process forked at the start of a benchmark, while the heap is
// small. (A child forked later shares every page of the parent's heap
// copy-on-write, and the parent's first write to each page afterwards
// faults: a cost that no agent pays, which would burden the figures taken
// after the fork.) Each round the parent makes a queue and hands its names
// over; the child attaches the queue, runs write over it and raises the
// queue's terminate. A round without a queue runs write with none (for a
// transport that the child inherited).
class QueueWriterProcess {
 public:
  using Write = std::function<void(DataQueue* queue, uint32_t round)>;

  explicit QueueWriterProcess(Write write) {
    if (pipe(commands_) != 0 || pipe(results_) != 0) BenchFail("pipe");
    child_ = fork();
    if (child_ < 0) BenchFail("fork");
    if (child_ == 0) Serve(write);
    end_.emplace([this] { EndChild(child_); });
    close(commands_[0]);
    close(results_[1]);
  }
  ~QueueWriterProcess() {
    close(commands_[1]);
    close(results_[0]);
    waitpid(child_, nullptr, 0);
  }
  QueueWriterProcess(const QueueWriterProcess&) = delete;
  QueueWriterProcess& operator=(const QueueWriterProcess&) = delete;

  // Starts round over the queue of names; the caller then reads it.
  void Start(const QueueNames& names, uint32_t round) { Send({names, round, true}); }
  void StartWithoutQueue(uint32_t round) { Send({QueueNames(), round, false}); }
  // Waits until the round's records are written; exits when a write failed.
  void Finish() {
    char result = 0;
    if (read(results_[0], &result, 1) != 1 || result != 'w') BenchFail("writer process");
  }

 private:
  struct Command {
    QueueNames names;
    uint32_t round;
    bool withQueue;
  };

  void Send(const Command& command) {
    if (write(commands_[1], &command, sizeof command) != sizeof command) BenchFail("writer process");
  }

  [[noreturn]] void Serve(const Write& writeRound) {
    close(commands_[1]);
    close(results_[0]);
    Command command;
    while (read(commands_[0], &command, sizeof command) == sizeof command) {
      if (command.withQueue) {
        Notify reader(&command.names.reader), writer(&command.names.writer);
        Lock lock(&command.names.lock);
        Shm shm(&command.names.shm);
        DataQueue queue(nullptr, &shm, 0, nullptr, nullptr, &reader, &writer, &lock, 0, 60);
        writeRound(&queue, command.round);
        queue.raiseTerminate();
      } else {
        writeRound(nullptr, command.round);
      }
      if (::write(results_[1], "w", 1) != 1) _exit(2);
    }
    _exit(0);
  }

  int commands_[2];
  int results_[2];
  pid_t child_ = -1;
  std::optional<CleanUpOnInterrupt> end_;  // once it runs
};

// Writes records of size bytes, numbered from 0, into queue; ends the
// process with status 2 when a write fails.
inline void WriteBenchRecords(DataQueue& queue, uint32_t size, uint32_t records) {
  std::vector<char> record(size, 'r');
  for (uint32_t seq = 0; seq < records; ++seq) {
    StampRecord(record, seq);
    if (queue.write(nullptr, DataPerf, record.data(), size) != 0) _exit(2);
  }
}

// Reads records of size bytes as the router does, each handed over in an
// item of AllocItem and deleted here, until all have come.
inline void ReadBenchRecords(DataQueue& queue, uint32_t size, uint32_t records) {
  uint32_t next = 0;
  int flush = 0;
  while (next < records) {
    if (queue.read_dq(nullptr, flush) != 0) BenchFail("read_dq");
    GenericList* list = nullptr;
    queue.read_cache(list);
    if (list != nullptr) {
      while (list->NumItems() > 0) {
        SingleUserItem* item = SingleUserItem::Of(list->First());
        if (item->length != size || SeqOfRecord(item->data) != next++) BenchFail("data queue order");
        delete item;
      }
      delete list;
    }
    if (next == records || flush) continue;
    // The writer's terminate may come while its last records are still in
    // the ring: those are read with flush.
    unsigned long waited = queue.read_wait(nullptr, 1);
    if (waited == ZEBRC_FAILED_TERMINATED) flush = 1;
    else if (waited != 0) BenchFail("read_wait");
  }
}

#endif  // ZEB_BENCH_BENCH_QUEUE_H_
