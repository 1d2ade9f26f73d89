// The data queue: construction, waits, the hand-over of read records and
// traces. The writer's and the reader's algorithms are in zeb_dq_writer.cpp
// and zeb_dq_reader.cpp.
#include "foundation/dataqueue/zeb_data_queue.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/dataqueue/zeb_dq_report.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/sysv/zeb_shm.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dq")

namespace {

const char kCacheListName[] = "Cache List";

GenericList* NewCacheList(DataQueue* queue) {
  auto* list = new (std::nothrow) GenericList;
  if (list != nullptr) list->SetContainer(queue, kCacheListName);
  return list;
}

void DeleteItems(GenericList* list) {
  while (list->NumItems() > 0) delete SingleUserItem::Of(list->First());
}

}  // namespace

DataQueue::DataQueue(const char* name, Shm* segment, unsigned long bytes, ProcInfo* own,
                     ProcInfo* peer, Notify* reader, Notify* writer, Lock* lock,
                     unsigned long flags, unsigned long waitSeconds)
    : waitSeconds_(static_cast<uint32_t>(waitSeconds)),
      dq_lock(lock),
      own_(own),
      peer_(peer),
      dq_reader(reader),
      dq_writer(writer),
      pShm(segment) {
  ZEB_ENTRY("DataQueue::DataQueue");
  unsigned long err = 0;
  cacheList = NewCacheList(this);
  if (cacheList == nullptr || segment == nullptr || !segment->Valid(err)) {
    ZEB_FLOW("No segment or list for the queue");
    return;
  }
  unsigned long segmentBytes = segment->Size();
  if (segmentBytes < DQ_DATA_OFFSET) {
    ZEB_FLOW("Segment of %lu bytes cannot hold a queue header", segmentBytes);
    return;
  }
  dqi_ptr = static_cast<DataQueueInfo*>(segment->address(dqi_offset));
  unsigned long total =
      bytes != 0 ? bytes : std::atomic_ref<uint32_t>(dqi_ptr->size).load(std::memory_order_relaxed);
  // The ring must hold at least one byte per segment of a split record.
  if (total < DQ_DATA_OFFSET + DQ_MIN_RING || total > segmentBytes) {
    ZEB_FLOW("Queue size %lu refused for a segment of %lu bytes", total, segmentBytes);
    dqi_ptr = nullptr;
    return;
  }
  size = static_cast<uint32_t>(total);
  max = size - DQ_DATA_OFFSET;
  ring = DqRing(dqi_ptr, static_cast<unsigned char*>(segment->address(dqd_offset)), max);
  if (DqSegmentBytes(size) <= segmentBytes)
    tally = static_cast<DqReaderTally*>(segment->address(DqTallyOffset(size)));
  if (bytes != 0) {
    memset(dqi_ptr, 0, sizeof *dqi_ptr);
    if (tally != nullptr) memset(tally, 0, sizeof *tally);
    snprintf(dqi_ptr->name, sizeof dqi_ptr->name, "%s", name != nullptr ? name : "Unspecified");
    dqi_ptr->flags = static_cast<uint32_t>(flags);
    ring.Format(size);
  }
  config = ring.Flags() & DQ_CONFIG_FLAGS;
  if (bytes == 0) {
    // The queue is new: a damaged copy of its write position stood for 0.
    const uint32_t at = ring.WriteIndex();
    writeAt = at < max ? at : 0;
    ring.SetFlags(LockFreeWriter);
  }
  valid = 1;
}

DataQueue::~DataQueue() {
  if (cacheList != nullptr) {
    DeleteItems(cacheList);
    delete cacheList;
  }
  delete rebuild;
}

RaiseResult DataQueue::raiseTerminate() {
  if (!valid || dq_reader == nullptr) return RaiseFailed;
  return dq_reader->raiseTerminate();
}

WaitResult DataQueue::dq_wait(int writerSide, int noTimeout, const timespec& deadline) {
  Notify* notify = writerSide ? dq_writer : dq_reader;
  if (notify == nullptr) return WaitError;
  if (noTimeout) return notify->wait();
  return notify->wait_until(deadline);
}

