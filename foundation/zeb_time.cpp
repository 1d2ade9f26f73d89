// Time pair arithmetic and timestamp texts.
#include "foundation/zeb_time.h"

#include <time.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/zeb_trace.h"
#include "platform/fep/osv1.h"

// Works on times held as a pair of unsigned 32-bit seconds and milliseconds, the milliseconds
// expected to lie between 0 and 999. Differences and sums wrap in the seconds without notice, so
// callers need the operands of a difference in the right order and can ask TimeOverflow about a
// sum. The pair of TimeBig serves as a largest value, which Time100 and TimeMs turn into 0. Texts
// have a fixed width and no terminator; TimePrint adds one before it traces.
ZEB_TRACE_UNIT("ZEB.time")

namespace {
// Being the largest 32-bit value, it makes TimeBig compare at or above every pair whose
// milliseconds are below 1000.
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
  // Set once, by the first call, which therefore returns just its milliseconds part, such as 250.
  // The result wraps at 2^32 ms, after about 49 days, so ticks are to be compared by their
  // difference.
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
  // 5.200 less 3.700 borrows one second: 5 - 3 - 1 = 1 and 200 + 1000 - 700 = 500, giving 1.500.
  // When a is earlier than b, the seconds wrap to a huge value.
  uint32_t borrow = a->milliseconds < b->milliseconds ? 1 : 0;
  return {a->seconds - b->seconds - borrow,
          a->milliseconds + borrow * 1000 - b->milliseconds};
}

uint32_t TimeDiffSec(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  return a->seconds - b->seconds - (a->milliseconds < b->milliseconds ? 1 : 0);
}

WYDTIMESTAMP TimeSum(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  WYDTIMESTAMP sum = {a->seconds + b->seconds, a->milliseconds + b->milliseconds};
  // One carry is enough: two parts of at most 999 add up to at most 1998.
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
  // Hundredths of a second, rounded half up: 1.995 gives 100 + 99 + 1 = 200.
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
  // The seconds that n does not divide evenly are carried into the hundredths: 7.500 over 2 gives
  // (1 * 100 + 50) / 2 = 75, and with 3 * 100 the result is 375.
  uint64_t rest = (uint64_t{t->seconds % n} * 100 + t->milliseconds / 10) / n;
  return (t->seconds / n) * 100 + static_cast<uint32_t>(rest);
}

WYDTIMESTAMP TimeAve(const WYDTIMESTAMP* t, uint32_t n) {
  if (n == 0) return {0, 0};
  // Stays below 1000, since the remainder is at most n - 1 and (n - 1) * 1000 + 999 is less than n
  // * 1000.
  uint64_t ms = (uint64_t{t->seconds % n} * 1000 + t->milliseconds) / n;
  return {t->seconds / n, static_cast<uint32_t>(ms)};
}

int TimeRate(long count, const WYDTIMESTAMP* t) {
  uint64_t ms = uint64_t{t->seconds} * 1000 + t->milliseconds;
  if (ms == 0) return 0;
  // Hundredths of an event per second: 3 events in 1.500 seconds give 300000 / 1500 = 200.
  uint64_t rate = uint64_t{static_cast<uint32_t>(count)} * 100 * 1000 / ms;
  return rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
}

WYDTIMESTAMP TimeZero() { return {0, 0}; }

WYDTIMESTAMP TimeZero(WYDTIMESTAMP* t) { return *t = TimeZero(); }

WYDTIMESTAMP TimeBig() { return {kNoValue, 999}; }

WYDTIMESTAMP TimeBig(WYDTIMESTAMP* t) { return *t = TimeBig(); }

int TimeOverflow(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b) {
  uint64_t carry = a->milliseconds + b->milliseconds > 999 ? 1 : 0;
  // Added in 64 bits, because a 32-bit sum would already have wrapped. A sum of exactly 0xFFFFFFFF
  // seconds does not count as overflow.
  return uint64_t{a->seconds} + b->seconds + carry > kNoValue;
}

void SecondsToString(char* out, const WYDTIMESTAMP* t) {
  time_t seconds = t->seconds;
  tm utc;
  char text[64];
  if (gmtime_r(&seconds, &utc) == nullptr) {
    memset(out, '0', ZEB_TIMESTAMP_WIDTH);
    return;
  }
  // tm_year counts from 1900, so 2024 is written as 124 and the text is 16 characters long. It is
  // built in a local buffer because snprintf also writes a terminator, for which out need not have
  // room.
  snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03u", utc.tm_year,
           utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
           t->milliseconds);
  memcpy(out, text, ZEB_TIMESTAMP_WIDTH);
}

void ClearSecondsString(char* out) { memset(out, ' ', ZEB_TIMESTAMP_WIDTH); }

void TimePrint(const char* format, const WYDTIMESTAMP* t) {
  // Tested first, so that no text is built while the trace level is off.
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  char text[ZEB_TIMESTAMP_WIDTH + 1];
  SecondsToString(text, t);
  text[ZEB_TIMESTAMP_WIDTH] = '\0';
  ZEB_FLOW(format, text);
}
