// Base64 encoding and strict decoding.
#include "diragent/dirlib/base64.h"

#include <array>
#include <cstdint>

namespace wytds {

namespace {

// Turns three bytes at a time into four characters of six bits and back, through an alphabet table
// and its inverse built at compile time; decoding accepts only whole groups of four and returns
// false at the first bad one, when the output must not be used.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 64 is bit 6, one above the largest sextet 63, so it still shows after being OR-ed with valid
// sextets.
constexpr std::uint8_t kNotBase64 = 64;

// The sextet of each byte; kNotBase64 outside the alphabet.
constexpr std::array<std::uint8_t, 256> kSextets = [] {
  std::array<std::uint8_t, 256> sextets{};
  sextets.fill(kNotBase64);
  for (std::uint8_t k = 0; k < 64; ++k) sextets[static_cast<unsigned char>(kAlphabet[k])] = k;
  return sextets;
}();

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
      // n bytes need n + 1 characters and the rest is padding: the single byte "M" gives "TQ==".
      text += j <= n ? kAlphabet[group >> (18 - 6 * j) & 0x3f] : '=';
    }
  }
  return text;
}

// Padding is allowed in the last group only; every other byte must be of the
// alphabet.
bool base64_decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  bytes.resize(text.size() / 4 * 3 - padding);
  auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* out = bytes.data();
  for (size_t k = 0; k < text.size(); k += 4, in += 4) {
    const size_t used = k + 4 == text.size() ? 4 - padding : 4;
    std::uint32_t group = 0;
    std::uint8_t any = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padding places count as zero bits; an '=' anywhere else maps to kNotBase64 and is refused.
      const std::uint8_t v = j < used ? kSextets[in[j]] : 0;
      any |= v;
      group = group << 6 | v;
    }
    if (any & kNotBase64) return false;
    for (size_t j = 0; j + 1 < used; ++j) *out++ = static_cast<char>(group >> (16 - 8 * j));
  }
  return true;
}

}  // namespace wytds
