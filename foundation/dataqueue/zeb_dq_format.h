// The data queue's shared format: the queue header at the start of the
// segment, the frame of one record in the ring, the queue flags, the segment
// marks and the record types. Writer and reader are built separately and
// meet only through these layouts (32-bit words in host byte order).
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_FORMAT_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_FORMAT_H_

#include <cstddef>
#include <cstdint>

// Bytes of the queue's name field, terminator included.
inline constexpr uint32_t DQ_NAME_SIZE = 136;

// The queue header, at offset 0 of the segment. Full and empty both have
// r_index == w_index; room tells them apart.
struct DataQueueInfo {
  uint32_t r_index;  // read position in the ring, 0 .. max - 1
  uint32_t w_index;  // write position in the ring, 0 .. max - 1
  uint32_t room;     // free bytes of the ring
  uint32_t size;     // bytes of the whole segment
  uint32_t flags;    // DataQueueFlags
  char name[DQ_NAME_SIZE];  // NUL-terminated
};
static_assert(sizeof(DataQueueInfo) == 156);
static_assert(offsetof(DataQueueInfo, r_index) == 0);
static_assert(offsetof(DataQueueInfo, w_index) == 4);
static_assert(offsetof(DataQueueInfo, room) == 8);
static_assert(offsetof(DataQueueInfo, size) == 12);
static_assert(offsetof(DataQueueInfo, flags) == 16);
static_assert(offsetof(DataQueueInfo, name) == 20);

// Where header and ring lie in the segment.
inline constexpr uint32_t DQ_INFO_OFFSET = 0;
inline constexpr uint32_t DQ_DATA_OFFSET = sizeof(DataQueueInfo);

// The frame of one record; length data bytes follow it in the ring.
struct DataQueueRecord {
  uint32_t length;  // data bytes after the frame
  uint32_t type;    // bits 0-27 the DataType, bits 28-31 the segment mark
};
static_assert(sizeof(DataQueueRecord) == 8);
static_assert(offsetof(DataQueueRecord, length) == 0);
static_assert(offsetof(DataQueueRecord, type) == 4);

inline constexpr uint32_t DQ_FRAME_SIZE = sizeof(DataQueueRecord);

// Segment marks of the type word.
inline constexpr uint32_t DQ_SEGMENT_NONE = 0;
inline constexpr uint32_t DQ_SEGMENT_FIRST = 0x10000000;
inline constexpr uint32_t DQ_SEGMENT_MIDDLE = 0x20000000;
inline constexpr uint32_t DQ_SEGMENT_LAST = 0x40000000;
inline constexpr uint32_t DQ_SEGMENT_MASK = 0xF0000000;
inline constexpr uint32_t DQ_TYPE_MASK = 0x0FFFFFFF;
// Set by the reader in the length word of a record that it took: a frame
// that has it claims more bytes than any ring holds, so no read takes it
// again, and the frame that a writer puts in its place stays unsound until
// the writer writes its length word, last.
inline constexpr uint32_t DQ_FRAME_TAKEN = 0x80000000;

// The record types of all queues.
enum DataType : uint32_t {
  DataETE = 1,          // end-to-end detail record
  DataInFlight = 2,     // in-flight record, 1532 bytes
  DataPerf = 3,         // performance record
  DataError = 4,        // alert record
  DataWFlow = 5,        // in-flight record and workflow block
  DataETEW = 6,         // reserved
  DataXML = 7,          // in-flight XML text, held by the agent only
  DataPMStarted = 8,    // ZebHandle: a subsystem started a process
  DataPMStopped = 9,    // ZebId: a process ended
  DataPMConnected = 10, // WYDTIMESTAMP: a subsystem (re)connected
  DataCommand = 11,     // ZebCommand, held by the agent only
  DataLost = 12,        // ZebLostRecords: a writer's count of the records it lost
};