// A terminate request raises both semaphores, and the wait takes a
// notification only while none is pending (Notify::wait): a wake-up that
// returns "data" needs no look for a terminate request, whoever raised it.
unsigned long DataQueue::read_wait(void* obj, int noTimeout) {
  ZEB_ENTRY("DataQueue::read_wait");
  const timespec deadline = noTimeout ? timespec{} : SemDeadline(waitSeconds_);
  if (!valid) return Waited(obj, dq_wait(0, noTimeout, deadline));
  auto unseen = [this] {
    const uint32_t flags = ring.Flags();
    return Answered(flags) || Readable(flags) > leftUnread;
  };
  if (unseen() || readerSpin.Poll(unseen)) return ZEBRC_OK;
  // From here the writer raises the reader with its next record, unless one
  // came meanwhile: then whoever takes ReaderWaiting away first owns the
  // wake-up. (The writer's marks of its raise serve a reader that counts
  // raises, as the agent's queue reader does.)
  ring.ClearFlags(ReaderRaising | ReaderRaised);
  ring.SetFlags(ReaderWaiting);
  if (unseen() && (ring.ClearFlags(ReaderWaiting) & ReaderWaiting)) return ZEBRC_OK;
  readerSpin.SleepBegins();
  const WaitResult waited = dq_wait(0, noTimeout, deadline);
  ring.ClearFlags(ReaderWaiting | ReaderRaised);
  readerSpin.SleepEnded();
  return Waited(obj, waited);
}

bool DataQueue::AskForRaise(RaiseRequest* request) {
  if (!valid) return false;
  // What an earlier raise marked concerns an earlier sleep. Cleared after
  // the request, it may take the mark of a raise for this one: its
  // wake-up then looks for a terminate request, which is only slower.
  const uint32_t flags = ring.SetFlags(ReaderWaiting);
  if (flags & (ReaderRaising | ReaderRaised)) ring.ClearFlags(ReaderRaising | ReaderRaised);
  // A record put from here on takes the request, and so does the writer's
  // answer to a request for its position.
  const uint32_t used = max - ring.Room();
  if (!Answered(flags) && !UnseenIn((flags & Resync) ? Readable(flags) : used)) {
    if (request != nullptr) {
      request->ring_ = ring;
      request->size_ = size;
      request->used_ = used;
    }
    return true;
  }
  ring.ClearFlags(ReaderWaiting);
  return false;
}

unsigned long DataQueue::Waited(void* obj, WaitResult waited) {
  if (waited == Notified) return ZEBRC_OK;
  if (waited == Terminated) return ZEBRC_FAILED_TERMINATED;
  DQ_REPORT(obj, "DataQueue::read_wait", ZEBRC_FAILED_DQ_WAIT, waited);
  return ZEBRC_FAILED_DQ_WAIT;
}

unsigned long DataQueue::read_cache(GenericList*& out) {
  out = nullptr;
  if (cacheList == nullptr || cacheList->NumItems() == 0) return ZEBRC_OK;
  GenericList* fresh = NewCacheList(this);
  if (fresh == nullptr) {
    DQ_REPORT(nullptr, "DataQueue::read_cache", ZEBRC_FAILED_ALLOCATION, 0);
    return ZEBRC_FAILED_ALLOCATION;
  }
  out = cacheList;
  cacheList = fresh;
  cache_size = 0;
  return ZEBRC_OK;
}

void DataQueue::Print() const {
  ZEB_FLOW("dqi_ptr = %p", static_cast<const void*>(dqi_ptr));
  ZEB_FLOW("cache_size = %u", cache_size);
  ZEB_FLOW("dq_lock = %p", static_cast<const void*>(dq_lock));
  ZEB_FLOW("dq_reader = %p", static_cast<const void*>(dq_reader));
  ZEB_FLOW("dq_writer = %p", static_cast<const void*>(dq_writer));
  ZEB_FLOW("dqi_offset = %u", dqi_offset);
  ZEB_FLOW("dqd_offset = %u", dqd_offset);
  ZEB_FLOW("max = %u", max);
  ZEB_FLOW("size = %u", size);
  ZEB_FLOW("pShm = %p", static_cast<const void*>(pShm));
  ZEB_FLOW("valid = %d", valid);
  if (!valid) return;
  ZEB_FLOW("r_index = %u", ring.ReadIndex());
  ZEB_FLOW("w_index = %u", ring.WriteIndex());
  ZEB_FLOW("room = %u", ring.Room());
  ZEB_FLOW("size = %u", ring.Size());
  ZEB_FLOW("flags = %u", ring.Flags());
}
