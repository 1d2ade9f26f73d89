// Fixed-width fields, argument vectors and platform names.
#include "foundation/base/zeb_text.h"

#include <cstring>

namespace {

// Fills fixed-width fields without terminators and cuts a text into words in place. ConcatAndPad
// and EnvToString both end in CopyAndPad, which does the cutting and padding; EnvToString looks
// its name up in a table of exact codes. No state is kept between calls.
struct EnvName {
  unsigned long code;
  const char* name;
};

constexpr EnvName kEnvNames[] = {
    {0x1000000, "Intel Unknown"}, {0x1010000, "Windows NT"},
    {0x1020000, "Windows 95/98"}, {0x2000000, "Unix Unknown"},
    {0x2010000, "Unix AIX"},      {0x2020000, "Unix HP"},
    {0x2040000, "Unix Sun"},      {0x2080000, "Unix HP"},
    {0x2100000, "Unix Tru64"},    {0x4000000, "MVS Unknown"},
    {0x4010000, "MVS CICS"},      {0x4020000, "MVS Batch"},
};

}  // namespace

void CopyAndPad(char* field, const char* text, unsigned long width,
                unsigned long textMax) {
  // The read is bounded, so text needs no NUL within textMax. "ABC" in a width of 5 gives ABC and
  // two blanks, in a width of 2 just AB.
  unsigned long len = strnlen(text, textMax);
  if (len < width) {
    memcpy(field, text, len);
    memset(field + len, ' ', width - len);
  } else {
    memcpy(field, text, width);
  }
}

void ConcatAndPad(char* field, const char* text, unsigned long width,
                  unsigned long textMax) {
  unsigned long end = 0;
  while (end < width && field[end] != ' ' && field[end] != '\0') ++end;
  // In a full field end equals width, so nothing is written.
  CopyAndPad(field + end, text, width - end, textMax);
}

void ConvertScoreToBlank(char* text, unsigned long max) {
  for (unsigned long i = 0; i < max && text[i] != '\0'; ++i) {
    if (text[i] == '_') text[i] = ' ';
  }
}

void EnvToString(unsigned long code, char* field, unsigned long width) {
  const char* name = "Unknown";
  for (const EnvName& e : kEnvNames) {
    if (e.code == code) name = e.name;
  }
  CopyAndPad(field, name, width, strlen(name));
}

int ConstructArgs(char* text, const char* name, char** argv, int capacity) {
  if (capacity < 2) {
    if (capacity == 1) argv[0] = nullptr;
    return 0;
  }
  int count = 0;
  argv[count++] = const_cast<char*>(name);
  size_t length = strlen(text);
  size_t i = 0;
  // The bound keeps one entry for the null: with capacity 4, "a b c" gives name, a and b, and c is
  // ignored.
  while (i < length && count < capacity - 1) {
    if (text[i] == ' ') {
      text[i++] = '\0';
      continue;
    }
    argv[count++] = text + i;
    while (i < length && text[i] != ' ') ++i;
    if (i < length) text[i++] = '\0';
  }
  argv[count] = nullptr;
  return count;
}
