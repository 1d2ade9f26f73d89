// A growing block of fixed-size rows.
#include "platform/jol/row_buffer.h"

#include <cstring>

#include "platform/jol/jol_codes.h"

namespace jol {
namespace {
// Holds fixed-size rows end to end in one block, refusing rows without a valid row size or beyond
// the caller's limit.
constexpr int kMostRowSize = 1 << 20;
}

void RowBuffer::SetRowSize(int bytes) {
  row_size_ = (bytes > 0 && bytes <= kMostRowSize) ? bytes : 0;
  count_ = 0;
  allocated_ = 0;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

char* RowBuffer::Row(int i) {
  if (i < 0 || i >= count_) return nullptr;
  return bytes_.data() + static_cast<size_t>(i) * row_size_;
}

int RowBuffer::Insert(const char* row, int max_rows) {
  if (row_size_ == 0) return JOL_ROW_NO_SIZE;
  if (count_ >= max_rows) return JOL_ROW_LIMIT;
  if (count_ == allocated_) {
    // Computed in long long so that doubling cannot overflow. With a default of 10 and a limit of
    // 25 the room goes 10, 20, 25. Growing may move the block, which invalidates pointers from
    // Row.
    long long grown = allocated_ ? 2LL * allocated_ : allocation_default_;
    if (grown > max_rows) grown = max_rows;
    bytes_.resize(static_cast<size_t>(grown) * row_size_);
    allocated_ = static_cast<int>(grown);
  }
  memcpy(bytes_.data() + static_cast<size_t>(count_) * row_size_, row,
         static_cast<size_t>(row_size_));
  ++count_;
  return JOL_OK;
}

}  // namespace jol
