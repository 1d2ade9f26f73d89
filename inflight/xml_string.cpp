// The growable text of the in-flight XML document.
#include "inflight/xml_string.h"

#include <cstdlib>
#include <cstring>

#include "inflight/xml_tree.h"

// Keeps a NUL-terminated text in an inline buffer or on the heap. Assigning and appending first
// ask alloc for room, then copy only if the tree is not in error and the capacity suffices;
// otherwise the text stays as it was, and callers learn of it from the tree.
ZebString::ZebString(ZebTree* tree) : tree_(tree) {}

ZebString::ZebString(ZebTree* tree, const char* text) : tree_(tree) { *this = text; }

ZebString::ZebString(const ZebString& other) : tree_(other.tree_) {
  assign(other.cStr(), other.size());
}

ZebString& ZebString::operator=(const ZebString& other) {
  if (this != &other) assign(other.cStr(), other.size());
  return *this;
}

ZebString& ZebString::operator=(const char* text) {
  assign(text, static_cast<uint32_t>(strlen(text)));
  return *this;
}

ZebString& ZebString::operator+=(const char* text) {
  append(text, static_cast<uint32_t>(strlen(text)));
  return *this;
}

ZebString::~ZebString() {
  if (buffer_ != inline_) free(buffer_);
}

bool ZebString::InError() const { return tree_ != nullptr && tree_->inError(); }

void ZebString::assign(const char* text, uint32_t n) {
  alloc(n + 1);
  if (!InError() && n + 1 <= capacity_) {
    memmove(buffer_, text, n);
    length_ = n;
  }
  buffer_[length_] = '\0';
}

void ZebString::append(const char* text, uint32_t n) {
  // Keeps the sum below, and its rounding up by 31, from wrapping past 32 bits.
  if (n > UINT32_MAX - 32 - length_) {
    if (tree_ != nullptr) tree_->setNoMemoryError();
    return;
  }
  alloc(length_ + n + 1);
  if (!InError() && length_ + n + 1 <= capacity_) {
    memcpy(buffer_ + length_, text, n);
    length_ += n;
  }
  buffer_[length_] = '\0';
}

void ZebString::setTree(ZebTree* tree) { tree_ = tree; }

void ZebString::alloc(uint32_t n) {
  if (InError()) return;
  uint32_t capacity = round(n > 0 ? n : 1);
  if (capacity == capacity_) return;
  char* moved;
  if (capacity == kStep) {
    moved = inline_;
    // Only a shrinking heap buffer gets here, so it holds more than these 32 bytes; they must be
    // copied before the free.
    memcpy(inline_, buffer_, kStep);
    free(buffer_);
  } else {
    moved = static_cast<char*>(buffer_ == inline_ ? malloc(capacity) : realloc(buffer_, capacity));
    if (moved == nullptr) {
      if (tree_ != nullptr) tree_->setNoMemoryError();
      return;
    }
    // realloc carries the old text over, malloc does not.
    if (buffer_ == inline_) memcpy(moved, inline_, kStep);
  }
  buffer_ = moved;
  capacity_ = capacity;
  // After a shrink the text is cut so that its NUL still fits.
  if (length_ >= capacity_) length_ = capacity_ - 1;
}
