// DataQueue: one side's view of a data queue, the ring in a shared-memory
// segment of its own through which one process (the writer) sends records
// to one reader. The creator (the agent, the reader) formats the header;
// the writer attaches. A record too large for the ring is split into
// segments; a writer without room waits for the reader, keeps the record in
// its local cache or drops it, as the header's flags say. The reader
// rebuilds split records and hands whole ones over on a list.
//
// This writer changes the header without a lock, each word in one atomic
// operation (see zeb_dq_ring.h), and says so in the header when it attaches
// (LockFreeWriter). A side that would wait for the other polls briefly first
// when that pays (zeb_dq_spin.h); this writer raises the reader only when
// the reader sleeps for want of records, and the reader raises the writer
// only when the writer sleeps for want of room. So while records stream,
// neither side makes a system call; a record now and then costs the writer
// one raise and the reader one wait (this writer marks its raises, so the
// reader need not look for a terminate request after them). A writer that
// does not say so (a platform subsystem) follows the locking protocol: it
// changes the header under dq_lock and raises the reader after every
// record; the reader then reads and changes the header under dq_lock as
// well.
//
// The header lies in memory that other processes can write: its words may
// be damaged at any moment, also while this writer is between its look at
// the room and the record's publication. Each side therefore keeps its own
// position and reads the other's only when it must: the reader reads up to
// the room that the writer published; when the room, the size, the write
// position or a frame does not describe the ring, it asks the writer to
// publish its exact position (Resync), reads meanwhile only what lies
// before w_index, and once the writer answers between two records
// (WriterSynced) it takes every record up to that position and sets room
// and size from the positions. So a damaged word costs no record and
// delivers none twice, and a record that the writer publishes while the
// reader repairs lies where the reader looks for it. Only frames that do
// not lie within the writer's bytes cost records: those bytes are dropped
// and counted (TakeResets). A read position damaged in the header is put
// back from the reader's own.
//
// The segment, the Lock and both Notify objects belong to the queue's
// owner. Exactly one thread writes and one reads: calls on one DataQueue
// are made by one thread at a time.
//
// Results are ZebReason codes, 0 for success; ZEB_DQ_CACHED (87) means a
// record was kept in the writer's local cache and goes out with a later
// write. Failures are reported through zebError with the obj argument.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DATA_QUEUE_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DATA_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/dataqueue/zeb_dq_ring.h"
#include "foundation/dataqueue/zeb_dq_spin.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/base/zeb_list.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/dataqueue/zeb_single_user_item.h"

class Lock;
class ProcInfo;
class Shm;

// The hook that each program linking the data queue supplies: a new empty
// item for the reader to fill; null when there is no memory.
SingleUserItem* AllocItem();

class DataQueue {
 public:
  // size not 0 (the creator): formats the header of a ring of size - 156
  // bytes named name ("Unspecified" when null), with flags. size 0 (the
  // writer): attaches to the header that the creator formatted. The queue
  // is not valid when the segment is not, when the size does not fit it, or
  // when the ring is too small to split a record (fewer than 10 bytes).
  DataQueue(const char* name, Shm* segment, unsigned long size, ProcInfo* own, ProcInfo* peer,
            Notify* reader, Notify* writer, Lock* lock, unsigned long flags,
            unsigned long waitSeconds);
  // Deletes the records still on the Cache List and a partly rebuilt record.
  ~DataQueue();
  DataQueue(const DataQueue&) = delete;
  DataQueue& operator=(const DataQueue&) = delete;

  int Valid() const { return valid; }

