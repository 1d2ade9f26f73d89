// Numeric attributes of the platform directory with a range and a default,
// as the exit reads its configuration entry: the number at the start of the
// text, as atoi reads it (a text that is no number reads as 0), without
// overflow (a value beyond long long stays beyond every range); -1 stands
// for the maximum; a value out of range takes the default. Each step is
// traced in the caller's trace unit. The environment's settings are read
// through the settings table (platform/settings/settings.h) instead.
#ifndef ZEB_FOUNDATION_BASE_ZEB_BOUNDED_SETTING_H_
#define ZEB_FOUNDATION_BASE_ZEB_BOUNDED_SETTING_H_

#include "platform/fep/trc1.h"

struct SettingBounds {
  const char* name;
  long long minimum;
  long long maximum;
  long long fallback;
};

// The value of the attribute from text (null or empty: the default). Sets
// *refused to 1 when the text was out of range, for the caller to report.
long long ReadBoundedSetting(TRC1_Unit& unit, const SettingBounds& bounds, const char* text,
                             int* refused);

#endif  // ZEB_FOUNDATION_BASE_ZEB_BOUNDED_SETTING_H_
