// Both ends of a data queue for the tests: the reader's end as the agent
// makes it (reader and writer Notify, queue lock, segment, the formatted
// queue) and the writer's end opened from the Info records, in this process
// or in a child. Also the records that a reader takes out, and a raw view
// of the segment that tests use to look at and forge the shared layout.
#ifndef ZEB_TESTS_DATAQUEUE_DQ_QUEUE_SUPPORT_H_
#define ZEB_TESTS_DATAQUEUE_DQ_QUEUE_SUPPORT_H_

#include <sys/sem.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_shm.h"

// What the writer needs to open the reader's objects.
struct QueueInfos {
  EventInfo reader;
  EventInfo writer;
  LockInfo lock;
  ShmInfo shm;
};

// The agent's end, its segment with room for the reader's tally. For the
// tests it also makes the writer's Notify, which the writer opens like the
// rest.
struct ReaderEnd {
  ReaderEnd(uint32_t size, uint32_t flags, unsigned long waitSeconds = 60)
      : readerNotify(KeyNotify, 1),
        writerNotify(KeyNotify, 1),
        lock(KeyLock),
        shm(KeyShm, DqSegmentBytes(size)),
        queue("test queue", &shm, size, nullptr, nullptr, &readerNotify, &writerNotify, &lock,
              flags, waitSeconds) {}

  QueueInfos Infos() const {
    QueueInfos infos;
    readerNotify.make_ref(&infos.reader);
    writerNotify.make_ref(&infos.writer);
    lock.make_ref(&infos.lock);
    shm.make_ref(&infos.shm);
    return infos;
  }
  DataQueueInfo* Header() const { return static_cast<DataQueueInfo*>(shm.address(0)); }
  // The header's flags, read as the other side changes them: atomically.
  uint32_t Flags() const { return std::atomic_ref<uint32_t>(Header()->flags).load(); }
  unsigned char* Ring() const { return static_cast<unsigned char*>(shm.address(DQ_DATA_OFFSET)); }

  Notify readerNotify;
  Notify writerNotify;
  Lock lock;
  Shm shm;
  DataQueue queue;
};

// The writer's end, attached through the Info records.
struct WriterEnd {
  explicit WriterEnd(const QueueInfos& infos, unsigned long waitSeconds = 60)
      : readerNotify(&infos.reader),
        writerNotify(&infos.writer),
        lock(&infos.lock),
        shm(&infos.shm),
        queue(nullptr, &shm, 0, nullptr, nullptr, &readerNotify, &writerNotify, &lock, 0,
              waitSeconds) {}

  Notify readerNotify;
  Notify writerNotify;
  Lock lock;
  Shm shm;
  DataQueue queue;
};

// One record as the reader handed it over.
struct Taken {
  uint32_t type;
  std::string data;
};

// Hands over the queue's Cache List as records and deletes its items; a
// reader that holds records does not say so (handOver false).
inline std::vector<Taken> TakeCache(DataQueue& queue, bool handOver = true) {
  std::vector<Taken> taken;
  GenericList* list = nullptr;
  queue.read_cache(list);
  if (list == nullptr) return taken;
  while (list->NumItems() > 0) {
    SingleUserItem* item = SingleUserItem::Of(list->First());
    taken.push_back({item->type, std::string(item->data != nullptr ? item->data : "", item->length)});
    if (handOver) queue.HandedOver(TalliedRecords(item->type, item->data, item->length));
    delete item;
  }
  delete list;
  return taken;
}

// read_dq, then the records handed over (or held: handOver false).
inline std::vector<Taken> ReadRecords(DataQueue& queue, int flush = 0, bool handOver = true) {
  queue.read_dq(nullptr, flush);
  return TakeCache(queue, handOver);
}

// The id of the semaphore set of a stored EventInfo.
inline int SemIdOf(const EventInfo& info) { return semget(info.key.key, 0, 0); }

#endif  // ZEB_TESTS_DATAQUEUE_DQ_QUEUE_SUPPORT_H_
