// Byte arithmetic of a data queue's ring: positions that wrap at the end of
// the ring, copies in and out at any byte, the soundness of the header's
// positions, and the size of the segments of a split record. Works on any
// memory (a plain buffer in tests, the queue's segment in use); locks
// nothing.
#ifndef ZEB_FOUNDATION_ZEB_DQ_RING_H_
#define ZEB_FOUNDATION_ZEB_DQ_RING_H_

#include <cstdint>

#include "foundation/zeb_dq_format.h"

// The header's positions, read once so that checks and use see one state.
struct DqPositions {
  uint32_t r_index;
  uint32_t w_index;
  uint32_t room;
};

class DqRing {
 public:
  DqRing() = default;
  // header and the max bytes of ring behind it.
  DqRing(DataQueueInfo* header, unsigned char* ring, uint32_t max)
      : header_(header), ring_(ring), max_(max) {}

  DataQueueInfo* Header() const { return header_; }
  uint32_t Max() const { return max_; }

  DqPositions Positions() const { return {header_->r_index, header_->w_index, header_->room}; }
  // True when p describes a state of this ring: both positions inside it,
  // room at most max, and w_index exactly the used bytes after r_index.
  bool Sound(const DqPositions& p) const;

  // The position n bytes after at.
  uint32_t Next(uint32_t at, uint32_t n) const;
  // Copy n bytes (at most max) to or from the ring at position at,
  // continuing at the ring's start; return the position after them.
  uint32_t Store(uint32_t at, const void* source, uint32_t n);
  uint32_t Load(uint32_t at, void* dest, uint32_t n) const;

  // Writes the frame and the data of one record at w_index, then moves
  // w_index and room past it in one step. The caller has checked that
  // length + 8 bytes are free.
  void Put(const DqPositions& p, uint32_t typeWord, const void* data, uint32_t length);
  // Frees n used bytes at r_index.
  void Consume(const DqPositions& p, uint32_t n);
  // An empty ring at position 0.
  void Reset();

 private:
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

#endif  // ZEB_FOUNDATION_ZEB_DQ_RING_H_
