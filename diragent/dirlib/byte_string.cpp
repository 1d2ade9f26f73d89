// Release, copy and order of byte strings.
#include "diragent/dirlib/byte_string.h"

#include <cstring>

namespace wytds {

// Frees, duplicates and orders byte strings whose records name their own release function, so data
// goes back through the function stored beside it and borrowed data is left alone.
void free_binary(void* record) {
  auto* b = static_cast<Dbinary*>(record);
  if (!b) return;
  if (b->data && b->free) b->free(b->data);
  check_free(b);
}

Dbinary* copy_binary(const Dbinary* b) {
  auto* copy = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *copy = Dbinary{b->length, nullptr, nullptr};
  if (b->data) {
    size_t length = b->length > 0 ? static_cast<size_t>(b->length) : 0;
    copy->data = check_malloc(length);
    if (length) std::memcpy(copy->data, b->data, length);
    copy->free = check_free;
  }
  return copy;
}

int bincmp(const void* a, int lengthA, const void* b, int lengthB) {
  if (!a || !b) return 0;
  // With equal leading bytes the shorter string sorts first: "ab" against "abc" compares 2 bytes,
  // then gives -1.
  int shorter = lengthA < lengthB ? lengthA : lengthB;
  int r = shorter > 0 ? std::memcmp(a, b, static_cast<size_t>(shorter)) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

}  // namespace wytds
