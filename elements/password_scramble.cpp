// Password scrambling over the configured alphabet.
#include "elements/password_scramble.h"

#include <cstring>
#include <string>

#include "platform/settings/settings.h"
#include "platform/wyd/wyd_scramble.h"

namespace {

// The alphabet, read once. The table refuses one with a character twice,
// which could not be inverted; the agent says it with its other settings.
const std::string& alphabet() {
  static const std::string chosen = SettingText("ZEBAPSCRAMBLE", kWydScrambleAlphabet);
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

static_assert(FindSetting("ZEBAPSCRAMBLEKEY")->fallback == kWydScrambleShift);

int ScrambleShift() {
  static const auto shift = static_cast<int>(SettingNumber("ZEBAPSCRAMBLEKEY"));
  return shift;
}
