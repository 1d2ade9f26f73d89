// Time pair arithmetic and timestamp texts.
#include "foundation/base/zeb_time.h"


#include <climits>
#include <cstring>

#include "foundation/base/zeb_trace.h"
#include "platform/fep/osv1.h"

ZEB_TRACE_UNIT("ZEB.time")

namespace {
constexpr uint32_t kNoValue = 0xFFFFFFFF;
}

void GetTime(WYDTIMESTAMP* now) {
  OSV1_TIME t{};
  OSV1_GetTime(&t);
  now->seconds = static_cast<uint32_t>(t.seconds);
  now->milliseconds = static_cast<uint32_t>(t.nanoseconds / 1000000);
}

uint32_t GetTicks() {
  WYDTIMESTAMP now;
  GetTime(&now);
  static const uint32_t base = now.seconds;
  return (now.seconds - base) * 1000 + now.milliseconds;
}

int TimeEqual(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  return a->seconds == b->seconds && a->milliseconds == b->milliseconds;
}

int TimeCompare(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
  if (a->milliseconds != b->milliseconds)
    return a->milliseconds < b->milliseconds ? -1 : 1;
  return 0;
}

WYDTIMESTAMP TimeDiff(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  uint32_t borrow = a->milliseconds < b->milliseconds ? 1 : 0;
  return {a->seconds - b->seconds - borrow,
          a->milliseconds + borrow * 1000 - b->milliseconds};
}

uint32_t TimeDiffSec(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  return a->seconds - b->seconds - (a->milliseconds < b->milliseconds ? 1 : 0);
}

WYDTIMESTAMP TimeSum(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  WYDTIMESTAMP sum = {a->seconds + b->seconds, a->milliseconds + b->milliseconds};
  if (sum.milliseconds > 999) {
    sum.milliseconds %= 1000;
    sum.seconds += 1;
  }
  return sum;
}

WYDTIMESTAMP TimeMin(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  return TimeCompare(a, b) <= 0 ? *a : *b;
}

WYDTIMESTAMP TimeMax(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  return TimeCompare(a, b) >= 0 ? *a : *b;
}

uint32_t Time100(const WYDTIMESTAMP* t) {
  if (t->seconds == kNoValue) return 0;
  return t->seconds * 100 + t->milliseconds / 10 + (t->milliseconds % 10 >= 5 ? 1 : 0);
}

uint32_t TimeMs(const WYDTIMESTAMP* t) {
  if (t->seconds == kNoValue) return 0;
  return t->seconds * 1000 + t->milliseconds;
}

// The remainder terms of the averages are computed in 64 bits: in 32 bits
// they would overflow for counts above some millions.
uint32_t TimeAve100(const WYDTIMESTAMP* t, uint32_t n) {
  if (n == 0) return 0;
  uint64_t rest = (uint64_t{t->seconds % n} * 100 + t->milliseconds / 10) / n;
  return (t->seconds / n) * 100 + static_cast<uint32_t>(rest);
}

WYDTIMESTAMP TimeAve(const WYDTIMESTAMP* t, uint32_t n) {
  if (n == 0) return {0, 0};
  uint64_t ms = (uint64_t{t->seconds % n} * 1000 + t->milliseconds) / n;
  return {t->seconds / n, static_cast<uint32_t>(ms)};
}

int TimeRate(uint64_t count, const WYDTIMESTAMP* t) {
  const uint64_t ms = uint64_t{t->seconds} * 1000 + t->milliseconds;
  if (ms == 0) return 0;
  // count x 100000 / ms without overflow: the whole quotient and the
  // remainder apart (the remainder is below ms, which is below 2^42).
  constexpr uint64_t kScale = 100 * 1000;
  const uint64_t whole = count / ms;
  if (whole > INT_MAX / kScale) return INT_MAX;
  const uint64_t rate = whole * kScale + count % ms * kScale / ms;
  return rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
}

WYDTIMESTAMP TimeZero() { return {0, 0}; }

WYDTIMESTAMP TimeZero(WYDTIMESTAMP* t) { return *t = TimeZero(); }

WYDTIMESTAMP TimeBig() { return {kNoValue, 999}; }

WYDTIMESTAMP TimeBig(WYDTIMESTAMP* t) { return *t = TimeBig(); }

int TimeOverflow(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  uint64_t carry = a->milliseconds + b->milliseconds > 999 ? 1 : 0;
  return uint64_t{a->seconds} + b->seconds + carry > kNoValue;
}

namespace {

// The proleptic Gregorian date of a day counted from 1970-01-01.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;  // counted from 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Writes value as exactly width decimal digits (value < 10^width).
char* PutDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

// The text "%03d%02d%02d%02d%02d%02d%03u" of the UTC time, written without
// the C library's time zone lock and formatter: tables show one or more
// timestamps in every row.
void SecondsToString(char* out, const WYDTIMESTAMP* t) {
  const uint32_t seconds = t->seconds;
  int64_t year;
  unsigned month, day;
  CivilFromDays(seconds / 86400, &year, &month, &day);
  const unsigned ofDay = seconds % 86400;
  char* p = PutDigits(out, static_cast<unsigned>(year - 1900), 3);
  p = PutDigits(p, month, 2);
  p = PutDigits(p, day, 2);
  p = PutDigits(p, ofDay / 3600, 2);
  p = PutDigits(p, ofDay / 60 % 60, 2);
  p = PutDigits(p, ofDay % 60, 2);
  // Milliseconds past 999 show their first three digits, as the cut text
  // always did.
  uint32_t millis = t->milliseconds;
  while (millis > 999) millis /= 10;
  PutDigits(p, millis, 3);
}

void ClearSecondsString(char* out) { memset(out, ' ', ZEB_TIMESTAMP_WIDTH); }

void TimePrint(const char* format, const WYDTIMESTAMP* t) {
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  char text[ZEB_TIMESTAMP_WIDTH + 1];
  SecondsToString(text, t);
  text[ZEB_TIMESTAMP_WIDTH] = '\0';
  ZEB_FLOW(format, text);
}
