// The reader side of the data queue: records out of the ring onto the
// Cache List, split records rebuilt, the writer's trouble reported, a
// waiting writer woken, and the reader's own wake-up arranged.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/dataqueue/zeb_dq_report.h"
#include "foundation/dataqueue/zeb_dq_steps.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/dataqueue/zeb_record_block.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dqread")

unsigned long DataQueue::read_dq(void* obj, int flush) {
  ZEB_ENTRY("DataQueue::read_dq");
  if (!valid) return ZEBRC_FAILED_DQ_READ;
  if (!WriterLocks()) return ReadRing(obj, flush, false);
  if (dq_lock->lock() != LockTaken) {
    DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_LOCK, 0);
    return ZEBRC_FAILED_DQ_LOCK;
  }
  unsigned long result = ReadRing(obj, flush, true);
  if (dq_lock->unlock() != Unlocked) {
    DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_UNLOCK, 0);
    return ZEBRC_FAILED_DQ_UNLOCK;
  }
  return result;
}

unsigned long DataQueue::ReadRing(void* obj, int flush, bool locked) {
  ReportTrouble(obj);
  // The header's read position is a copy of the reader's own.
  if (ring.ReadIndex() != readAt) {
    DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_READ, ring.ReadIndex());
    ring.SetReadIndex(readAt);
  }
  const uint32_t flags = ring.Flags();
  if (flags & Resync) return ReadResync(obj, flush, flags, locked);
  // The records that room published, taken only when whole frames cover
  // them exactly: a damaged room word may claim bytes that hold none.
  const uint32_t room = ring.Room();
  ReadPass pass = {readAt, max - room};
  pass.wholeOnly = true;
  const bool pastWrites = room <= max && RoomPastWrites(room);
  if (room <= max && !pastWrites) read_shm(obj, flush, pass);
  if (room > max || pastWrites || pass.corrupt) {
    RequestResync(obj, room, pass);
    const unsigned long result = ReadResync(obj, flush, ring.Flags(), locked);
    return pass.result != ZEBRC_OK ? pass.result : result;
  }
  FreeRead(obj, pass);
  // A damaged copy of the write position or size: the writer publishes
  // its position again.
  if (ring.WriteIndex() >= max || ring.Size() != size) RequestResync(obj, room, pass);
  NoteLeft(pass, false);
  return pass.result;
}

unsigned long DataQueue::ReadResync(void* obj, int flush, uint32_t flags, bool locked) {
  // A writer that locks is between two records while the reader holds the
  // lock: its w_index is its position, or follows from the room word.
  bool answered = locked || Answered(flags);
  uint32_t end = ring.WriteIndex();
  if (end >= max && locked) {
    end = LockingWriterEnd();
    ring.SetWriteIndex(end);
  }
  if (!answered && writerEnded) {
    // Nothing moves any more: the records end where the writer's end mark
    // stops the sound frames, or at w_index when that lies further.
    const uint32_t sound = SoundBytes(readAt, max);
    if (end >= max || ring.Distance(readAt, end) < sound) end = ring.Next(readAt, sound);
    answered = true;
  }
  ReadPass pass = {readAt, 0};
  if (end >= max) {
    // Damaged again since the answer: the writer answers once more.
    if (answered) {
      ring.ClearFlags(WriterSynced);
      RequestResync(obj, end, pass);
    }
    NoteLeft(pass, false);
    return pass.result;
  }
  // Before the answer the bytes up to w_index hold whole records (the
  // writer moves it after it wrote them), though room may not have
  // published the last yet; after it they are all that the writer wrote.
  pass.used = ring.Distance(readAt, end);
  // Equal positions are a full ring only when whole frames fill it.
  if (pass.used == 0 && SoundBytes(readAt, max) == max) pass.used = max;
  pass.dropsRest = answered;
  read_shm(obj, flush, pass);
  if (!answered) {
    FreeRead(obj, pass);
    NoteLeft(pass, false);
    return pass.result;
  }
  if (pass.corrupt && !pass.stoppedEarly) DropRest(pass, pass.used - pass.read);
  GiveBack(pass);
  ring.SetRoom(max - (pass.used - pass.read));
  ring.SetSize(size);
  ring.ClearFlags(Resync | WriterSynced);
  WakeWriter(obj, pass);
  NoteLeft(pass, true);
  return pass.result;
}

