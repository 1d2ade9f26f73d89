// The writer side of the data queue: whole and split records, the local
// cache, and the wait for room.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/dataqueue/zeb_dq_report.h"
#include "foundation/dataqueue/zeb_dq_steps.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.dqwrite")

namespace {

// WriteDirect's result for a record put into the ring while the reader
// closed the queue, which the reader will not read: it stays there for
// this writer to take over (AdoptUnread). Never returned to a caller.
constexpr unsigned long kLeftInClosedRing = ~0ul;

// True when a record of length bytes fits into one frame of a ring of max
// bytes and is not longer than any queue carries.
bool FitsWhole(unsigned long length, uint32_t max) {
  return length <= DQ_MAX_RECORD_LENGTH && length + DQ_FRAME_SIZE <= max;
}

// lost records and held more, as many as a count holds.
uint32_t PlusHeld(uint32_t lost, uint64_t held) {
  return held >= UINT32_MAX - lost ? UINT32_MAX : lost + static_cast<uint32_t>(held);
}

}  // namespace

unsigned long DataQueue::write(void* obj, unsigned long type, const void* data,
                               unsigned long length) {
  ZEB_ENTRY("DataQueue::write");
  if (!valid) return ZEBRC_FAILED_DQ_WRITE;
  unsigned long result = write_queued(obj);
  // A closed queue keeps the cache: its records may go to the writer's next
  // queue.
  if (result == ZEBRC_FAILED_TERMINATED) return result;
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
  if (result == ZEB_DQ_CACHED) {
    // Behind cached records a new one waits its turn, to keep the order;
    // when the cache is full too, the record is lost.
    unsigned long kept = QueueData(obj, dataType, data, length32);
    return kept == ZEB_DQ_CACHED ? kept : Lost(obj, length32);
  }
  const unsigned long written = WriteDirect(obj, dataType, data, length32, false, false);
  return written == kLeftInClosedRing ? static_cast<unsigned long>(ZEB_DQ_CACHED) : written;
}

unsigned long DataQueue::write_queued(void* obj) { return WriteCache(obj, nullptr); }

unsigned long DataQueue::flush_queued(void* obj) {
  const timespec deadline = SemDeadline(waitSeconds_);
  return WriteCache(obj, &deadline);
}

unsigned long DataQueue::WriteCache(void* obj, const timespec* until) {
  if (!valid) return ZEBRC_FAILED_DQ_WRITE;
  // With or without records to send: the reader may wait for the position
  // to take those in the ring.
  AnswerPositionRequest(obj);
  // A record left in a closed ring is kept there, not here, from now on.
  unsigned long emptied = ZEBRC_OK;
  while (cacheList->NumItems() > 0) {
    SingleUserItem* item = SingleUserItem::Of(cacheList->First());
    unsigned long result =
        WriteDirect(obj, item->type, item->data, item->length, true, false, until);
    if (result == kLeftInClosedRing)
      emptied = ZEB_DQ_CACHED;
    else if (result != ZEBRC_OK)
      return result;
    cache_size -= item->length;
    delete item;
  }
  return emptied;
}

uint32_t DataQueue::AdoptCache(DataQueue& closed) {
  uint32_t dropped = 0;
  // A middle or last segment here belongs to a record whose start is not
  // taken over: at first, and after a dropped record or segment.
  bool orphan = true;
  while (auto* item = SingleUserItem::Of(closed.cacheList->First())) {
    closed.cache_size -= item->length;
    uint32_t mark = item->type & DQ_SEGMENT_MASK;
    bool continues = mark == DQ_SEGMENT_MIDDLE || mark == DQ_SEGMENT_LAST;
    // This ring may be smaller than the closed one.
    if ((continues && orphan) || !FitsWhole(item->length, max)) {
      ++dropped;
      orphan = true;
      delete item;
      continue;
    }
    orphan = false;
    item->RemoveFromList();
    item->Append(cacheList);
    cache_size += item->length;
  }
  return dropped;
}

