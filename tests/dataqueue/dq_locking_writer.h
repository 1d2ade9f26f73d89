// A data-queue writer that follows the locking protocol, as a platform
// subsystem process writes: written from the queue's format and protocol,
// not from the system's own writer. Every change of the header is a plain
// read-modify-write under dq_lock; a record goes in as its length word, its
// type word and its data, each moving w_index and room (the lock is held
// from the first to the last); the reader is raised after every record. A
// writer without room sets Blocking, releases the lock, raises the reader
// and waits for room. A record longer than the ring is split into segments
// of max / 10 bytes. It never declares itself lock-free.
#ifndef ZEB_TESTS_DATAQUEUE_DQ_LOCKING_WRITER_H_
#define ZEB_TESTS_DATAQUEUE_DQ_LOCKING_WRITER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"

class LockingWriter {
 public:
  // header: the queue's segment; the ring follows it.
  LockingWriter(void* segment, Lock* lock, Notify* reader, Notify* writer,
                unsigned long waitSeconds)
      : header_(static_cast<DataQueueInfo*>(segment)),
        ring_(static_cast<unsigned char*>(segment) + DQ_DATA_OFFSET),
        max_(header_->size - DQ_DATA_OFFSET),
        lock_(lock),
        reader_(reader),
        writer_(writer),
        waitSeconds_(waitSeconds) {}

  // 0 written; 14 the lock failed; 16 no room came in time.
  int Write(uint32_t type, const void* data, uint32_t length) {
    if (length + DQ_FRAME_SIZE <= max_) return WriteOne(type, data, length);
    const uint32_t segment = max_ / 10;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (uint32_t offset = 0; offset < length; offset += segment) {
      uint32_t piece = std::min(segment, length - offset);
      uint32_t mark = offset == 0                 ? DQ_SEGMENT_FIRST
                      : offset + piece == length ? DQ_SEGMENT_LAST
                                                 : DQ_SEGMENT_MIDDLE;
      if (int result = WriteOne(type | mark, bytes + offset, piece); result != 0) return result;
    }
    return 0;
  }

 private:
  int WriteOne(uint32_t typeWord, const void* data, uint32_t length) {
    for (;;) {
      if (lock_->lock() != LockTaken) return 14;
      if (header_->room >= length + DQ_FRAME_SIZE) {
        Put(&length, 4);
        Put(&typeWord, 4);
        Put(data, length);
        lock_->unlock();
        reader_->raise();
        return 0;
      }
      header_->flags |= Blocking;
      lock_->unlock();
      reader_->raise();
      if (writer_->timed_wait(waitSeconds_) != Notified) return 16;
    }
  }

  // Ring access: n bytes at w_index, wrapping at the end; then w_index
  // moves past them and room shrinks by them.
  void Put(const void* source, uint32_t n) {
    const auto* from = static_cast<const unsigned char*>(source);
    uint32_t at = header_->w_index;
    uint32_t first = std::min(n, max_ - at);
    memcpy(ring_ + at, from, first);
    memcpy(ring_, from + first, n - first);
    header_->w_index = (at + n) % max_;
    header_->room -= n;
  }

  DataQueueInfo* header_;
  unsigned char* ring_;
  uint32_t max_;
  Lock* lock_;
  Notify* reader_;
  Notify* writer_;
  unsigned long waitSeconds_;
};

#endif  // ZEB_TESTS_DATAQUEUE_DQ_LOCKING_WRITER_H_