  // Writer side.
  // Writes one record of the given DataType after the records of the local
  // cache: 0 written, 87 kept in the local cache (or left in the ring as the
  // reader closed the queue, for AdoptUnread to take over), 3 the reader has
  // closed the queue (the record was not taken; the local cache is kept), or
  // a failure that lost the record (13 an invalid queue or header, 16-19).
  // When the local cache is full the record is lost with 18. A record once
  // taken by the reader is never reported as failed.
  unsigned long write(void* obj, unsigned long type, const void* data, unsigned long length);
  // Writes the local cache out, oldest first: 0 when it is empty afterwards
  // (87 when records of it were left in the ring as the reader closed the
  // queue), else the result for the first record that stayed. A request of
  // the reader for this writer's position is answered first, records to
  // write or not (AnswerPositionRequest).
  unsigned long write_queued(void* obj);
  // As write_queued, but waits for room for the cached records, up to the
  // queue's wait seconds in all, whatever the queue's flags say: the
  // writer's last flush before it ends.
  unsigned long flush_queued(void* obj);
  // Answers a request of the reader for this writer's position (Resync)
  // that is still pending: the reader takes the records that lie in the
  // ring only up to the position it is told. A writer with nothing to write
  // answers at its control checks and at its end.
  void AnswerPositionRequest(void* obj);
  // Takes over the local cache of another queue of the same writer (one
  // that the reader closed), oldest first, behind its own. Segments of a
  // record whose first segment went to the closed queue cannot be rebuilt,
  // and records too long for this ring cannot be written: they are dropped.
  // Returns how many were.
  uint32_t AdoptCache(DataQueue& closed);
  // Takes over the records that the reader of another queue of the same
  // writer left unread: when it ended without closing its queue (an agent
  // killed, say), or when it closed the queue after its last read while
  // records were still coming (the reader reads nothing after it closes).
  // They lie whole in its ring, are rebuilt as the reader would (a record
  // whose last segments went to the ended queue's local cache with them),
  // and join this queue's local cache in their order, ahead of what comes
  // later; so do the records that the reader had taken and not given back
  // when it ended, which it had handed over to nobody, while the header's
  // room agrees with the positions. The other queue is closed and its ring
  // emptied. Returns the records lost: a ring that is damaged from some
  // frame on counts as one, and so does a record of which the ended reader
  // had taken a part. ended may be this queue: its unread records then join
  // its own local cache.
  uint32_t AdoptUnread(void* obj, DataQueue& ended);
  // Keeps one record in the local cache without trying the ring (split when
  // it is longer than a frame of the ring may be): 87, or the failure that
  // lost it (reported). A writer whose reader is gone keeps its records so
  // until its next queue takes them over.
  unsigned long Keep(void* obj, unsigned long type, const void* data, unsigned long length);
  // The reader has closed the queue (Close) and reads nothing more, while
  // records of this writer are left: in the ring, put there after the
  // reader's last read, or in the local cache. A new queue takes them over
  // (AdoptUnread, AdoptCache).
  bool ClosedWithRecords() const;
  // The reader has closed the queue (Close): the writer's records are
  // refused from now on.
  bool ClosedByReader() const { return valid && (ring.Flags() & Closed) != 0; }
  // Records in the local cache (writer) or on the Cache List (reader).
  uint32_t CachedRecords() const { return static_cast<uint32_t>(cacheList->NumItems()); }
  // The records of the local cache that a failed write discarded since the
  // last call.
  uint32_t TakeDiscarded();
  // The counts that the writer's own loss reports (DataLost records) carried
  // where a takeover (AdoptUnread) could not keep them or a failed write
  // discarded them, since the last call: the writer counts them again, so
  // that a lost loss report loses no count.
  ZebLostRecords TakeDroppedLossReports();
  // Says in the header that this writer counts the records it loses and
  // sends the count itself (LossCounts).
  void CountsOwnLosses() { ring.SetFlags(LossCounts); }
  // Raises terminate on the reader's Notify; RaiseFailed also without a
  // reader.
  RaiseResult raiseTerminate();