uint32_t DataQueue::AdoptUnread(void* obj, DataQueue& ended) {
  if (!valid || !ended.valid) return 0;
  DqRing& old = ended.ring;
  ended.ring.SetFlags(Closed);
  // What the reader took and never handed over is lost with it.
  const uint64_t held = ended.TakeRecordsHeldByReader();
  const uint32_t start = old.ReadIndex();
  if (start >= old.Max()) return PlusHeld(1, held);
  // The records end at the ended queue's own write position, whatever its
  // room word says. Where the room word agrees with the positions, it tells
  // a full ring from an empty one, and the records that the reader marked
  // as taken at the read position are records that it never gave back, and
  // so never handed over (it gives a record back before it hands it over):
  // they are taken over with the rest. Otherwise equal positions are a full
  // ring only when whole frames fill it, and a taken frame ends the records.
  uint32_t unread = old.Distance(start, ended.writeAt);
  const uint32_t room = old.Room();
  const bool full = unread == 0 && room == 0;
  const bool roomAgrees = room <= old.Max() && old.Max() - room == (full ? old.Max() : unread);
  if (unread == 0 && (roomAgrees ? full : ended.SoundBytes(start, old.Max()) == old.Max()))
    unread = old.Max();
  // Taken over once: the reader is gone or reads nothing more, so the ring
  // is emptied here on its behalf.
  if (unread != 0) old.Consume(start, unread);
  uint32_t at = start;
  uint32_t used = unread;
  uint32_t lost = 0;
  std::vector<char> record;
  // A record being rebuilt, or segments of one whose start the reader took.
  bool rebuilding = false;
  bool orphan = false;
  bool takenLead = roomAgrees;
  while (used >= DQ_FRAME_SIZE) {
    DataQueueRecord frame;
    const uint32_t dataAt = old.Load(at, &frame, DQ_FRAME_SIZE);
    takenLead = takenLead && DqFrameTaken(frame, used);
    if (takenLead) frame.length &= ~DQ_FRAME_TAKEN;
    if (!DqFrameSound(frame, used)) break;
    const uint32_t mark = frame.type & DQ_SEGMENT_MASK;
    const bool starts = mark == DQ_SEGMENT_NONE || mark == DQ_SEGMENT_FIRST;
    const bool ends = mark == DQ_SEGMENT_NONE || mark == DQ_SEGMENT_LAST;
    if (starts) {
      if (rebuilding || orphan) ++lost;
      record.clear();
      rebuilding = true;
      orphan = false;
    } else if (!rebuilding) {
      orphan = true;
    }
    if (rebuilding) {
      const size_t have = record.size();
      if (have + frame.length > DQ_MAX_RECORD_LENGTH) {
        // Counted once, at its end.
        rebuilding = false;
        orphan = true;
      } else {
        record.resize(have + frame.length);
        old.Load(dataAt, record.data() + have, frame.length);
      }
    }
    const uint32_t dataType = frame.type & DQ_TYPE_MASK;
    if (ends && rebuilding && Keep(obj, dataType, record.data(), record.size()) != ZEB_DQ_CACHED &&
        !DropLossReport(dataType, record.data(), static_cast<uint32_t>(record.size())))
      ++lost;
    if (ends && orphan) ++lost;
    if (ends) rebuilding = orphan = false;
    at = old.Next(dataAt, frame.length);
    used -= DQ_FRAME_SIZE + frame.length;
  }
  // A record whose first segments went into the ring before the reader
  // closed it goes on in the ended queue's local cache.
  if (used == 0 && rebuilding && &ended != this) {
    while (auto* item = SingleUserItem::Of(ended.cacheList->First())) {
      const uint32_t mark = item->type & DQ_SEGMENT_MASK;
      const uint32_t dataType = item->type & DQ_TYPE_MASK;
      if (mark != DQ_SEGMENT_MIDDLE && mark != DQ_SEGMENT_LAST) break;
      const size_t have = record.size();
      const bool fits = have + item->length <= DQ_MAX_RECORD_LENGTH;
      if (fits) record.insert(record.end(), item->data, item->data + item->length);
      ended.cache_size -= item->length;
      delete item;
      if (!fits) {
        rebuilding = false;
        orphan = true;
      }
      if (mark != DQ_SEGMENT_LAST) continue;
      if (rebuilding && Keep(obj, dataType, record.data(), record.size()) == ZEB_DQ_CACHED)
        rebuilding = orphan = false;
      break;
    }
  }
  if (used != 0 || rebuilding || orphan) {
    ZEB_FLOW("Unread part of an ended queue lost: %u bytes", used);
    ++lost;
  }
  return PlusHeld(lost, held);
}