// The writer moves w_index past a record before room publishes it, so the
// used bytes that room claims never reach past w_index: a room word that
// claims more was damaged, and the bytes beyond w_index hold no record,
// though old bytes there may look like frames. Read after room, w_index
// can only be further. Where the positions meet, the ring may have just
// filled: only the frames tell.
bool DataQueue::RoomPastWrites(uint32_t room) const {
  const uint32_t end = ring.WriteIndex();
  if (end >= max) return false;  // a damaged position, set again below
  const uint32_t written = ring.Distance(readAt, end);
  return written != 0 && max - room > written;
}

uint32_t DataQueue::LockingWriterEnd() {
  const uint32_t room = ring.Room();
  if (room > max) return readAt;
  // A room word damaged to claim more than the writer wrote (a queue that no
  // writer has attached to yet is read as a locking writer's) would end the
  // records in bytes that hold none: where the sound frames stop at the
  // writer's end mark, they end there. A damaged frame ends nothing: the
  // bytes from it on are dropped and counted.
  const uint32_t used = max - room;
  const uint32_t sound = SoundBytes(readAt, used);
  const uint32_t soundEnd = ring.Next(readAt, sound);
  return sound < used && ring.EndMarkAt(soundEnd) ? soundEnd : ring.Next(readAt, used);
}

void DataQueue::RequestResync(void* obj, uint32_t room, ReadPass& pass) {
  DQ_REPORT(obj, "DataQueue::read_dq", ZEBRC_FAILED_DQ_READ, room);
  ZEB_FLOW("Queue header r_index %u, w_index %u, room %u, size %u: positions to be set again",
           readAt, ring.WriteIndex(), room, ring.Size());
  ring.SetFlags(Resync);
  // A writer that waits for room answers at once.
  WakeWriter(obj, pass);
}

void DataQueue::DropRest(ReadPass& pass, uint32_t n) {
  const uint32_t at = ring.Next(pass.at, pass.read);
  // Spoiled, so that no later read takes the frames behind the bad one.
  ring.Spoil(at, n);
  uint64_t dropped = n;
  if (rebuild != nullptr) dropped += rebuild->length;
  DropRebuild();
  ZEB_FLOW("Bad frame at ring offset %u: %llu bytes dropped", at,
           static_cast<unsigned long long>(dropped));
  pass.read += n;
  ++resets.resets;
  resets.bytes += dropped;
}

// What the next wait need not wait for: the used bytes that this pass saw
// and left (none after a repair, or when it took some and stopped early).
void DataQueue::NoteLeft(const ReadPass& pass, bool repaired) {
  // The reader's next wait returns at once for records in the ring beyond
  // these: those that came while it read, and those that it left behind
  // when it took some (when it could take none, its owner wakes it once it
  // can take more, as the agent's cache thread does).
  leftUnread = repaired || (pass.stoppedEarly && pass.read > 0) ? 0 : pass.used - pass.read;
  leftRecords = pass.cacheFull;
}

uint32_t DataQueue::Readable(uint32_t flags) const {
  if (!(flags & Resync)) return max - ring.Room();
  const uint32_t end = ring.WriteIndex();
  return end < max ? ring.Distance(readAt, end) : 0;
}

bool DataQueue::Unseen() const {
  if (!valid) return false;
  const uint32_t flags = ring.Flags();
  return Answered(flags) || UnseenIn(Readable(flags));
}

bool DataQueue::Damaged() const {
  if (!valid) return false;
  const uint32_t flags = ring.Flags();
  if (Answered(flags) || ring.ReadIndex() != readAt) return true;
  return !(flags & Resync) && HeaderUnsound();
}

// Gives the bytes read since the last call back to the writer. Until then
// the records in them lie whole in the ring, marked as taken, and a writer
// whose reader ended takes them over (AdoptUnread); from then on they are
// the reader's alone, and a reader that ends (killed) before its owner
// hands them over takes them with it. The trace counts them on both sides
// of the give-back: records given back and not handed over are what an
// ended reader took with it; those of a last "to give back" line without
// its "given back" line may have gone either way.
uint32_t DataQueue::GiveBack(ReadPass& pass) {
  const uint32_t bytes = pass.read - pass.freed;
  if (bytes == 0) return 0;
  const uint32_t records = pass.records - pass.recordsFreed;
  const auto lost = static_cast<unsigned long long>(pass.lostRecords);
  ZEB_FLOW("Records to give back = %u, loss reports %u counting %llu records", records, pass.lossReports, lost);
  DqReaderGivesBack();
  // Counted before the bytes go back: a reader killed in between has them
  // counted as lost and taken over from the ring both, never neither.
  if (tally != nullptr) Tally(&DqReaderTally::givenBack).fetch_add(records - pass.lossReports + lost);
  readAt = ring.Next(pass.at, pass.read);
  ring.Consume(ring.Next(pass.at, pass.freed), bytes);
  ZEB_FLOW("Records given back = %u, loss reports %u counting %llu records", records, pass.lossReports, lost);
  pass.recordsFreed = pass.records;
  pass.freed = pass.read;
  pass.lossReports = 0;
  pass.lostRecords = 0;
  return bytes;
}