  // Reader side.
  // Moves records from the ring onto the Cache List (without flush, until it
  // holds about max bytes): 0, 12 (an invalid queue), 14 or 15 (dq_lock of a
  // locking writer could not be taken or released) or 17. A header or frame
  // that does not describe the ring is reported (10012) and the positions
  // set again (see above).
  unsigned long read_dq(void* obj, int flush);
  // The last read_dq left records in the ring because the Cache List was
  // full. read_wait does not return for those: once the owner has taken the
  // Cache List it reads again (or raises the reader).
  bool LeftRecords() const { return leftRecords; }
  // Waits for the writer's signal: 0 signalled (or records in the ring that
  // the last read_dq did not see), 3 terminate raised, 16 the wait failed.
  unsigned long read_wait(void* obj, int noTimeout);
  // For a reader that serves several queues woken by one Notify and makes
  // the waits itself instead of read_wait. Unseen: records in the ring that
  // the last read_dq did not see, or that it left there for want of room in
  // a Cache List handed over since. AskForRaise, before the shared sleep:
  // the writer is to raise the reader with its next record; false when
  // records came meanwhile (then the request is withdrawn, or the writer's
  // raise is on its way). EndRaiseRequest, after the sleep, withdraws it
  // and returns the flags it found: with ReaderRaised, this queue's writer
  // raised the reader since the request (so that a wake-up it accounts for
  // needs no look for a terminate request). A request may stay over several
  // sleeps: what AskForRaise keeps of it (RaiseRequest) tells from one line
  // of the header whether anything happened since, for a reader that looks
  // at many queues in a row.
  // Damaged: the header does not describe the ring, or the writer has
  // answered a request to set the positions again; a read repairs it. A
  // reader that a raise woke without records to explain it looks for that.
  class RaiseRequest {
   public:
    // The writer has not taken the request yet.
    bool Kept() const {
      return (ring_.Flags() & (ReaderWaiting | ReaderRaising | ReaderRaised)) == ReaderWaiting;
    }
    // Kept, no record came since the request (one that came without its
    // writer taking the request, for one) and the header still describes
    // the ring: nothing to read or repair.
    bool Quiet() const {
      return Kept() && ring_.HeaderSound(size_) && ring_.Max() - ring_.Room() == used_;
    }
    // Starts loading the header's line, ahead of a look at many queues.
    void Prefetch() const { ring_.PrefetchHeader(); }

   private:
    friend class DataQueue;
    DqRing ring_;
    uint32_t size_ = 0;
    uint32_t used_ = 0;  // the ring's used bytes when the request was made
  };
  bool Unseen() const;
  bool Damaged() const;
  // request, when given, receives what is kept of a request made (true).
  bool AskForRaise(RaiseRequest* request = nullptr);
  uint32_t EndRaiseRequest() { return ring.ClearFlags(ReaderWaiting | ReaderRaised); }
  // Hands the Cache List over (null when it is empty) and starts an empty
  // one; the caller owns the list and its items. 0, or 80 when no new list
  // can be made (then nothing is handed over).
  unsigned long read_cache(GenericList*& out);
  // The owner has handed over records that it took from the Cache List
  // (read_cache): records of them, a loss report as the lost records it
  // counts. Until then a writer that takes over from a reader killed
  // meanwhile counts them as lost (DqReaderTally).
  void HandedOver(uint64_t records);
  // Ends the queue for the writer after the reader's last read: from now on
  // the writer's records are refused (3), and a writer waiting for room is
  // woken to learn it. The reader reads nothing more; what it took, its
  // owner hands over.
  void Close();
  // The writer has ended (its process is gone, or it let the queue go): it
  // puts nothing more into the ring and answers no request for its
  // position. A request it left unanswered no longer holds its records
  // back: they end where its last whole record ends, which a lock-free
  // writer marks in the ring itself (DqRing::Put), or at w_index when that
  // lies further (a damaged frame before it: the bytes from there are
  // dropped and counted, TakeResets).
  void WriterEnded() { writerEnded = true; }

  // The losses that a writer which does not count its own marked in the
  // header (NoRoom, TooSmall) since the last call: at least one record each.
  // The reader leaves their report to its owner, which knows the writer.
  uint32_t TakeUncountedLosses();

  // The repairs of the positions since the last call that dropped records,
  // and the bytes of those records: what the writer had put into the ring
  // from a frame that does not lie within its bytes up to its position (and
  // a split record that loses its later segments with them). A damaged
  // header word drops nothing. The owner, which knows the writer, counts
  // them as lost.
  struct Resets {
    uint32_t resets = 0;
    uint64_t bytes = 0;
  };
  Resets TakeResets();

  // Data bytes on the Cache List.
  uint32_t CacheSize() const { return cache_size; }
  // Bytes of the ring, and so the Cache List's limit.
  uint32_t RingBytes() const { return max; }
  ProcInfo* Own() const { return own_; }
  ProcInfo* Peer() const { return peer_; }
  void Print() const;

