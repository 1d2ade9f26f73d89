// Record memory: where a data-queue reader puts the records it takes, their
// items and their data. While a RecordBlockScope is open on a thread (the
// reader's pass through a queue), its allocations are cut from a block that
// the thread keeps from pass to pass, so that one allocation serves the
// records of many passes; outside a scope, and for a piece larger than a
// quarter of a block, each comes from the heap on its own.
//
// The records are released on any thread, in any order. A block is freed
// when its last piece is released and its thread has moved on to another
// block (or ended): one record still held keeps its whole block, at most
// kRecordBlockBytes, alive. So records of a type that their consumers keep
// past their pass (marked once one is found kept) take memory of their own
// from the heap instead, about their size each.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_RECORD_BLOCK_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_RECORD_BLOCK_H_

#include <cstddef>
#include <cstdint>

// The bytes of one block, its own header included.
constexpr size_t kRecordBlockBytes = 16384;

// bytes of record memory, aligned for any object: from the thread's block
// while a scope is open, else from the heap. Null when memory runs short.
void* AllocRecordMemory(size_t bytes);
// Gives back what AllocRecordMemory returned (null does nothing), on any
// thread.
void FreeRecordMemory(void* memory);

// True when memory from AllocRecordMemory was cut from a block.
bool InRecordBlock(const void* memory);

// Records of type (a DataType) are kept past their pass from now on, or may
// be; types beyond the known ones always are.
void MarkRecordTypeKept(uint32_t type);
bool RecordTypeKept(uint32_t type);

// Opens the calling thread's block allocation for its lifetime.
class RecordBlockScope {
 public:
  RecordBlockScope();
  ~RecordBlockScope();
  RecordBlockScope(const RecordBlockScope&) = delete;
  RecordBlockScope& operator=(const RecordBlockScope&) = delete;
};

// Within a RecordBlockScope: record memory from the heap during its
// lifetime (for a record of a kept type).
class RecordHeapScope {
 public:
  RecordHeapScope();
  ~RecordHeapScope();
  RecordHeapScope(const RecordHeapScope&) = delete;
  RecordHeapScope& operator=(const RecordHeapScope&) = delete;

 private:
  int savedScopes_;
};

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_RECORD_BLOCK_H_