// The records that a writer's DataLost record at dataAt counts as lost (its
// repairs of the area count none).
uint64_t DataQueue::LostRecordsIn(const DataQueueRecord& frame, uint32_t dataAt) const {
  ZebLostRecords lost{};
  ring.Load(dataAt, &lost, std::min<uint32_t>(frame.length, sizeof lost));
  return LostRecordsCounted(lost);
}

// Gives the bytes back and raises a writer that waits for them.
void DataQueue::FreeRead(void* obj, ReadPass& pass) {
  if (GiveBack(pass) > 0) WakeWriter(obj, pass);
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

void DataQueue::HandedOver(uint64_t records) {
  if (valid && tally != nullptr) Tally(&DqReaderTally::handedOver).fetch_add(records);
}

void DataQueue::Close() {
  if (!valid) return;
  // Before the writer can see the queue closed: it counts nothing that the
  // reader took, which its owner hands over as it ends.
  if (tally != nullptr) std::atomic_ref<uint32_t>(tally->state).store(DqTallyClosed);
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

DataQueue::Resets DataQueue::TakeResets() {
  const Resets taken = resets;
  resets = Resets{};
  return taken;
}

uint32_t DataQueue::SoundBytes(uint32_t at, uint32_t used,
                               std::vector<DataQueueRecord>* frames) const {
  uint32_t sound = 0;
  while (used - sound >= DQ_FRAME_SIZE) {
    DataQueueRecord frame;
    const uint32_t dataAt = ring.Load(at, &frame, DQ_FRAME_SIZE);
    if (!DqFrameSound(frame, used - sound)) break;
    if (frames != nullptr) frames->push_back(frame);
    sound += DQ_FRAME_SIZE + frame.length;
    at = ring.Next(dataAt, frame.length);
  }
  return sound;
}

// Reads the pass's used bytes into items, in record memory blocks. The
// frames are walked first: a pass that meets a frame outside the used bytes
// takes nothing when it takes whole passes only, else the records before
// it. Each record is taken with its frame as walked, so that no copy goes
// past the bytes walked, whatever another process stores meanwhile. The
// frame of each record taken is marked as taken. A whole pass
// gives every quarter of the ring read back at once, so that a writer
// waiting for room can go on while the reader copies the rest (on several
// CPUs).
void DataQueue::read_shm(void* obj, int flush, ReadPass& pass) {
  RecordBlockScope blocks;
  walked.clear();
  const uint32_t sound = SoundBytes(pass.at, pass.used, &walked);
  if (sound != pass.used) {
    ZEB_FLOW("Bad frame at ring offset %u", ring.Next(pass.at, sound));
    pass.corrupt = true;
    if (pass.wholeOnly) return;
  }
  const bool beforeDrop = pass.corrupt && pass.dropsRest;
  uint32_t at = pass.at;
  for (size_t next = 0; pass.read < sound; ++next) {
    const DataQueueRecord frame = walked[next];
    const uint32_t dataAt = ring.Next(at, DQ_FRAME_SIZE);
    uint32_t mark = frame.type & DQ_SEGMENT_MASK;
    bool starts = mark == DQ_SEGMENT_NONE || mark == DQ_SEGMENT_FIRST;
    // Before a drop the pass takes every record it can, beyond the limit.
    if (starts && !flush && !beforeDrop && cache_size >= max) {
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
      if ((frame.type & DQ_TYPE_MASK) == DataLost && mark == DQ_SEGMENT_NONE) {
        ++pass.lossReports;
        pass.lostRecords += LostRecordsIn(frame, dataAt);
      }
    } else {
      ExtendRebuild(obj, frame, dataAt);
    }
    ring.MarkTaken(at, frame.length);
    if (mark == DQ_SEGMENT_NONE || mark == DQ_SEGMENT_LAST) ++pass.records;
    pass.read += DQ_FRAME_SIZE + frame.length;
    at = ring.Next(dataAt, frame.length);
    if (pass.wholeOnly && !oneCpu && pass.read - pass.freed >= max / 4) FreeRead(obj, pass);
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