 private:
  // Writer side.
  // Answers a request to set the positions again, or makes one when the
  // writer finds a damaged header: publishes writeAt, then sets Resync and
  // WriterSynced, and raises a reader that waits.
  void AnswerResync(void* obj);
  // Room for need bytes, as a writer waiting for room looks for it.
  bool RoomFor(uint32_t need) const { return !(ring.Flags() & Resync) && RoomWithin(need); }
  bool RoomWithin(uint32_t need) const {
    const uint32_t room = ring.Room();
    return room >= need && room <= max;
  }
  unsigned long QueueData(void* obj, uint32_t typeWord, const void* data, uint32_t length);
  unsigned long SegmentData(void* obj, uint32_t type, const char* data, uint32_t length,
                            unsigned long result);
  unsigned long WriteDirect(void* obj, uint32_t typeWord, const void* data, uint32_t length,
                            bool cached, bool tooLarge, const timespec* until = nullptr);
  unsigned long WriteCache(void* obj, const timespec* until);
  unsigned long WrittenOrClosed(void* obj);
  unsigned long Lost(void* obj, uint32_t length);
  unsigned long WaitFailed(void* obj, uint32_t typeWord, const void* data, uint32_t length,
                           bool cached, int waitResult);
  unsigned long WakeReader(void* obj, unsigned long result, bool taken);
  // A raise of a waiting reader for records kept for want of room is due:
  // one a second at most (see WriteDirect).
  bool NoRoomRaiseDue();
  unsigned long RaiseReader(void* obj, unsigned long result, bool taken);
  unsigned long ReaderRaiseFailed(void* obj, unsigned long result, bool taken);
  void DiscardLocalCache();
  // A record of type that is dropped: true when it is a loss report, whose
  // counts then go to droppedLossReports.
  bool DropLossReport(uint32_t type, const void* data, uint32_t length);

  // Reader side.
  // One read_dq's walk through the used bytes from readAt.
  struct ReadPass {
    uint32_t at;            // readAt when the pass began
    uint32_t used;          // bytes used then
    // Take nothing when the frames do not cover the used bytes exactly
    // (the used bytes come from a room word that may be damaged).
    bool wholeOnly = false;
    // Take every record before a bad frame, beyond the Cache List's limit:
    // the rest is dropped.
    bool dropsRest = false;
    uint32_t read = 0;      // bytes of the records read
    uint32_t freed = 0;     // bytes of them given back to the writer
    uint32_t records = 0;       // records whose last part was read
    uint32_t recordsFreed = 0;  // those of them given back
    // Of the records read and not yet given back: the writers' DataLost
    // records, and the lost records that they count (for the trace).
    uint32_t lossReports = 0;
    uint64_t lostRecords = 0;
    bool stoppedEarly = false;  // records left in the ring (cache full, or no item)
    bool cacheFull = false;     // stopped early because the Cache List was full
    bool corrupt = false;       // a frame did not lie within the used bytes
    unsigned long result = ZEBRC_OK;
  };
  // Room, size or write position do not describe the ring.
  bool HeaderUnsound() const {
    return ring.Room() > max || ring.WriteIndex() >= max || ring.Size() != size;
  }
  // The writer has answered a request to set the positions again.
  static bool Answered(uint32_t flags) { return (flags & WriterSynced) != 0; }
  // The used bytes that a read may take with the header's flags: those that
  // room published, or while the positions are being set again those before
  // w_index (none while it lies outside the ring).
  uint32_t Readable(uint32_t flags) const;
  // Unseen, with used bytes in the ring.
  bool UnseenIn(uint32_t used) const {
    return used > leftUnread || (leftRecords && CachedRecords() == 0);
  }
  // Reports a damaged header or frame (room: the room word) and asks the
  // writer for its position; a writer waiting for room is woken to answer.
  void RequestResync(void* obj, uint32_t room, ReadPass& pass);
  // A read while the positions are being set again: takes the records
  // before w_index, and once the writer has answered (or cannot be inside
  // a record: the reader holds the lock of a writer that locks) sets room
  // and size from the positions.
  unsigned long ReadResync(void* obj, int flush, uint32_t flags, bool locked);
  // The write position of a locking writer whose w_index is damaged, from
  // the room word, or at the writer's end mark within the bytes it claims;
  // readAt when it claims more than the ring.
  uint32_t LockingWriterEnd();
  // Reader: room claims used bytes past the writer's published position.
  bool RoomPastWrites(uint32_t room) const;
  // Drops the n bytes from the pass's end of reading, which no frame
  // describes, and counts them with a record being rebuilt.
  void DropRest(ReadPass& pass, uint32_t n);
  // The bytes from at, of used bytes, that whole sound frames cover; the
  // frames, as walked, onto frames when given.
  uint32_t SoundBytes(uint32_t at, uint32_t used,
                      std::vector<DataQueueRecord>* frames = nullptr) const;
  uint64_t LostRecordsIn(const DataQueueRecord& frame, uint32_t dataAt) const;
  // The tally's word at member, atomically (the tally must exist).
  std::atomic_ref<uint64_t> Tally(uint64_t DqReaderTally::*member) const {
    return std::atomic_ref<uint64_t>(tally->*member);
  }
  // Writer: the records that this queue's reader took and never handed
  // over, when it ended without closing the queue; the tally ends, so that
  // they are counted once.
  uint64_t TakeRecordsHeldByReader();
  void read_shm(void* obj, int flush, ReadPass& pass);
  uint32_t GiveBack(ReadPass& pass);
  void FreeRead(void* obj, ReadPass& pass);
  void WakeWriter(void* obj, ReadPass& pass);
  // What the next wait need not wait for, after a pass.
  void NoteLeft(const ReadPass& pass, bool repaired);
  void TakeRecord(void* obj, SingleUserItem* item, const DataQueueRecord& frame, uint32_t at);
  void ExtendRebuild(void* obj, const DataQueueRecord& frame, uint32_t at);
  void DropRebuild();
  void ReportTrouble(void* obj);
  // The reader's part of the locking protocol: true when the writer has not
  // declared itself lock-free, so the reader holds dq_lock while it changes
  // the header.
  bool WriterLocks() const { return dq_lock != nullptr && !(ring.Flags() & LockFreeWriter); }
  // read_dq's work; locked: the reader holds dq_lock.
  unsigned long ReadRing(void* obj, int flush, bool locked);

