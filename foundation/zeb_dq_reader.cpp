// The reader side of the data queue: records out of the ring onto the
// Cache List, split records rebuilt, the writer's trouble reported and a
// waiting writer woken.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_dq_report.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dqread")

namespace {

// The writer's trouble flags and how the reader reports each.
struct TroubleReport {
  uint32_t flag;
  ZebReason code;
  const char* name;
};
const TroubleReport kTroubleReports[] = {
    {Timeout, ZEBRC_FAILED_DQ_WAIT, "ZEBRC_FAILED_DQ_WAIT"},
    {TooSmall, ZEBRC_FAILED_DQ_TOOSMALL, "ZEBRC_FAILED_DQ_TOOSMALL"},
    {NoRoom, ZEBRC_FAILED_DQ_NOROOM, "ZEBRC_FAILED_DQ_NOROOM"},
};

}  // namespace

// The queue lock is held twice, briefly: to take the positions (and the
// writer's reports), and to free what was read. The records are copied out
// in between: the writer only writes into free bytes, and only the reader
// frees used ones.
unsigned long DataQueue::read_dq(void* obj, int flush) {
  ZEB_ENTRY("DataQueue::read_dq");
  if (!valid) return ZEBRC_FAILED_DQ_READ;
  unsigned long result = TakeLock(obj);
  if (result != ZEBRC_OK) return result;
  ReportTrouble(obj);
  bool reset = false;
  DqPositions start = CheckedPositions(obj, &reset);
  result = ReleaseLock(obj);
  if (result != ZEBRC_OK) return result;

  bool stoppedEarly = false, corrupt = false;
  uint32_t consumed = read_shm(obj, flush, start, &stoppedEarly, &corrupt);

  result = TakeLock(obj);
  if (result != ZEBRC_OK) return result;
  DqPositions now = ring.Positions();
  if (corrupt || now.r_index != start.r_index || !ring.Sound(now) || dqi_ptr->size != size) {
    // Nothing behind a frame that does not lie within the used bytes can
    // be trusted, nor a header that changed under the reader.
    ResetQueue(obj, now);
    reset = true;
  } else {
    ring.Consume(now, consumed);
  }
  bool wakeWriter = false;
  if ((dqi_ptr->flags & Blocking) && (consumed > 0 || reset)) {
    ZEB_FLOW("Unblocking writer");
    dqi_ptr->flags &= ~static_cast<uint32_t>(Blocking);
    wakeWriter = true;
  }
  // An empty ring: the writer raises the reader with its next record. Else
  // the reader raises itself, so that its wait returns at once for records
  // that came while it read or that it left behind (unless it could take
  // none of them: then the owner wakes it when it can take more).
  bool wakeSelf = false;
  if (dqi_ptr->room == max) {
    dqi_ptr->flags |= ReaderWaiting;
  } else {
    dqi_ptr->flags &= ~static_cast<uint32_t>(ReaderWaiting);
    wakeSelf = !stoppedEarly || consumed > 0;
  }
  result = ReleaseLock(obj);
  if (wakeWriter && dq_writer != nullptr && dq_writer->raise() != 1) {
    unsigned long err = 0;
    dq_writer->Valid(err);
    DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_RAISE, err);
    result = ZEBRC_FAILED_DQ_RAISE;
  }
  if (wakeSelf && dq_reader != nullptr) dq_reader->raise();
  return result;
}

unsigned long DataQueue::TakeLock(void* obj) {
  if (dq_lock->lock() == 0) return ZEBRC_OK;
  unsigned long err = 0;
  dq_lock->Valid(err);
  DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_LOCK, err);
  return ZEBRC_FAILED_DQ_LOCK;
}

unsigned long DataQueue::ReleaseLock(void* obj) {
  if (dq_lock->unlock() == 1) return ZEBRC_OK;
  unsigned long err = 0;
  dq_lock->Valid(err);
  DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_UNLOCK, err);
  return ZEBRC_FAILED_DQ_UNLOCK;
}

void DataQueue::ReportTrouble(void* obj) {
  for (const TroubleReport& trouble : kTroubleReports) {
    if (!(dqi_ptr->flags & trouble.flag)) continue;
    zebError(obj, 10000 + static_cast<unsigned long>(trouble.code), 100, 0, 0,
             ZEB_SEVERITY_ERROR, __LINE__, "DataQueue::read_dq", ZEB_VERSION, __FILE_NAME__,
             trouble.name);
    dqi_ptr->flags &= ~trouble.flag;
  }
}

// The header's positions, after a reset when they do not describe the ring.
DqPositions DataQueue::CheckedPositions(void* obj, bool* reset) {
  DqPositions at = ring.Positions();
  if (ring.Sound(at) && dqi_ptr->size == size) return at;
  ResetQueue(obj, at);
  *reset = true;
  return ring.Positions();
}

// Reports a header or frame that does not describe the ring and empties
// the queue; a record being rebuilt loses its remaining segments with it.
void DataQueue::ResetQueue(void* obj, const DqPositions& at) {
  DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_READ, at.room);
  ZEB_FLOW("Queue header r_index %u, w_index %u, room %u, size %u: resetting", at.r_index,
           at.w_index, at.room, dqi_ptr->size);
  ring.Reset();
  dqi_ptr->size = size;
  DropRebuild();
}

