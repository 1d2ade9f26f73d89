// Allocation of the directory-services library: malloc and realloc that end
// the process when memory runs out, the release rules that values keep
// beside them, and texts in that storage.
#ifndef ZEB_DIRAGENT_DIRLIB_ALLOCATION_H_
#define ZEB_DIRAGENT_DIRLIB_ALLOCATION_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace wytds {

// Release rule of a value kept by the library: called with the value, null when
// the value belongs to someone else.
using FreeFn = void (*)(void*);

// A release rule as the small number that objects keep in its place: 0 for
// null, one number per rule for the life of the process (a process has a
// handful; the 256th ends it with exit status 1).
std::uint8_t free_number(FreeFn f);
FreeFn free_of(std::uint8_t number);

// malloc and realloc that end the process with exit status 1 when they fail.
void* check_malloc(unsigned long size);
void* check_realloc(void* p, unsigned long size);
// free for a non-null pointer; also the release rule of check_malloc storage.
void check_free(void* p);
// Copy of s in check_malloc storage; null for a null s.
char* strcopy(const char* s);

// Text in check_malloc storage, released when the owner goes.
struct TextFree {
  void operator()(char* p) const { check_free(p); }
};
using Text = std::unique_ptr<char, TextFree>;
Text make_text(std::string_view s);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ALLOCATION_H_