  // A wait with noTimeout 0 ends with WaitError at deadline (from
  // SemDeadline).
  WaitResult dq_wait(int writerSide, int noTimeout, const timespec& deadline);
  // read_wait's result for the outcome of its wait.
  unsigned long Waited(void* obj, WaitResult waited);

  DataQueueInfo* dqi_ptr = nullptr;
  DqReaderTally* tally = nullptr;  // null in a segment without room for it
  GenericList* cacheList = nullptr;  // "Cache List"
  uint32_t cache_size = 0;
  uint32_t waitSeconds_;
  Lock* dq_lock;
  ProcInfo* own_;
  ProcInfo* peer_;
  Notify* dq_reader;
  Notify* dq_writer;
  Shm* pShm;
  int valid = 0;
  uint32_t size = 0;
  uint32_t max = 0;
  uint32_t dqi_offset = DQ_INFO_OFFSET;
  uint32_t dqd_offset = DQ_DATA_OFFSET;
  // Each side's own position, which a damaged header cannot change: the
  // writer's next record goes to writeAt, the reader's next frame lies at
  // readAt. The header's w_index and r_index are copies of them.
  uint32_t writeAt = 0;
  uint32_t readAt = 0;
  // Used bytes that the last read_dq saw and left in the ring: the reader
  // does not wait for more while the ring holds more than these.
  uint32_t leftUnread = 0;
  bool leftRecords = false;  // see LeftRecords
  DqSpin readerSpin{DqSpin::kRideOut};
  DqSpin writerSpin{DqSpin::kFollow};
  // The queue was made on a thread bound to one CPU: the reader gives bytes
  // back once a pass, as a writer waiting for room cannot run before the
  // reader stops anyway.
  bool oneCpu = !DqSpin::SeveralCpus();
  uint32_t discarded = 0;             // writer: records of the local cache discarded
  ZebLostRecords droppedLossReports{};  // writer: see TakeDroppedLossReports
  time_t nextNoRoomRaise = 0;         // writer: see NoRoomRaiseDue
  uint32_t uncountedLosses = 0;       // reader: NoRoom and TooSmall of a non-counting writer
  Resets resets;                      // reader: see TakeResets
  SingleUserItem* rebuild = nullptr;  // a split record whose last segment is still to come
  uint32_t rebuildCapacity = 0;       // bytes of rebuild's buffer
  // reader: the frames of a pass as its walk checked them; the take copies
  // these, never a frame loaded again, which another process may have
  // changed meanwhile.
  std::vector<DataQueueRecord> walked;
  uint32_t config = 0;                // the header's DQ_CONFIG_FLAGS
  bool writerEnded = false;           // reader: see WriterEnded
  DqRing ring;
};

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DATA_QUEUE_H_
