// Password scrambling over the configured alphabet.
#include "elements/password_scramble.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/base/zeb_error.h"
#include "platform/fep/osv1.h"
#include "platform/wyd/wyd_scramble.h"

namespace {

bool distinctCharacters(const std::string& alphabet) {
  bool seen[256] = {};
  for (unsigned char c : alphabet) {
    if (seen[c]) return false;
    seen[c] = true;
  }
  return !alphabet.empty();
}

// The alphabet, read once; a setting with repeated characters could not be
// inverted and is refused with a warning.
const std::string& alphabet() {
  static const std::string chosen = [] {
    const char* text = OSV1_GetEnv("ZEBAPSCRAMBLE", kWydScrambleAlphabet);
    if (text != nullptr && distinctCharacters(text)) return std::string(text);
    ZEB_ERROR("ScrambleAlphabet", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_WARNING);
    return std::string(kWydScrambleAlphabet);
  }();
  return chosen;
}

char* walk(char* text, int k0, int direction) {
  const std::string& table = alphabet();
  const long n = static_cast<long>(table.size());
  long k = k0;
  for (long i = 0; text[i] != '\0'; ++i) {
    const size_t p = table.find(text[i]);
    if (p != std::string::npos) {
      long index = (static_cast<long>(p) + direction * k) % n;
      if (index < 0) index += n;
      text[i] = table[static_cast<size_t>(index)];
    }
    const long j = i + 1;
    k += (j % 2 != 0) ? -j : j;
  }
  return text;
}

}  // namespace

char* _encipher(char* text, int k0) { return walk(text, k0, 1); }

char* _decipher(char* text, int k0) { return walk(text, k0, -1); }

int ScrambleShift() {
  static const int shift = [] {
    const char* text = OSV1_GetEnv("ZEBAPSCRAMBLEKEY", nullptr);
    char* end = nullptr;
    const long value = text != nullptr ? std::strtol(text, &end, 10) : 0;
    if (text == nullptr || *text == '\0') return kWydScrambleShift;
    if (*end != '\0' || value < -1000000 || value > 1000000) {
      ZEB_ERROR("ScrambleShift", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_WARNING);
      return kWydScrambleShift;
    }
    return static_cast<int>(value);
  }();
  return shift;
}