uint64_t DataQueue::TakeRecordsHeldByReader() {
  if (tally == nullptr) return 0;
  uint32_t open = DqTallyOpen;
  if (!std::atomic_ref<uint32_t>(tally->state).compare_exchange_strong(open, DqTallyTaken))
    return 0;
  const uint64_t givenBack = Tally(&DqReaderTally::givenBack).load();
  const uint64_t handedOver = Tally(&DqReaderTally::handedOver).load();
  if (givenBack <= handedOver) return 0;
  ZEB_FLOW("Records taken by an ended reader and never handed over: %llu",
           static_cast<unsigned long long>(givenBack - handedOver));
  return givenBack - handedOver;
}

bool DataQueue::ClosedWithRecords() const {
  if (!valid || !(ring.Flags() & Closed)) return false;
  return ring.ReadIndex() != writeAt || ring.Room() == 0 || CachedRecords() > 0;
}

unsigned long DataQueue::Keep(void* obj, unsigned long type, const void* data,
                              unsigned long length) {
  if (!valid) return ZEBRC_FAILED_DQ_WRITE;
  const uint32_t dataType = static_cast<uint32_t>(type) & DQ_TYPE_MASK;
  if (FitsWhole(length, max))
    return QueueData(obj, dataType, data, static_cast<uint32_t>(length));
  if (!(config & SegmentIfNecessary) || length > DQ_MAX_RECORD_LENGTH) {
    DQ_REPORT(obj, "DataQueue::Keep", ZEBRC_FAILED_DQ_TOOSMALL, max);
    return ZEBRC_FAILED_DQ_TOOSMALL;
  }
  const auto* bytes = static_cast<const char*>(data);
  const uint32_t segment = DqSegmentSize(max);
  const auto total = static_cast<uint32_t>(length);
  unsigned long result = ZEB_DQ_CACHED;
  for (uint32_t offset = 0; offset < total && result == ZEB_DQ_CACHED; offset += segment) {
    const uint32_t piece = std::min(segment, total - offset);
    const uint32_t mark = offset == 0                ? DQ_SEGMENT_FIRST
                          : offset + piece == total ? DQ_SEGMENT_LAST
                                                    : DQ_SEGMENT_MIDDLE;
    // A part kept without the rest is dropped by the reader.
    result = QueueData(obj, dataType | mark, bytes + offset, piece);
  }
  return result;
}

void DataQueue::DiscardLocalCache() {
  while (auto* item = SingleUserItem::Of(cacheList->First())) {
    // A record kept in segments counts once, at its first.
    const uint32_t mark = item->type & DQ_SEGMENT_MASK;
    const bool whole = mark == DQ_SEGMENT_NONE;
    if ((whole && !DropLossReport(item->type & DQ_TYPE_MASK, item->data, item->length)) ||
        mark == DQ_SEGMENT_FIRST)
      ++discarded;
    delete item;
  }
  cache_size = 0;
}

uint32_t DataQueue::TakeDiscarded() {
  const uint32_t taken = discarded;
  discarded = 0;
  return taken;
}

bool DataQueue::DropLossReport(uint32_t type, const void* data, uint32_t length) {
  if (type != DataLost) return false;
  ZebLostRecords counts{};
  memcpy(&counts, data, std::min<size_t>(length, sizeof counts));
  AddLossCounts(droppedLossReports, counts);
  return true;
}

