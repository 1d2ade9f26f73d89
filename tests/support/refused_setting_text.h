// The warning that a refused number setting gives, written out by the tests
// from the settings table's figures: the value, the bounds and the default
// used instead.
#ifndef ZEB_TESTS_SUPPORT_REFUSED_SETTING_TEXT_H_
#define ZEB_TESTS_SUPPORT_REFUSED_SETTING_TEXT_H_

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/settings/settings_table.h"

// A number as a user writes it: whole ones without a fraction.
inline std::string WrittenNumber(double value) {
  char text[32];
  snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%g", value);
  return text;
}

inline std::string RefusedSettingWarning(const SettingSpec& setting, const std::string& value) {
  return std::string(setting.name) + "=" + value + " is outside its bounds " + WrittenNumber(setting.least) +
         " to " + WrittenNumber(setting.most) + ": the default " + WrittenNumber(setting.fallback) +
         " is used instead";
}

#endif  // ZEB_TESTS_SUPPORT_REFUSED_SETTING_TEXT_H_
