// Arithmetic on the platform's time pair and the 16-character timestamp text.
// Pairs are passed by pointer and returned by value; the arithmetic is
// unsigned 32-bit and wraps without notice, as the platform's does.
#ifndef ZEB_FOUNDATION_BASE_ZEB_TIME_H_
#define ZEB_FOUNDATION_BASE_ZEB_TIME_H_

#include <cstdint>

#include "platform/wyd/wyd_types.h"

// Width of the timestamp text "YYYMMDDhhmmssmmm" (years since 1900), UTC.
inline constexpr unsigned ZEB_TIMESTAMP_WIDTH = 16;

// Stores the current time.
void GetTime(WYDTIMESTAMP* now);

// Milliseconds since the first call of the process.
uint32_t GetTicks();

int TimeEqual(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
// -1, 0 or 1 as a is earlier than, equal to or later than b.
int TimeCompare(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
// a - b, borrowing a second when a's milliseconds are below b's.
WYDTIMESTAMP TimeDiff(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
// Whole seconds of a - b.
uint32_t TimeDiffSec(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
// a + b, carrying into the seconds when the milliseconds pass 999.
WYDTIMESTAMP TimeSum(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
WYDTIMESTAMP TimeMin(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
WYDTIMESTAMP TimeMax(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);
// Hundredths of a second, rounded half up; 0 for seconds 0xFFFFFFFF.
uint32_t Time100(const WYDTIMESTAMP* t);
// Milliseconds; 0 for seconds 0xFFFFFFFF.
uint32_t TimeMs(const WYDTIMESTAMP* t);
// Average of the total t over n, in hundredths of a second (truncated); 0
// when n is 0.
uint32_t TimeAve100(const WYDTIMESTAMP* t, uint32_t n);
// Average of the total t over n as a pair; {0, 0} when n is 0.
WYDTIMESTAMP TimeAve(const WYDTIMESTAMP* t, uint32_t n);
// Rate of count over the duration t in hundredths per second: count x 100
// per second of the whole duration, milliseconds included, truncated and
// capped at INT32_MAX; 0 for a zero duration.
int TimeRate(uint64_t count, const WYDTIMESTAMP* t);
// {0, 0}; the pointer forms also store it.
WYDTIMESTAMP TimeZero();
WYDTIMESTAMP TimeZero(WYDTIMESTAMP* t);
// {0xFFFFFFFF, 999}: a minimum that has no value yet.
WYDTIMESTAMP TimeBig();
WYDTIMESTAMP TimeBig(WYDTIMESTAMP* t);
// 1 when a + b does not fit in 32-bit seconds.
int TimeOverflow(const WYDTIMESTAMP* a, const WYDTIMESTAMP* b);

// Writes the 16-character UTC timestamp text of t, without a terminator;
// sixteen "0" when the seconds cannot be converted.
void SecondsToString(char* out, const WYDTIMESTAMP* t);
// Writes 16 blanks: a timestamp field without a value.
void ClearSecondsString(char* out);
// Flow trace of format (holding one "%s") filled with t's timestamp text.
void TimePrint(const char* format, const WYDTIMESTAMP* t);

#endif  // ZEB_FOUNDATION_BASE_ZEB_TIME_H_
