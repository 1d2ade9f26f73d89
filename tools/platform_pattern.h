// The filling of the records that the stand-in platform process reports:
// byte i of a record holds PatternByte(i) before the record's own fields
// (counts, event type, return address, texts) are set. Tests rebuild the
// records they expect from it.
#ifndef ZEB_TOOLS_PLATFORM_PATTERN_H_
#define ZEB_TOOLS_PLATFORM_PATTERN_H_

#include <cstddef>

inline unsigned char PatternByte(size_t i) { return static_cast<unsigned char>(i * 7 + 3); }

inline void FillPattern(void* record, size_t length) {
  auto* bytes = static_cast<unsigned char*>(record);
  for (size_t i = 0; i < length; ++i) bytes[i] = PatternByte(i);
}

#endif  // ZEB_TOOLS_PLATFORM_PATTERN_H_
