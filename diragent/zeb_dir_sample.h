// A sample of a directory server's monitor entry, the pair of samples that
// turns the entry's cumulative counters into deltas, and the conversions of
// the entry's texts into DIRPERF columns.
//
// A sample is a DIRPERF row with, beside it, the raw values of the row's
// five counters in 64 bits: the row's counter columns hold deltas, the raw
// values are the base of the next delta.
#ifndef ZEB_DIRAGENT_ZEB_DIR_SAMPLE_H_
#define ZEB_DIRAGENT_ZEB_DIR_SAMPLE_H_

#include <cstddef>
#include <cstdint>

#include "diragent/zeb_dirperf.h"

// Counter columns of a DIRPERF row (newconn, operinit, opercomplt,
// entrysent, bytesent); zeb_dir_monitor.h gives each its raw value's index.
inline constexpr size_t kDirPerfCounterCount = 5;

// Width of the time columns (CYYMMDDhhmmssmmm).
inline constexpr size_t kDirPerfTimeWidth = 16;

struct DirPerfSample {
  zeb_dirperf_data_t row;
  int64_t counters[kDirPerfCounterCount];  // raw values read at the sample
  bool taken;                              // a complete sample: a base for the next
};

// Previous sample, then current sample.
struct DirPerfPair {
  DirPerfSample previous;
  DirPerfSample current;
};

// An empty sample: every byte of the row 0, no counters, not taken.
void ClearSample(DirPerfSample* sample);

// Sets s[from] .. s[to - 1] to blanks; nothing when from is not below to.
void blank_pad(char* s, int from, int to);

// The counter column's value for a counter that went from previous to
// current: their difference, plus 2147483647 when the counter fell, kept
// within 0 .. 2147483647.
int32_t compute_delta(int64_t current, int64_t previous);

// Writes the directory time text (YYYYMMDDhhmmss, then anything) into the
// 16-character field as CYYMMDDhhmmss000, where CYY is the year minus 1900
// in three digits: "20010314123456Z" gives "1010314123456000". A text that
// does not begin with 14 digits, or whose year is not 1900 to 2899, leaves
// the field empty (all NUL).
void convert_timestamp(const char* text, char* field);

// The decimal value of the leading digits of text (0 when there are none),
// at most INT64_MAX.
int64_t LeadingNumber(const char* text);

#endif  // ZEB_DIRAGENT_ZEB_DIR_SAMPLE_H_
