// The writer side of the data queue: whole and split records, the local
// cache, and the wait for room.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_dq_report.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dqwrite")

namespace {

// True when a record of length bytes fits into one frame of a ring of max
// bytes and is not longer than any queue carries.
bool FitsWhole(unsigned long length, uint32_t max) {
  return length <= DQ_MAX_RECORD_LENGTH && length + DQ_FRAME_SIZE <= max;
}

}  // namespace

unsigned long DataQueue::write(void* obj, unsigned long type, const void* data,
                               unsigned long length) {
  ZEB_ENTRY("DataQueue::write");
  if (!valid) return ZEBRC_FAILED_DQ_WRITE;
  unsigned long result = write_queued(obj);
  if (result != ZEBRC_OK && result != ZEB_DQ_CACHED) {
    DiscardLocalCache();
    return result;
  }
  uint32_t dataType = static_cast<uint32_t>(type) & DQ_TYPE_MASK;
  if (!FitsWhole(length, max)) {
    if ((config & SegmentIfNecessary) && length <= DQ_MAX_RECORD_LENGTH)
      return SegmentData(obj, dataType, static_cast<const char*>(data),
                         static_cast<uint32_t>(length), result);
    // Refused at once: kept in the cache it would stop every later record.
    return WriteDirect(obj, dataType, data, 0, false, true);
  }
  auto length32 = static_cast<uint32_t>(length);
  // Behind cached records a new one waits its turn, to keep the order.
  if (result == ZEB_DQ_CACHED) return QueueData(obj, dataType, data, length32);
  return WriteDirect(obj, dataType, data, length32, false, false);
}

unsigned long DataQueue::write_queued(void* obj) {
  if (!valid) return ZEBRC_FAILED_DQ_WRITE;
  while (cacheList->NumItems() > 0) {
    SingleUserItem* item = SingleUserItem::Of(cacheList->First());
    unsigned long result = WriteDirect(obj, item->type, item->data, item->length, true, false);
    if (result != ZEBRC_OK) return result;
    cache_size -= item->length;
    delete item;
  }
  return ZEBRC_OK;
}

void DataQueue::DiscardLocalCache() {
  while (cacheList->NumItems() > 0) delete SingleUserItem::Of(cacheList->First());
  cache_size = 0;
}

unsigned long DataQueue::QueueData(void* obj, uint32_t typeWord, const void* data,
                                   uint32_t length) {
  if (static_cast<uint64_t>(cache_size) + length > DQ_LOCAL_CACHE_LIMIT) {
    DQ_REPORT(obj, "DataQueue::QueueData", ZEBRC_FAILED_DQ_QUEUE_TOO_BIG, cache_size);
    return ZEBRC_FAILED_DQ_QUEUE_TOO_BIG;
  }
  auto* item = new (std::nothrow) SingleUserItem;
  char* buffer = length > 0 ? new (std::nothrow) char[length] : nullptr;
  if (item == nullptr || (length > 0 && buffer == nullptr)) {
    delete item;
    delete[] buffer;
    DQ_REPORT(obj, "DataQueue::QueueData", ZEBRC_FAILED_DQ_QUEUE_ALLOC, length);
    return ZEBRC_FAILED_DQ_QUEUE_ALLOC;
  }
  if (length > 0) memcpy(buffer, data, length);
  item->data = buffer;
  item->length = length;
  item->type = typeWord;
  item->Append(cacheList);
  cache_size += length;
  return ZEB_DQ_CACHED;
}

unsigned long DataQueue::SegmentData(void* obj, uint32_t type, const char* data,
                                     uint32_t length, unsigned long result) {
  uint32_t segment = DqSegmentSize(max);
  uint32_t count = length / segment + (length % segment != 0 ? 1 : 0);
  ZEB_FLOW("Segmenting %u bytes into %u segments of %u", length, count, segment);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = i * segment;
    uint32_t piece = std::min(segment, length - offset);
    uint32_t mark = i == 0 ? DQ_SEGMENT_FIRST : i == count - 1 ? DQ_SEGMENT_LAST : DQ_SEGMENT_MIDDLE;
    // Once one segment is cached, the later ones follow it into the cache.
    result = result != ZEBRC_OK ? QueueData(obj, type | mark, data + offset, piece)
                                : WriteDirect(obj, type | mark, data + offset, piece, false, false);
    if (result != ZEBRC_OK && result != ZEB_DQ_CACHED) break;
  }
  return result;
}

