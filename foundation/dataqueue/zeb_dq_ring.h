// Byte arithmetic of a data queue's ring: positions that wrap at the end of
// the ring, copies in and out at any byte, and the header's words, which the
// writer and the reader change without a lock, each word in one atomic
// operation:
//   w_index: the writer's alone; r_index: the reader's alone;
//   room: the writer takes bytes (publishing a record), the reader gives
//     them back (freeing it), both with one read-modify-write;
//   flags: each side sets and clears bits with one read-modify-write.
// A record is copied into free bytes before w_index and room publish it,
// and copied out of used bytes before room frees it, so neither side ever
// touches bytes that the other owns. Works on any memory (a plain buffer in
// tests, the queue's segment in use).
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_RING_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_RING_H_

#include <atomic>
#include <cstdint>
#include <cstring>

#include "foundation/dataqueue/zeb_dq_format.h"

class DqRing {
 public:
  DqRing() = default;
  // header and the max bytes of ring behind it.
  DqRing(DataQueueInfo* header, unsigned char* ring, uint32_t max)
      : header_(header), ring_(ring), max_(max) {}

  uint32_t Max() const { return max_; }

  // The header's words. Room, flags and their changes are sequentially
  // consistent, so that a side that changes one and then reads the other
  // never misses the other side doing the reverse (the reader's ReaderWaiting
  // against the writer's record, the writer's Blocking against freed room).
  // The bytes before w_index are written by the time it is read.
  uint32_t ReadIndex() const { return Word(header_->r_index).load(std::memory_order_relaxed); }
  uint32_t WriteIndex() const { return Word(header_->w_index).load(std::memory_order_acquire); }
  uint32_t Room() const { return Word(header_->room).load(); }
  uint32_t Size() const { return Word(header_->size).load(std::memory_order_relaxed); }
  uint32_t Flags() const { return Word(header_->flags).load(); }
  // Stores of a word as a whole: a side's answer or repair of the header.
  void SetReadIndex(uint32_t at) { Word(header_->r_index).store(at, std::memory_order_relaxed); }
  void SetWriteIndex(uint32_t at) { Word(header_->w_index).store(at, std::memory_order_release); }
  void SetRoom(uint32_t room) { Word(header_->room).store(room); }
  void SetSize(uint32_t size) { Word(header_->size).store(size, std::memory_order_relaxed); }
  // The words describe a ring of this size whose segment has size bytes:
  // both indices within it, no more room than it has, the size as made.
  bool HeaderSound(uint32_t size) const {
    return ReadIndex() < max_ && Room() <= max_ && WriteIndex() < max_ && Size() == size;
  }
  void PrefetchHeader() const { __builtin_prefetch(header_); }
  // Set or clear bits; return the flags as they were.
  uint32_t SetFlags(uint32_t bits) { return Word(header_->flags).fetch_or(bits); }
  uint32_t ClearFlags(uint32_t bits) { return Word(header_->flags).fetch_and(~bits); }
  // Replaces bit from with bit to in one operation when from is set; false
  // when it is not.
  bool ReplaceFlag(uint32_t from, uint32_t to);

  // The position n bytes after at; the bytes from from to to.
  uint32_t Next(uint32_t at, uint32_t n) const;
  uint32_t Distance(uint32_t from, uint32_t to) const {
    return to >= from ? to - from : max_ - from + to;
  }
  // Copy n bytes (at most max) to or from the ring at position at,
  // continuing at the ring's start; return the position after them.
  uint32_t Store(uint32_t at, const void* source, uint32_t n);
  uint32_t Load(uint32_t at, void* dest, uint32_t n) const;

  // Writer: writes one record at position at, moves w_index past it, then
  // takes its bytes from room, which publishes it; returns the position
  // after it. The caller has seen room bytes of room, length + 8 at least.
  // The frame's length word is written last, after the data and the type,
  // and the length word after the record is spoiled first when room leaves
  // its bytes free: so the writer's records end in the ring itself, where
  // its last whole record ends, published or not. A reader finds that end
  // there when the writer has ended without telling its position
  // (DataQueue::WriterEnded).
  uint32_t Put(uint32_t at, uint32_t typeWord, const void* data, uint32_t length, uint32_t room);
  // Reader: moves r_index from at past n used bytes and gives them back to
  // room; returns the room after.
  uint32_t Consume(uint32_t at, uint32_t n);
  // Reader: marks the frame at at of a record taken (DQ_FRAME_TAKEN in its
  // length word), before its bytes are given back, so that no later read
  // takes the record again when damaged words point there. The rest stays:
  // a reader that ends between its take and the give-back leaves the
  // record whole for its writer to take over (DqFrameTaken). length is the
  // frame's length as the reader walked it.
  void MarkTaken(uint32_t at, uint32_t length) {
    length |= DQ_FRAME_TAKEN;
    Store(at, &length, sizeof length);
  }
  // Spoils n bytes from at: no read accepts a frame that begins there.
  void Spoil(uint32_t at, uint32_t n);
  // The length word at at is spoiled whole: a writer's end mark behind its
  // last record, or a ring that no record has reached yet.
  bool EndMarkAt(uint32_t at) const;
  // Creator: an empty ring at position 0 and the segment's size, whose
  // bytes no read accepts as a frame.
  void Format(uint32_t size);

 private:
  static std::atomic_ref<uint32_t> Word(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

  DataQueueInfo* header_ = nullptr;
  unsigned char* ring_ = nullptr;
  uint32_t max_ = 0;
};

// Data bytes of each segment of a record split in a ring of max bytes; 0
// when the ring is too small to split anything.
inline uint32_t DqSegmentSize(uint32_t max) { return max / 10; }

// True when a frame read with available used bytes behind its start (the
// frame included) describes a record that lies wholly within them and
// carries a known segment mark.
bool DqFrameSound(const DataQueueRecord& frame, uint32_t available);
// True when the frame is one that a reader marked as taken (MarkTaken) and
// was sound before.
bool DqFrameTaken(const DataQueueRecord& frame, uint32_t available);

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_RING_H_