ZebLostRecords DataQueue::TakeDroppedLossReports() {
  const ZebLostRecords taken = droppedLossReports;
  droppedLossReports = ZebLostRecords{};
  return taken;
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
    // Once one segment is cached (or left in a closed ring), the later ones
    // follow it into the cache; when it is full, the record is lost (the
    // reader drops the segments that went before).
    if (result != ZEBRC_OK) {
      result = QueueData(obj, type | mark, data + offset, piece);
      if (result != ZEB_DQ_CACHED) return Lost(obj, length);
    } else {
      result = WriteDirect(obj, type | mark, data + offset, piece, false, false);
      if (result == kLeftInClosedRing) result = ZEB_DQ_CACHED;
      if (result != ZEBRC_OK && result != ZEB_DQ_CACHED) break;
    }
  }
  return result;
}

// Writes one record (or segment) that fits the ring, waiting for room while
// the queue blocks, or until *until when given. cached: the record comes
// from the local cache (it stays there unless written). tooLarge: the
// record can never be written.
unsigned long DataQueue::WriteDirect(void* obj, uint32_t typeWord, const void* data,
                                     uint32_t length, bool cached, bool tooLarge,
                                     const timespec* until) {
  const uint32_t need = length + DQ_FRAME_SIZE;
  // Set by the first wait for room: wake-ups that find too little room do
  // not extend the writer's time limit.
  std::optional<timespec> deadline;
  if (until != nullptr) deadline = *until;
  for (;;) {
    const uint32_t flags = ring.Flags();
    if (flags & Closed) return ZEBRC_FAILED_TERMINATED;
    // While the positions are being set again the room says nothing: the
    // record waits as for want of room.
    uint32_t room = 0;
    if (flags & Resync) {
      if (!Answered(flags)) AnswerResync(obj);
    } else {
      room = ring.Room();
      if (room > max || ring.Size() != size) {
        DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_WRITE, room);
        AnswerResync(obj);
        room = 0;
      }
    }
    if (tooLarge) {
      ring.SetFlags(TooSmall);
      DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_TOOSMALL, max);
      return RaiseReader(obj, ZEBRC_FAILED_DQ_TOOSMALL, false);
    }
    if (room >= need) {
      DqWriterFoundRoom();
      writeAt = ring.Put(writeAt, typeWord, data, length, room);
      return WrittenOrClosed(obj);
    }
    if ((config & BlockIfNecessary) || until != nullptr) {
      if (writerSpin.Poll([&] { return RoomFor(need); })) continue;
      ring.SetFlags(Blocking);
      // A reader that closed the queue or asked for the position meanwhile
      // may not have seen Blocking.
      const uint32_t now = ring.Flags();
      if ((now & Closed) || ((now & Resync) && !Answered(now))) continue;
      // Room freed before the reader could see Blocking: it raises nobody.
      if (!(now & Resync) && RoomWithin(need)) continue;
      unsigned long raised = WakeReader(obj, ZEBRC_OK, false);
      if (raised != ZEBRC_OK) return raised;
      if (!deadline) deadline = SemDeadline(waitSeconds_);
      writerSpin.SleepBegins();
      WaitResult waited = dq_wait(1, 0, *deadline);
      writerSpin.SleepEnded();
      if (waited == Notified) continue;
      return WaitFailed(obj, typeWord, data, length, cached, waited);
    }
    if (!(config & QueueIfNecessary)) return Lost(obj, length);
    // The ring holds records: the reader is awake or will be woken for them.
    // One that waits for records all the same is raised, once a second at
    // most: the room may have been damaged to say that there is none, which
    // it repairs (else the records would stay here); a reader that waits
    // while its own cache is full is woken for nothing.
    if ((ring.Flags() & ReaderWaiting) && NoRoomRaiseDue()) WakeReader(obj, ZEBRC_OK, false);
    if (cached) return ZEB_DQ_CACHED;
    unsigned long kept = QueueData(obj, typeWord, data, length);
    return kept == ZEB_DQ_CACHED ? kept : Lost(obj, length);
  }
}

