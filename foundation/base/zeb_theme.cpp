// Theme id conversion, comparison and trace.
#include "foundation/base/zeb_theme.h"

#include <cstring>

#include "foundation/base/zeb_trace.h"

// Turns theme ids into hexadecimal text and back, and compares them byte by byte. ThemeText puts a
// terminator after ConvertThemeId's digits, since the traces print them as a string.
ZEB_TRACE_UNIT("ZEB.theme")

namespace {

constexpr char bin2hex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The NUL-terminated hexadecimal text of id, for traces.
struct ThemeText {
  explicit ThemeText(const unsigned char* id) {
    ConvertThemeId(text, id);
    text[ZEB_THEME_TEXT_WIDTH] = '\0';
  }
  char text[ZEB_THEME_TEXT_WIDTH + 1];
};

}  // namespace

void ConvertThemeId(char* out, const unsigned char* id) {
  for (unsigned i = 0; i < ZEB_THEME_ID_SIZE; ++i) {
    // Byte 0x3F at index 1 becomes '3' in out[2] and 'F' in out[3].
    out[2 * i] = bin2hex[id[i] >> 4];
    out[2 * i + 1] = bin2hex[id[i] & 0x0F];
  }
}

int RevertThemeId(unsigned char* id, const char* text) {
  unsigned char bytes[ZEB_THEME_ID_SIZE];
  for (unsigned i = 0; i < ZEB_THEME_ID_SIZE; ++i) {
    int high = HexValue(text[2 * i]);
    // A NUL is no digit, so a short terminated text ends the loop before anything past its end is
    // read.
    if (high < 0) return 0;
    int low = HexValue(text[2 * i + 1]);
    if (low < 0) return 0;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  // Copied only once all 48 digits have passed; a failure above has touched the local bytes alone.
  memcpy(id, bytes, sizeof bytes);
  return 1;
}

void PrintThemeId(const unsigned char* id) {
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  ZEB_FLOW("Theme Id: %s", ThemeText(id).text);
}

int CompareThemeId(const unsigned char* a, const unsigned char* b) {
  if (zebTraceUnit.On(TRC1_LEVEL_FLOW)) {
    ZEB_FLOW("Theme Id 1: %s", ThemeText(a).text);
    ZEB_FLOW("Theme Id 2: %s", ThemeText(b).text);
  }
  return memcmp(a, b, ZEB_THEME_ID_SIZE);
}
