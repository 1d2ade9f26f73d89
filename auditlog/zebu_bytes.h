// Unaligned access to the 32-bit words of a record held as bytes.
#ifndef ZEB_AUDITLOG_ZEBU_BYTES_H_
#define ZEB_AUDITLOG_ZEBU_BYTES_H_

#include <cstdint>
#include <cstring>

inline uint32_t LoadWord(const unsigned char* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline void StoreWord(unsigned char* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }

inline uint32_t SwapWord(uint32_t value) { return __builtin_bswap32(value); }

#endif  // ZEB_AUDITLOG_ZEBU_BYTES_H_