// The header's flags word.
enum DataQueueFlags : uint32_t {
  BlockIfNecessary = 1,     // a writer without room waits for the reader
  Blocking = 2,             // a writer waits for room
  Timeout = 4,              // a writer's wait for room failed
  TooSmall = 8,             // a writer refused a record too large for the queue
  NoRoom = 16,              // a writer dropped a record for lack of room
  QueueIfNecessary = 32,    // a writer may keep records in its local cache
  SegmentIfNecessary = 64,  // a writer may split a record larger than the ring
  ReaderWaiting = 128,      // the reader found the ring empty: raise it with the next record
  Closed = 256,             // the reader has ended the queue and takes no more records
  // The writer changes the header's words atomically and takes no lock
  // (set by it when it attaches). Without it the writer follows the locking
  // protocol: it changes the header under dq_lock with plain
  // read-modify-writes, and the reader then takes dq_lock too.
  LockFreeWriter = 512,
  // A lock-free writer's wake-up of a waiting reader: it replaces
  // ReaderWaiting with ReaderRaising, raises the reader's Notify, then
  // replaces ReaderRaising with ReaderRaised. A reader woken while it finds
  // ReaderRaised owes its wake-up to that raise (see QueueReader::Loop).
  ReaderRaising = 1024,
  ReaderRaised = 2048,
  // The writer counts the records it loses and sends the count in a
  // DataLost record (set by it when it attaches): the reader need not
  // report NoRoom and TooSmall itself.
  LossCounts = 4096,
  // The header's words no longer describe the ring (a damaged room, size or
  // write position, or frames that do not cover the used bytes): the
  // positions are to be set again. Set by the reader, or by a lock-free
  // writer that finds such a header. While it is set, a lock-free writer
  // puts no record into the ring (it keeps it in its local cache, waits or
  // drops it as for want of room); the reader takes only records that lie
  // before w_index.
  Resync = 8192,
  // A lock-free writer's answer to Resync, set with it or after it: it is
  // between two records and w_index holds its exact write position, which
  // it keeps of its own and does not read back from the header. The reader
  // then takes the records up to w_index, sets room and size from the
  // positions, and clears both bits. A writer that locks is answered for by
  // the lock.
  WriterSynced = 16384,
};

// The flags that the queue's creator sets and nobody changes afterwards.
inline constexpr uint32_t DQ_CONFIG_FLAGS = BlockIfNecessary | QueueIfNecessary | SegmentIfNecessary;
// The writer's trouble flags, reported and cleared by the reader.
inline constexpr uint32_t DQ_TROUBLE_FLAGS = Timeout | TooSmall | NoRoom;
// Those of them that mark lost records.
inline constexpr uint32_t DQ_LOSS_FLAGS = TooSmall | NoRoom;

// Data bytes that a writer may keep in its local cache.
inline constexpr uint32_t DQ_LOCAL_CACHE_LIMIT = 0xFFFFF;
// The longest record a queue carries, whole or segmented; the reader never
// rebuilds a longer one.
inline constexpr uint32_t DQ_MAX_RECORD_LENGTH = 16u << 20;
static_assert(DQ_MAX_RECORD_LENGTH < DQ_FRAME_TAKEN);
// The smallest ring: a segment of a split record holds max / 10 bytes.
inline constexpr uint32_t DQ_MIN_RING = 10;

// The reader's tally, after the queue at the first multiple of 8 from its
// size on, in a segment made with room for it (DqSegmentBytes): the records
// that the reader took out of the ring, gave back to the writer and has not
// handed over yet die with a reader that is killed, and the writer that
// takes over from it (AdoptUnread) counts them as lost. A loss report
// (DataLost) counts as the lost records it counts. Only the reader writes
// the counts; its close, or the writer's takeover, ends the tally.
struct DqReaderTally {
  uint64_t givenBack;   // records given back, since the queue was made
  uint64_t handedOver;  // of those, the ones handed over
  uint32_t state;       // DqTallyState
  uint32_t reserved;    // 0
};
static_assert(sizeof(DqReaderTally) == 24);
static_assert(offsetof(DqReaderTally, givenBack) == 0);
static_assert(offsetof(DqReaderTally, handedOver) == 8);
static_assert(offsetof(DqReaderTally, state) == 16);

enum DqTallyState : uint32_t {
  DqTallyOpen = 0,    // the reader reads, or ended without closing the queue
  DqTallyClosed = 1,  // the reader closed the queue: it hands over what it holds
  DqTallyTaken = 2,   // a writer took the count over
};

inline constexpr uint64_t DqTallyOffset(uint64_t queueBytes) { return (queueBytes + 7) & ~uint64_t{7}; }
// Bytes of a segment for a queue of queueBytes bytes and its tally.
inline constexpr uint64_t DqSegmentBytes(uint64_t queueBytes) {
  return DqTallyOffset(queueBytes) + sizeof(DqReaderTally);
}

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_FORMAT_H_
