// Byte arithmetic of a data queue's ring.
#include "foundation/dataqueue/zeb_dq_ring.h"

#include <cstddef>
#include <cstring>

uint32_t DqRing::Next(uint32_t at, uint32_t n) const {
  uint64_t next = static_cast<uint64_t>(at) + n;
  // A position lies within the ring and a step is at most the ring: one
  // subtraction wraps it, without a division on every record.
  if (next >= max_) next -= max_;
  return static_cast<uint32_t>(next < max_ ? next : next % max_);
}

uint32_t DqRing::Store(uint32_t at, const void* source, uint32_t n) {
  if (n == 0) return at;
  const auto* from = static_cast<const unsigned char*>(source);
  uint32_t before_end = max_ - at;
  if (n <= before_end) {
    memcpy(ring_ + at, from, n);
  } else {
    memcpy(ring_ + at, from, before_end);
    memcpy(ring_, from + before_end, n - before_end);
  }
  return Next(at, n);
}

uint32_t DqRing::Load(uint32_t at, void* dest, uint32_t n) const {
  if (n == 0) return at;
  auto* to = static_cast<unsigned char*>(dest);
  uint32_t before_end = max_ - at;
  if (n <= before_end) {
    memcpy(to, ring_ + at, n);
  } else {
    memcpy(to, ring_ + at, before_end);
    memcpy(to + before_end, ring_, n - before_end);
  }
  return Next(at, n);
}

uint32_t DqRing::Put(uint32_t at, uint32_t typeWord, const void* data, uint32_t length,
                     uint32_t room) {
  const uint32_t need = length + DQ_FRAME_SIZE;
  const uint32_t after = Next(at, need);
  // The reader only adds room: bytes that the room seen left free behind
  // the record are free still (the header's word may say anything by now).
  if (room >= need && room - need >= sizeof(uint32_t)) Spoil(after, sizeof(uint32_t));
  Store(Next(at, DQ_FRAME_SIZE), data, length);
  Store(Next(at, offsetof(DataQueueRecord, type)), &typeWord, sizeof typeWord);
  Store(at, &length, sizeof length);
  SetWriteIndex(after);
  Word(header_->room).fetch_sub(length + DQ_FRAME_SIZE);
  return after;
}

bool DqRing::ReplaceFlag(uint32_t from, uint32_t to) {
  uint32_t flags = Flags();
  while (flags & from) {
    if (Word(header_->flags).compare_exchange_weak(flags, (flags & ~from) | to)) return true;
  }
  return false;
}

uint32_t DqRing::Consume(uint32_t at, uint32_t n) {
  Word(header_->r_index).store(Next(at, n), std::memory_order_relaxed);
  return Word(header_->room).fetch_add(n) + n;
}

namespace {

// Bytes of all ones: a length word of them claims more bytes than any ring
// holds.
constexpr unsigned char kSpoiled = 0xFF;

}  // namespace

void DqRing::Spoil(uint32_t at, uint32_t n) {
  const uint32_t before_end = max_ - at;
  memset(ring_ + at, kSpoiled, n <= before_end ? n : before_end);
  if (n > before_end) memset(ring_, kSpoiled, n - before_end);
}

bool DqRing::EndMarkAt(uint32_t at) const {
  uint32_t length;
  Load(at, &length, sizeof length);
  return length == UINT32_MAX;
}

void DqRing::Format(uint32_t size) {
  Spoil(0, max_);
  SetReadIndex(0);
  SetWriteIndex(0);
  SetSize(size);
  SetRoom(max_);
}

bool DqFrameTaken(const DataQueueRecord& frame, uint32_t available) {
  if (!(frame.length & DQ_FRAME_TAKEN)) return false;
  return DqFrameSound({frame.length & ~DQ_FRAME_TAKEN, frame.type}, available);
}

bool DqFrameSound(const DataQueueRecord& frame, uint32_t available) {
  if (available < DQ_FRAME_SIZE || frame.length > available - DQ_FRAME_SIZE) return false;
  switch (frame.type & DQ_SEGMENT_MASK) {
    case DQ_SEGMENT_NONE:
    case DQ_SEGMENT_FIRST:
    case DQ_SEGMENT_MIDDLE:
    case DQ_SEGMENT_LAST:
      return true;
    default:
      return false;
  }
}
