// The data queue of the benchmarks, as the agent and an exit set one up:
// the objects made by the reading process, the writer that a forked child
// runs over them (a blocking writer, as an exit configured to block), and
// the reader loop of the agent's router. Records carry their sequence
// number in their first four bytes; the reader checks the order.
#ifndef ZEB_BENCH_BENCH_QUEUE_H_
#define ZEB_BENCH_BENCH_QUEUE_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_shm.h"

[[noreturn]] inline void BenchFail(const char* what) {
  perror(what);
  exit(1);
}

// A record whose first four bytes carry its sequence number.
inline void StampRecord(std::vector<char>& record, uint32_t seq) { memcpy(record.data(), &seq, 4); }

inline uint32_t SeqOfRecord(const char* record) {
  uint32_t seq;
  memcpy(&seq, record, 4);
  return seq;
}

struct BenchQueue {
  explicit BenchQueue(uint32_t bytes)
      : readerNotify(KeyNotify, 1),
        writerNotify(KeyNotify, 1),
        lock(KeyLock),
        shm(KeyShm, bytes),
        queue("bench", &shm, bytes, nullptr, nullptr, &readerNotify, &writerNotify, &lock,
              BlockIfNecessary | QueueIfNecessary | SegmentIfNecessary, 60) {
    readerNotify.make_ref(&readerInfo);
    writerNotify.make_ref(&writerInfo);
    lock.make_ref(&lockInfo);
    shm.make_ref(&shmInfo);
  }
  Notify readerNotify;
  Notify writerNotify;
  Lock lock;
  Shm shm;
  DataQueue queue;
  EventInfo readerInfo, writerInfo;
  LockInfo lockInfo;
  ShmInfo shmInfo;
};

// In the forked writer: attaches the queue and writes records of size
// bytes, then raises the queue's terminate. Ends the child with status 2
// when a write fails.
inline void WriteBenchRecords(BenchQueue& objects, uint32_t size, uint32_t records) {
  Notify reader(&objects.readerInfo), writer(&objects.writerInfo);
  Lock lock(&objects.lockInfo);
  Shm shm(&objects.shmInfo);
  DataQueue queue(nullptr, &shm, 0, nullptr, nullptr, &reader, &writer, &lock, 0, 60);
  std::vector<char> record(size, 'r');
  for (uint32_t seq = 0; seq < records; ++seq) {
    StampRecord(record, seq);
    if (queue.write(nullptr, DataPerf, record.data(), size) != 0) _exit(2);
  }
  queue.raiseTerminate();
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
