// The conversions of a monitor entry's texts into DIRPERF columns, and the
// delta of a counter between two samples.
#include "diragent/zeb_dir_sample.h"

#include <cstdio>
#include <cstring>

void ClearSample(DirPerfSample* sample) { memset(sample, 0, sizeof *sample); }

void blank_pad(char* s, int from, int to) {
  if (from < to) memset(s + from, ' ', static_cast<size_t>(to - from));
}

int32_t compute_delta(int64_t current, int64_t previous) {
  constexpr int64_t kMax = 0x7fffffff;
  // Both are read as digits only, so neither is negative and the
  // difference cannot overflow.
  int64_t delta = current - previous;
  if (delta < 0) delta += kMax;
  if (delta < 0) return 0;
  return static_cast<int32_t>(delta > kMax ? kMax : delta);
}

void convert_timestamp(const char* text, char* field) {
  memset(field, 0, kDirPerfTimeWidth);
  if (text == nullptr) return;
  for (int i = 0; i < 14; ++i)
    if (text[i] < '0' || text[i] > '9') return;
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 +
                   (text[3] - '0');
  if (year < 1900 || year > 2899) return;
  char converted[kDirPerfTimeWidth + 1];
  snprintf(converted, sizeof converted, "%03d%.10s000", year - 1900, text + 4);
  memcpy(field, converted, kDirPerfTimeWidth);
}

int64_t LeadingNumber(const char* text) {
  constexpr int64_t kMax = INT64_MAX;
  int64_t value = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
    const int digit = *text - '0';
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}
