// The reader side of the data queue: records out of the ring onto the
// Cache List, split records rebuilt, the writer's trouble reported, a
// waiting writer woken, and the reader's own wake-up arranged.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/dataqueue/zeb_dq_report.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/dataqueue/zeb_record_block.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dqread")

unsigned long DataQueue::read_dq(void* obj, int flush) {
  ZEB_ENTRY("DataQueue::read_dq");
  if (!valid) return ZEBRC_FAILED_DQ_READ;
  if (!WriterLocks()) return ReadRing(obj, flush);
  if (dq_lock->lock() != LockTaken) {
    DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_LOCK, 0);
    return ZEBRC_FAILED_DQ_LOCK;
  }
  unsigned long result = ReadRing(obj, flush);
  if (dq_lock->unlock() != Unlocked) {
    DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_UNLOCK, 0);
    return ZEBRC_FAILED_DQ_UNLOCK;
  }
  return result;
}

unsigned long DataQueue::ReadRing(void* obj, int flush) {
  ReportTrouble(obj);
  uint32_t at = ring.ReadIndex();
  uint32_t room = ring.Room();
  bool reset = false;
  // A write position outside the ring stops the writer: reset for it too.
  if (HeaderUnsound()) {
    ResetQueue(obj, at, 0);
    reset = true;
    at = ring.ReadIndex();
    room = ring.Room();
  }

  ReadPass pass = {at, max - room};
  read_shm(obj, flush, pass);
  if (pass.corrupt && !pass.stoppedEarly) {
    // Nothing behind a frame that does not lie within the used bytes can
    // be trusted; the records before it are taken.
    ResetQueue(obj, ring.Next(at, pass.freed), pass.read - pass.freed);
    reset = true;
  } else {
    FreeRead(obj, pass);
  }
  if (reset) WakeWriter(obj, pass);
  // The reader's next wait returns at once for records in the ring beyond
  // these: those that came while it read, and those that it left behind
  // when it took some (when it could take none, its owner wakes it once it
  // can take more, as the agent's cache thread does).
  leftUnread = reset || (pass.stoppedEarly && pass.read > 0) ? 0 : pass.used - pass.read;
  leftRecords = pass.cacheFull;
  return pass.result;
}

// Gives the bytes read since the last call back to the writer.
void DataQueue::FreeRead(void* obj, ReadPass& pass) {
  uint32_t bytes = pass.read - pass.freed;
  ring.Consume(ring.Next(pass.at, pass.freed), bytes);
  pass.freed = pass.read;
  if (bytes > 0) WakeWriter(obj, pass);
}

// Raises a writer that waits for room.
void DataQueue::WakeWriter(void* obj, ReadPass& pass) {
  if (!(ring.Flags() & Blocking) || !(ring.ClearFlags(Blocking) & Blocking)) return;
  ZEB_FLOW("Unblocking writer");
  if (dq_writer == nullptr || dq_writer->raise() == Raised) return;
  unsigned long err = 0;
  dq_writer->Valid(err);
  DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_RAISE, err);
  pass.result = ZEBRC_FAILED_DQ_RAISE;
}

void DataQueue::Close() {
  if (!valid) return;
  // A writer that waits for room, or is about to (it looks at the flags
  // after it sets Blocking), is woken to find the queue closed.
  if (WriterLocks() && dq_lock->lock() == LockTaken) {
    ring.SetFlags(Closed);
    dq_lock->unlock();
  } else {
    ring.SetFlags(Closed);
  }
  if ((ring.Flags() & Blocking) && dq_writer != nullptr) dq_writer->raise();
}

// A failed wait is reported here. Records lost for want of room or for
// their length are counted by a writer that says so (LossCounts) and sent
// in its DataLost records; for any other writer they are left to the
// owner, which knows the writer and reports them at its pace.
void DataQueue::ReportTrouble(void* obj) {
  if (!(ring.Flags() & DQ_TROUBLE_FLAGS)) return;
  const uint32_t flags = ring.ClearFlags(DQ_TROUBLE_FLAGS);
  if (!(flags & LossCounts)) uncountedLosses |= flags & DQ_LOSS_FLAGS;
  if (flags & Timeout) DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_WAIT, 0);
}

uint32_t DataQueue::TakeUncountedLosses() {
  const uint32_t taken = uncountedLosses;
  uncountedLosses = 0;
  return taken;
}

// Reports a header or frame that does not describe the ring and empties
// the queue; a record being rebuilt loses its remaining segments with it.
// A writer refuses to write while the header is unsound; one that is in the
// middle of a record when a bad frame makes the reader reset may leave the
// header unsound again, and the next read_dq resets once more: the queue
// settles as soon as the writer is between records. What the reset drops
// is counted once: the bytes that the writer had put into the ring and no
// read took (UnreadBytes), not what a damaged word claims, and a record
// that a writer without the lock published while the reset ran.
void DataQueue::ResetQueue(void* obj, uint32_t at, uint32_t taken) {
  const uint32_t room = ring.TakeRoom();
  const uint32_t unread = UnreadBytes(at, room);
  uint64_t dropped = unread > taken ? unread - taken : 0;
  dropped += ring.Reset(size);
  if (rebuild != nullptr) dropped += rebuild->length;
  DropRebuild();
  DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_READ, room);
  ZEB_FLOW("Queue header r_index %u, room %u, size %u: reset, %llu bytes dropped", at, room,
           ring.Size(), static_cast<unsigned long long>(dropped));
  if (dropped == 0) return;
  ++resets.resets;
  resets.bytes += dropped;
}