bool DataQueue::NoRoomRaiseDue() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec < nextNoRoomRaise) return false;
  nextNoRoomRaise = now.tv_sec + 1;
  return true;
}

// A record has just been put into the ring. The reader reads nothing after
// it closes the queue, so a record put in while it closed it was taken only
// when the ring is empty now (the writer alone adds to it); otherwise it
// stays in the closed ring with whatever else the reader did not read, and
// this writer takes them all over at its next registration (AdoptUnread).
unsigned long DataQueue::WrittenOrClosed(void* obj) {
  if (!(ring.Flags() & Closed)) return WakeReader(obj, ZEBRC_OK, true);
  return ring.Room() == max ? static_cast<unsigned long>(ZEBRC_OK) : kLeftInClosedRing;
}

// A record that finds no room in the ring and none in the local cache:
// lost, marked for the reader.
unsigned long DataQueue::Lost(void* obj, uint32_t length) {
  ring.SetFlags(NoRoom);
  DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_NOROOM, length);
  return RaiseReader(obj, ZEBRC_FAILED_DQ_NOROOM, false);
}

// The wait for room failed (time limit, terminate from the reader's side,
// or an error): mark it for the reader, then keep the record locally when
// the queue allows it; when the local cache refuses it, the wait's failure
// stands.
unsigned long DataQueue::WaitFailed(void* obj, uint32_t typeWord, const void* data,
                                    uint32_t length, bool cached, int waitResult) {
  DQ_REPORT(obj, "DataQueue::WriteDirect", ZEBRC_FAILED_DQ_WAIT, waitResult);
  ring.SetFlags(Timeout);
  unsigned long result = RaiseReader(obj, ZEBRC_FAILED_DQ_WAIT, false);
  if (!(config & QueueIfNecessary)) return result;
  if (cached) return ZEB_DQ_CACHED;
  unsigned long kept = QueueData(obj, typeWord, data, length);
  return kept == ZEB_DQ_CACHED ? kept : result;
}

void DataQueue::AnswerPositionRequest(void* obj) {
  const uint32_t flags = ring.Flags();
  if ((flags & Resync) && !Answered(flags) && !(flags & Closed)) AnswerResync(obj);
}

void DataQueue::AnswerResync(void* obj) {
  ring.SetWriteIndex(writeAt);
  ring.SetFlags(Resync | WriterSynced);
  WakeReader(obj, ZEBRC_OK, false);
}

// Raises the reader if it sleeps for want of records (one that does not
// will see them anyway), and marks the raise as done for it, so that its
// wake-up needs no look for a terminate request (see read_wait).
unsigned long DataQueue::WakeReader(void* obj, unsigned long result, bool taken) {
  if (!ring.ReplaceFlag(ReaderWaiting, ReaderRaising) || dq_reader == nullptr) return result;
  if (dq_reader->raise() != Raised) return ReaderRaiseFailed(obj, result, taken);
  ring.ReplaceFlag(ReaderRaising, ReaderRaised);
  return result;
}

// Raises the reader's Notify.
unsigned long DataQueue::RaiseReader(void* obj, unsigned long result, bool taken) {
  if (dq_reader == nullptr || dq_reader->raise() == Raised) return result;
  return ReaderRaiseFailed(obj, result, taken);
}

// A record that is in the ring (taken) keeps its result when the raise
// failed: reported as failed, it would be written a second time.
unsigned long DataQueue::ReaderRaiseFailed(void* obj, unsigned long result, bool taken) {
  unsigned long err = 0;
  dq_reader->Valid(err);
  DQ_REPORT(obj, "DataQueue::RaiseReader", ZEBRC_FAILED_DQ_RAISE, err);
  return taken ? result : static_cast<unsigned long>(ZEBRC_FAILED_DQ_RAISE);
}
