// Numeric settings with a range and a default, as the agent reads them from
// its environment and the exit from the platform directory: the number at
// the start of the text, as atoi reads it (a text that is no number reads as
// 0), without overflow (a value beyond long long stays beyond every range);
// -1 stands for the maximum; a value out of range takes the default. Each
// step is traced in the caller's trace unit.
#ifndef ZEB_FOUNDATION_BASE_ZEB_BOUNDED_SETTING_H_
#define ZEB_FOUNDATION_BASE_ZEB_BOUNDED_SETTING_H_

#include <string>

#include "platform/fep/trc1.h"

struct SettingBounds {
  const char* name;
  long long minimum;
  long long maximum;
  long long fallback;
};

// The value of the setting from text (null or empty: the default). Sets
// *refused to 1 when the text was out of range, for the caller to report.
long long ReadBoundedSetting(TRC1_Unit& unit, const SettingBounds& bounds, const char* text,
                             int* refused);

// As ReadBoundedSetting, for a setting whose text must be one whole decimal
// number: a text that is empty, no number, or a number followed by anything
// (a unit, say) is refused too, and its default taken.
long long ReadStrictBoundedSetting(TRC1_Unit& unit, const SettingBounds& bounds, const char* text,
                                   int* refused);

// What a refused text tells the user: the setting, the text, the bounds and
// the default that is used instead.
std::string RefusedSettingText(const SettingBounds& bounds, const char* text);

#endif  // ZEB_FOUNDATION_BASE_ZEB_BOUNDED_SETTING_H_