DataQueue::Resets DataQueue::TakeResets() {
  const Resets taken = resets;
  resets = Resets{};
  return taken;
}

// The bytes of records from position at to the writer's end, the room
// word being room. Room publishes records: while it lies within the ring
// and is not 0, a writer may be publishing, and room alone counts what it
// published, exactly. Room 0 or past the ring stops the writer; then the
// positions and the frames tell. Equal positions mean an empty ring, or a
// full one when whole frames cover the ring. Where the words disagree (a
// word was damaged), the one whose bytes whole frames from at cover exactly
// holds, the positions first, so that no room over an empty ring counts
// nothing; else the room, else nothing.
uint32_t DataQueue::UnreadBytes(uint32_t at, uint32_t room) const {
  if (room != 0 && room <= max) return max - room;
  const uint32_t end = ring.WriteIndex();
  const bool positionsSound = at < max && end < max;
  const bool roomSound = room <= max;
  uint32_t byPositions = positionsSound ? (end >= at ? end - at : max - at + end) : 0;
  if (positionsSound && byPositions == 0 && SoundBytes(at, max) == max) byPositions = max;
  const uint32_t byRoom = roomSound ? max - room : 0;
  if (positionsSound && roomSound && byPositions == byRoom) return byRoom;
  if (positionsSound && SoundBytes(at, byPositions) == byPositions) return byPositions;
  if (roomSound && at < max && SoundBytes(at, byRoom) == byRoom) return byRoom;
  if (roomSound) return byRoom;
  return byPositions;
}

// The bytes from at, of used bytes, that whole sound frames cover.
uint32_t DataQueue::SoundBytes(uint32_t at, uint32_t used) const {
  uint32_t sound = 0;
  while (used - sound >= DQ_FRAME_SIZE) {
    DataQueueRecord frame;
    const uint32_t dataAt = ring.Load(at, &frame, DQ_FRAME_SIZE);
    if (!DqFrameSound(frame, used - sound)) break;
    sound += DQ_FRAME_SIZE + frame.length;
    at = ring.Next(dataAt, frame.length);
  }
  return sound;
}

// Reads the pass's used bytes into items, in record memory blocks. The
// frames are walked first: a pass that meets a frame outside the used bytes
// takes the records before it and resets the queue at its end, and gives
// no bytes back meanwhile (a record written into them would go with the
// reset). Otherwise every quarter of the ring read is given back at once,
// so that a writer waiting for room can go on while the reader copies the
// rest (on several CPUs).
void DataQueue::read_shm(void* obj, int flush, ReadPass& pass) {
  RecordBlockScope blocks;
  const uint32_t sound = SoundBytes(pass.at, pass.used);
  if (sound != pass.used) {
    ZEB_FLOW("Bad frame at ring offset %u", ring.Next(pass.at, sound));
    pass.corrupt = true;
  }
  uint32_t at = pass.at;
  while (pass.read < sound) {
    DataQueueRecord frame;
    uint32_t dataAt = ring.Load(at, &frame, DQ_FRAME_SIZE);
    uint32_t mark = frame.type & DQ_SEGMENT_MASK;
    bool starts = mark == DQ_SEGMENT_NONE || mark == DQ_SEGMENT_FIRST;
    // Before a reset the pass takes every record it can, beyond the limit.
    if (starts && !flush && !pass.corrupt && cache_size >= max) {
      ZEB_FLOW("Maximum cache size of %d reached", static_cast<int>(cache_size));
      pass.stoppedEarly = pass.cacheFull = true;
      return;
    }
    if (starts) {
      // A record that may be kept long is not to keep a block alive.
      std::optional<RecordHeapScope> ownMemory;
      if (RecordTypeKept(frame.type & DQ_TYPE_MASK)) ownMemory.emplace();
      SingleUserItem* item = AllocItem();
      if (item == nullptr) {
        DQ_REPORT(obj, "DataQueue::read_shm", ZEBRC_FAILED_ALLOCATION, 0);
        pass.stoppedEarly = true;
        return;
      }
      TakeRecord(obj, item, frame, dataAt);
    } else {
      ExtendRebuild(obj, frame, dataAt);
    }
    pass.read += DQ_FRAME_SIZE + frame.length;
    at = ring.Next(dataAt, frame.length);
    if (!pass.corrupt && !oneCpu && pass.read - pass.freed >= max / 4) FreeRead(obj, pass);
  }
}

// A whole record or the first segment of a split one, into a new item.
void DataQueue::TakeRecord(void* obj, SingleUserItem* item, const DataQueueRecord& frame,
                           uint32_t at) {
  if (rebuild != nullptr) {
    ZEB_FLOW("Incomplete record of %u bytes dropped", rebuild->length);
    DropRebuild();
  }
  // A whole record's data goes into record memory with its item; a first
  // segment's into a buffer of its own, which its later segments regrow.
  const bool first = (frame.type & DQ_SEGMENT_MASK) == DQ_SEGMENT_FIRST;
  char* buffer = nullptr;
  if (frame.length > 0) {
    buffer = first ? new (std::nothrow) char[frame.length]
                   : static_cast<char*>(AllocRecordMemory(frame.length));
    if (buffer == nullptr) {
      DQ_REPORT(obj, "DataQueue::read_shm", ZEBRC_FAILED_ALLOCATION, frame.length);
      delete item;
      return;
    }
    ring.Load(at, buffer, frame.length);
  }
  if (first)
    item->data = buffer;
  else
    item->SetRecordMemoryData(buffer);
  item->length = frame.length;
  item->type = frame.type & DQ_TYPE_MASK;
  if (first) {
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
