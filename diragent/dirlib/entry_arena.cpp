// The entry arena's blocks: small at first, doubling up to 1 MB, and a block
// of its own for anything larger than a quarter of that.
#include "diragent/dirlib/entry_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diragent/dirlib/allocation.h"

namespace wytds {

namespace {

constexpr std::size_t kFirstBlock = 16 << 10;
constexpr std::size_t kLargestBlock = 1 << 20;

}  // namespace

EntryArena::~EntryArena() {
  for (void* block : blocks_) std::free(block);
}

void* EntryArena::allocateInNewBlock(std::size_t size) {
  if (size > kLargestBlock / 4) {
    void* own = check_malloc(size);
    blocks_.push_back(own);
    return own;
  }
  blockSize_ = blockSize_ == 0 ? kFirstBlock : std::min(blockSize_ * 2, kLargestBlock);
  next_ = static_cast<char*>(check_malloc(blockSize_));
  blocks_.push_back(next_);
  left_ = blockSize_ - size;
  char* at = next_;
  next_ += size;
  return at;
}

char* EntryArena::copy(std::string_view bytes) {
  auto* text = static_cast<char*>(allocate(bytes.size() + 1, 1));
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return text;
}

}  // namespace wytds
