// The rows of a request: the buffer that a sample fills, and the copy of a
// finished sample that readers see.
#ifndef ZEB_PLATFORM_JOL_ROW_BUFFER_H_
#define ZEB_PLATFORM_JOL_ROW_BUFFER_H_

#include <mutex>
#include <vector>

namespace jol {

// Rows of fixed size in one block that grows geometrically: it starts with
// room for the allocation default and doubles when full.
class RowBuffer {
 public:
  // Sets the row size (1 to 1 MiB; anything else leaves 0, refusing rows) and
  // empties the buffer.
  void SetRowSize(int bytes);
  int RowSize() const { return row_size_; }
  void SetAllocationDefault(int rows) { allocation_default_ = rows > 0 ? rows : 1; }
  int AllocationDefault() const { return allocation_default_; }

  int Count() const { return count_; }
  int Allocated() const { return allocated_; }
  // Start of row i, or null when i is not a row.
  char* Row(int i);
  const char* Bytes() const { return bytes_.data(); }

  // Copies one row in. Returns 0, JOL_ROW_NO_SIZE without a row size, or
  // JOL_ROW_LIMIT when max_rows rows are held.
  int Insert(const char* row, int max_rows);
  // Forgets the rows and keeps the allocation.
  void Clear() { count_ = 0; }

 private:
  int row_size_ = 0;
  int allocation_default_ = 10;
  int count_ = 0;
  int allocated_ = 0;
  std::vector<char> bytes_;
};

// The rows of one finished sample (or of one push of rows).
struct RowSet {
  int row_size = 0;
  int count = 0;
  std::vector<char> bytes;    // count rows of row_size bytes
  unsigned long sequence = 0; // number of the sample, from 1; 0 before any
  bool truncated = false;     // the sample reached the row limit
};

// The last published rows of a request, shared between its table object and
// the readers, who may outlive a closed request's object.
class Publication {
 public:
  void Publish(RowSet rows) {
    std::lock_guard<std::mutex> hold(mutex_);
    rows_ = std::move(rows);
  }
  RowSet Rows() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return rows_;
  }
  unsigned long Sequence() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return rows_.sequence;
  }

 private:
  mutable std::mutex mutex_;
  RowSet rows_;
};

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_ROW_BUFFER_H_
