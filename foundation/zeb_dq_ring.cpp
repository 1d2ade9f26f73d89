// Byte arithmetic of a data queue's ring.
#include "foundation/zeb_dq_ring.h"

#include <cstring>

// Moves framed records through a circular byte buffer whose positions and free count live in a
// shared header. Put copies frame and data through Store before it moves the header, while Load
// copies out and frees nothing until Consume.
bool DqRing::Sound(const DqPositions& p) const {
  if (p.r_index >= max_ || p.w_index >= max_ || p.room > max_) return false;
  // Equal indexes mean empty or full, and room decides: at room 0 or max_, Next returns r_index
  // itself.
  return Next(p.r_index, max_ - p.room) == p.w_index;
}

uint32_t DqRing::Next(uint32_t at, uint32_t n) const {
  uint64_t next = static_cast<uint64_t>(at) + n;
  return static_cast<uint32_t>(next % max_);
}

uint32_t DqRing::Store(uint32_t at, const void* source, uint32_t n) {
  if (n == 0) return at;
  const auto* from = static_cast<const unsigned char*>(source);
  uint32_t before_end = max_ - at;
  if (n <= before_end) {
    memcpy(ring_ + at, from, n);
  } else {
    // With max_ 100, at 95 and n 8, 5 bytes go to the end and 3 to the start.
    memcpy(ring_ + at, from, before_end);
    memcpy(ring_, from + before_end, n - before_end);
  }
  return Next(at, n);
}

uint32_t DqRing::Load(uint32_t at, void* dest, uint32_t n) const {
  // TakeRecord passes a null dest for an empty record, which must not reach memcpy.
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

void DqRing::Put(const DqPositions& p, uint32_t typeWord, const void* data, uint32_t length) {
  DataQueueRecord frame = {length, typeWord};
  uint32_t at = Store(p.w_index, &frame, DQ_FRAME_SIZE);
  at = Store(at, data, length);
  header_->w_index = at;
  header_->room = p.room - (length + DQ_FRAME_SIZE);
}

void DqRing::Consume(const DqPositions& p, uint32_t n) {
  header_->r_index = Next(p.r_index, n);
  header_->room = p.room + n;
}

void DqRing::Reset() {
  header_->r_index = 0;
  header_->w_index = 0;
  header_->room = max_;
}

bool DqFrameSound(const DataQueueRecord& frame, uint32_t available) {
  // Testing available first keeps the subtraction from wrapping; adding to frame.length instead
  // could overflow.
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
