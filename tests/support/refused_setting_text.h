// The warning that a refused number setting gives, written out by the tests
// from the settings table's figures: the value, whether it is no number or
// one outside the bounds, the bounds with their unit and what -1 stands
// for, and the default used instead.
#ifndef ZEB_TESTS_SUPPORT_REFUSED_SETTING_TEXT_H_
#define ZEB_TESTS_SUPPORT_REFUSED_SETTING_TEXT_H_

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include "platform/settings/settings_table.h"

// A number as a user writes it: whole ones without a fraction.
inline std::string WrittenNumber(double value) {
  char text[32];
  snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%g", value);
  return text;
}

// True when value is written as a number of the setting's kind, whatever
// its bounds.
inline bool WrittenAsNumber(const SettingSpec& setting, const std::string& value) {
  static const std::regex whole("-?[0-9]+");
  static const std::regex id("-?[0-9]+|0[xX][0-9a-fA-F]+");
  static const std::regex scale("[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
  const std::regex& form = setting.kind == SettingKind::kScale       ? scale
                           : setting.kind == SettingKind::kProjectId ? id
                                                                     : whole;
  return std::regex_match(value, form);
}

inline std::string WrittenWithUnit(double value, const SettingSpec& setting) {
  const std::string number = WrittenNumber(value);
  return *setting.unit != '\0' ? number + " " + setting.unit : number;
}

inline std::string RefusedSettingWarning(const SettingSpec& setting, const std::string& value) {
  std::string bounds = WrittenNumber(setting.least) + " to " + WrittenWithUnit(setting.most, setting);
  if (setting.kind == SettingKind::kProjectId) bounds += ", decimal or 0x hex";
  if ((setting.flags & kSettingMinusOneIsMost) != 0) bounds += ", or -1 for " + WrittenNumber(setting.most);
  const std::string refused = WrittenAsNumber(setting, value) ? " is outside its bounds " + bounds
                                                               : " is not a number; its bounds are " + bounds;
  return std::string(setting.name) + "=" + value + refused + ": the default " +
         WrittenWithUnit(setting.fallback, setting) + " is used instead";
}

#endif  // ZEB_TESTS_SUPPORT_REFUSED_SETTING_TEXT_H_
