// Dbinary, the library's byte string with its own release rule, and the
// helpers that release, copy and order byte strings.
#ifndef ZEB_DIRAGENT_DIRLIB_BYTE_STRING_H_
#define ZEB_DIRAGENT_DIRLIB_BYTE_STRING_H_

#include <cstdint>

#include "diragent/dirlib/allocation.h"

namespace wytds {

// A byte string; free releases data and is null when the record does not own it.
struct Dbinary {
  std::int32_t length;
  void* data;
  FreeFn free;
};

// Releases a Dbinary: its data through the record's free function when both
// are set, then the record itself.
void free_binary(void* record);
// Deep copy of b in check_malloc storage, released by free_binary.
Dbinary* copy_binary(const Dbinary* b);

// Orders two byte strings: -1, 0 or 1; 0 when either pointer is null.
int bincmp(const void* a, int lengthA, const void* b, int lengthB);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_BYTE_STRING_H_