// Writes one record (or segment) that fits the ring, waiting for room while
// the queue blocks. cached: the record comes from the local cache (it stays
// there unless written). tooLarge: the record can never be written.
unsigned long DataQueue::WriteDirect(void* obj, uint32_t typeWord, const void* data,
                                     uint32_t length, bool cached, bool tooLarge) {
  for (;;) {
    if (dq_lock->lock() != 0) {
      unsigned long err = 0;
      dq_lock->Valid(err);
      DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_LOCK, err);
      return ZEBRC_FAILED_DQ_LOCK;
    }
    DqPositions at = ring.Positions();
    if (!ring.Sound(at) || dqi_ptr->size != size) {
      // The reader resets the queue; writing now could complete a record
      // that the reset cut.
      DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_WRITE, at.room);
      return write2(obj, ZEBRC_FAILED_DQ_WRITE, true, false);
    }
    if (tooLarge) {
      dqi_ptr->flags |= TooSmall;
      DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_TOOSMALL, max);
      return write2(obj, ZEBRC_FAILED_DQ_TOOSMALL, true, false);
    }
    if (at.room >= length + DQ_FRAME_SIZE) {
      ring.Put(at, typeWord, data, length);
      // Only a reader that emptied the ring waits for this record; one that
      // did not will read it anyway.
      bool wake = (dqi_ptr->flags & ReaderWaiting) != 0;
      dqi_ptr->flags &= ~static_cast<uint32_t>(ReaderWaiting);
      return write2(obj, ZEBRC_OK, wake, true);
    }
    if (config & BlockIfNecessary) {
      StartWaitingReader();
      dqi_ptr->flags |= Blocking;
      unsigned long released = write2(obj, ZEBRC_OK, true, false);
      if (released != ZEBRC_OK) return released;
      int waited = dq_wait(1, 0);
      if (waited == 0) continue;
      return WaitFailed(obj, typeWord, data, length, cached, waited);
    }
    if (!(config & QueueIfNecessary)) {
      dqi_ptr->flags |= NoRoom;
      DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_NOROOM, length);
      return write2(obj, ZEBRC_FAILED_DQ_NOROOM, true, false);
    }
    // The ring holds records: the reader is awake or will be woken for them.
    if (cached) return write2(obj, ZEB_DQ_CACHED, false, true);
    if (QueueData(obj, typeWord, data, length) == ZEB_DQ_CACHED)
      return write2(obj, ZEB_DQ_CACHED, false, true);
    dqi_ptr->flags |= NoRoom;
    DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_NOROOM, length);
    return write2(obj, ZEBRC_FAILED_DQ_NOROOM, true, false);
  }
}

// The wait for room failed (time limit, terminate from the reader's side,
// or an error): mark it for the reader, then keep the record locally when
// the queue allows it.
unsigned long DataQueue::WaitFailed(void* obj, uint32_t typeWord, const void* data,
                                    uint32_t length, bool cached, int waitResult) {
  DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_WAIT, waitResult);
  unsigned long result;
  if (dq_lock->lock() != 0) {
    unsigned long err = 0;
    dq_lock->Valid(err);
    DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_LOCK, err);
    result = ZEBRC_FAILED_DQ_LOCK;
  } else {
    dqi_ptr->flags |= Timeout;
    result = write2(obj, ZEBRC_FAILED_DQ_WAIT, true, false);
  }
  if (!(config & QueueIfNecessary)) return result;
  if (cached) return ZEB_DQ_CACHED;
  return QueueData(obj, typeWord, data, length);
}

// Releases the queue lock and raises the reader when asked. A record that
// is in the ring or the local cache (taken) keeps its result whatever fails
// here: reported as failed, it would be written a second time.
unsigned long DataQueue::write2(void* obj, unsigned long result, bool raise, bool taken) {
  if (dq_lock->unlock() != 1) {
    unsigned long err = 0;
    dq_lock->Valid(err);
    DQ_REPORT(obj, "DataQueue::write2", ZEBRC_FAILED_DQ_UNLOCK, err);
    if (!taken) result = ZEBRC_FAILED_DQ_UNLOCK;
  }
  if (raise && dq_reader != nullptr && dq_reader->raise() != 1) {
    unsigned long err = 0;
    dq_reader->Valid(err);
    DQ_REPORT(obj, "DataQueue::write2", ZEBRC_FAILED_DQ_RAISE, err);
    if (!taken) result = ZEBRC_FAILED_DQ_RAISE;
  }
  return result;
}
