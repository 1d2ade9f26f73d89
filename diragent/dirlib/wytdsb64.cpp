// Base64 encoding and strict decoding.
#include "diragent/dirlib/wytdsb64.h"

#include <cstdint>

namespace wytds {

namespace {

// Turns bytes into base64 text and back, three bytes to four characters by way of one 24-bit
// group; Sextet is the inverse of this table, so the two must change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t k = 0; k < bytes.size(); k += 3) {
    size_t n = bytes.size() - k < 3 ? bytes.size() - k : 3;
    std::uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) {
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[k + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) {
      // n bytes fill n + 1 characters and '=' the rest: the single byte 0x4D makes the group
      // 0x4D0000, whose sextets 19 and 16 give "TQ==".
      text += j <= n ? kAlphabet[group >> (18 - 6 * j) & 0x3f] : '=';
    }
  }
  return text;
}

bool base64_decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t k = 0; k < text.size(); k += 4) {
    bool last = k + 4 == text.size();
    size_t padding = 0;
    // Only the last group may end in '='; anywhere else Sextet gives -1 for it and the text is
    // refused, with bytes left holding the groups decoded before.
    if (last && text[k + 3] == '=') padding = text[k + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      int v = j < 4 - padding ? Sextet(text[k + j]) : 0;
      if (v < 0) return false;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    for (size_t j = 0; j < 3 - padding; ++j) bytes += static_cast<char>(group >> (16 - 8 * j) & 0xff);
  }
  return true;
}

}  // namespace wytds
