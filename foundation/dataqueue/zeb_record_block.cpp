// Record memory cut from per-thread blocks, released piece by piece.
#include "foundation/dataqueue/zeb_record_block.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZEB_POISON(at, bytes) ASAN_POISON_MEMORY_REGION(at, bytes)
#define ZEB_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION(at, bytes)
#else
#define ZEB_POISON(at, bytes) ((void)(at), (void)(bytes))
#define ZEB_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

struct alignas(kAlign) Block {
  // The pieces not yet released, plus kOpen while the thread cuts from it.
  std::atomic<uint32_t> refs;
};

// Ahead of every piece: its block (null for a piece of its own on the heap)
// and its size with this header. Released pieces of a live block are
// poisoned for the address sanitizer, so that a use after release shows.
struct alignas(kAlign) Piece {
  Block* block;
  size_t bytes;
};

constexpr size_t kLargestPiece = kRecordBlockBytes / 4;
// More than the pieces that a block can hold.
constexpr uint32_t kOpen = 1u << 30;
static_assert(kRecordBlockBytes / sizeof(Piece) < kOpen);

// Blocks whose pieces have all been released wait here for the next
// thread that needs one, up to kPooledBlocks: a block freed on one thread
// and allocated on another would go through the heap's shared arena, which
// hands the memory back to the system and faults it in again.
constexpr size_t kPooledBlocks = 64;

class BlockPool {
 public:
  void* Take() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (count_ > 0) return free_[--count_];
    }
    return malloc(kRecordBlockBytes);
  }
  void Give(void* memory) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (count_ < kPooledBlocks) {
        free_[count_++] = memory;
        return;
      }
    }
    ZEB_UNPOISON(memory, kRecordBlockBytes);
    free(memory);
  }

 private:
  std::mutex mutex_;
  void* free_[kPooledBlocks];
  size_t count_ = 0;
};

// Never destroyed: records may be released by static destructors.
BlockPool& Pool() {
  static BlockPool* pool = new BlockPool;
  return *pool;
}

void FreeBlock(Block* block) {
  block->~Block();
  ZEB_POISON(block, kRecordBlockBytes);
  Pool().Give(block);
}

// The block that a thread cuts from. Handed out pieces are counted here
// and charged to the block in one step when the thread leaves it; until
// then its count cannot reach 0.
struct ThreadBlock {
  Block* block = nullptr;
  size_t used = 0;
  uint32_t handed = 0;

  ~ThreadBlock() { Leave(); }

  void Leave() {
    if (block == nullptr) return;
    const uint32_t charge = kOpen - handed;
    if (block->refs.fetch_sub(charge, std::memory_order_acq_rel) == charge) FreeBlock(block);
    block = nullptr;
  }

  bool Enter() {
    void* memory = Pool().Take();
    if (memory == nullptr) return false;
    ZEB_UNPOISON(memory, sizeof(Block));
    block = new (memory) Block{{kOpen}};
    used = sizeof(Block);
    handed = 0;
    ZEB_POISON(static_cast<char*>(memory) + used, kRecordBlockBytes - used);
    return true;
  }

  Piece* Cut(size_t bytes) {
    if (block == nullptr || kRecordBlockBytes - used < bytes) {
      Leave();
      if (!Enter()) return nullptr;
    }
    auto* piece = reinterpret_cast<Piece*>(reinterpret_cast<char*>(block) + used);
    ZEB_UNPOISON(piece, bytes);
    used += bytes;
    ++handed;
    piece->block = block;
    return piece;
  }
};

// Scopes open on this thread: a plain word, so that threads that never
// open one (a writer's) never make the block holder below.
thread_local int openScopes = 0;
thread_local ThreadBlock threadBlock;

// Bit t: records of type t are kept past their pass.
std::atomic<uint64_t> keptTypes{0};

}  // namespace

RecordBlockScope::RecordBlockScope() { ++openScopes; }

RecordBlockScope::~RecordBlockScope() { --openScopes; }

RecordHeapScope::RecordHeapScope() : savedScopes_(openScopes) { openScopes = 0; }

RecordHeapScope::~RecordHeapScope() { openScopes = savedScopes_; }

bool InRecordBlock(const void* memory) {
  return memory != nullptr && (static_cast<const Piece*>(memory) - 1)->block != nullptr;
}

void MarkRecordTypeKept(uint32_t type) {
  if (type < 64) keptTypes.fetch_or(uint64_t{1} << type, std::memory_order_relaxed);
}

bool RecordTypeKept(uint32_t type) {
  return type >= 64 || (keptTypes.load(std::memory_order_relaxed) & (uint64_t{1} << type)) != 0;
}

void* AllocRecordMemory(size_t bytes) {
  const size_t whole = sizeof(Piece) + (bytes + kAlign - 1) / kAlign * kAlign;
  Piece* piece;
  if (openScopes > 0 && whole <= kLargestPiece) {
    piece = threadBlock.Cut(whole);
  } else {
    piece = static_cast<Piece*>(malloc(sizeof(Piece) + bytes));
    if (piece != nullptr) piece->block = nullptr;
  }
  if (piece == nullptr) return nullptr;
  piece->bytes = whole;
  return piece + 1;
}

void FreeRecordMemory(void* memory) {
  if (memory == nullptr) return;
  Piece* piece = static_cast<Piece*>(memory) - 1;
  Block* block = piece->block;
  if (block == nullptr) {
    free(piece);
    return;
  }
  ZEB_POISON(piece, piece->bytes);
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlock(block);
}