// Reads the records that lie from start's r_index on into items, without
// touching the header. Returns the bytes read; stoppedEarly tells that
// records were left in the ring (cache full, or no item), corrupt that a
// frame did not lie within the used bytes.
uint32_t DataQueue::read_shm(void* obj, int flush, const DqPositions& start,
                             bool* stoppedEarly, bool* corrupt) {
  uint32_t used = max - start.room;
  uint32_t at = start.r_index;
  uint32_t consumed = 0;
  while (used - consumed >= DQ_FRAME_SIZE) {
    DataQueueRecord frame;
    uint32_t dataAt = ring.Load(at, &frame, DQ_FRAME_SIZE);
    if (!DqFrameSound(frame, used - consumed)) break;
    uint32_t mark = frame.type & DQ_SEGMENT_MASK;
    bool starts = mark == DQ_SEGMENT_NONE || mark == DQ_SEGMENT_FIRST;
    if (starts && !flush && cache_size >= max) {
      ZEB_FLOW("Maximum cache size of %d reached", static_cast<int>(cache_size));
      *stoppedEarly = true;
      return consumed;
    }
    if (starts) {
      SingleUserItem* item = AllocItem();
      if (item == nullptr) {
        DQ_REPORT(obj, "DataQueue::read_shm", ZEBRC_FAILED_ALLOCATION, 0);
        *stoppedEarly = true;
        return consumed;
      }
      TakeRecord(obj, item, frame, dataAt);
    } else {
      ExtendRebuild(obj, frame, dataAt);
    }
    consumed += DQ_FRAME_SIZE + frame.length;
    at = ring.Next(dataAt, frame.length);
  }
  if (consumed != used) {
    ZEB_FLOW("Bad frame at ring offset %u", at);
    *corrupt = true;
  }
  return consumed;
}

// A whole record or the first segment of a split one, into a new item.
void DataQueue::TakeRecord(void* obj, SingleUserItem* item, const DataQueueRecord& frame,
                           uint32_t at) {
  if (rebuild != nullptr) {
    ZEB_FLOW("Incomplete record of %u bytes dropped", rebuild->length);
    DropRebuild();
  }
  char* buffer = frame.length > 0 ? new (std::nothrow) char[frame.length] : nullptr;
  if (frame.length > 0 && buffer == nullptr) {
    DQ_REPORT(obj, "DataQueue::read_shm", ZEBRC_FAILED_ALLOCATION, frame.length);
    delete item;
    return;
  }
  ring.Load(at, buffer, frame.length);
  item->data = buffer;
  item->length = frame.length;
  item->type = frame.type & DQ_TYPE_MASK;
  if ((frame.type & DQ_SEGMENT_MASK) == DQ_SEGMENT_FIRST) {
    rebuild = item;
    rebuildCapacity = frame.length;
    return;
  }
  item->Append(cacheList);
  cache_size += item->length;
}

// A middle or last segment, onto the record being rebuilt.
void DataQueue::ExtendRebuild(void* obj, const DataQueueRecord& frame, uint32_t at) {
  if (rebuild == nullptr) {
    ZEB_FLOW("Segment of %u bytes without its first segment dropped", frame.length);
    return;
  }
  uint64_t total = static_cast<uint64_t>(rebuild->length) + frame.length;
  if (total > DQ_MAX_RECORD_LENGTH) {
    DQ_REPORT(obj, "DataQueue::read_shm", ZEBRC_FAILED_DQ_READ, total);
    DropRebuild();
    return;
  }
  if (total > rebuildCapacity) {
    // Doubling keeps the copies of a long rebuild linear in its length.
    uint64_t capacity = std::max<uint64_t>(total, 2 * static_cast<uint64_t>(rebuildCapacity));
    capacity = std::min<uint64_t>(capacity, DQ_MAX_RECORD_LENGTH);
    char* buffer = new (std::nothrow) char[capacity];
    if (buffer == nullptr) {
      DQ_REPORT(obj, "DataQueue::read_shm", ZEBRC_FAILED_ALLOCATION, capacity);
      DropRebuild();
      return;
    }
    if (rebuild->length > 0) memcpy(buffer, rebuild->data, rebuild->length);
    delete[] rebuild->data;
    rebuild->data = buffer;
    rebuildCapacity = static_cast<uint32_t>(capacity);
  }
  ring.Load(at, rebuild->data + rebuild->length, frame.length);
  rebuild->length = static_cast<uint32_t>(total);
  rebuild->type = frame.type & DQ_TYPE_MASK;
  if ((frame.type & DQ_SEGMENT_MASK) != DQ_SEGMENT_LAST) return;
  rebuild->Append(cacheList);
  cache_size += rebuild->length;
  rebuild = nullptr;
  rebuildCapacity = 0;
}

void DataQueue::DropRebuild() {
  delete rebuild;
  rebuild = nullptr;
  rebuildCapacity = 0;
}
