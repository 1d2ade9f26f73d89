// Reading the settings of the table (settings_table.h) from the environment.
// A reader names its setting by a literal, which must be in the table with
// the kind that the reader asks for, or the call does not build:
//
//   const long long seconds = SettingNumber("ZEBAPMW");
//
// A number that is not set takes its default. One that is set to anything but
// a value of its kind within its bounds is refused and takes its default too;
// its reader stays silent: each program says its refused settings once, at
// its start, through its own channel (ForEachRefusedSetting), so that a
// setting read in many places or many times is said once.
#ifndef ZEB_PLATFORM_SETTINGS_SETTINGS_H_
#define ZEB_PLATFORM_SETTINGS_SETTINGS_H_

#include <functional>
#include <string>

#include "platform/settings/settings_table.h"

namespace settings_detail {

// Not a constant expression: a name or kind that the table refuses stops the
// build where it is named.
void NameMissingFromTheSettingsTable();
void SettingOfAnotherKind();

}  // namespace settings_detail

// A setting of the table of one of the given kinds, named by a literal.
template <SettingKind... kinds>
struct SettingOfKind {
  consteval SettingOfKind(const char* name) : spec(nullptr) {
    const int index = SettingIndex(name);
    if (index < 0) settings_detail::NameMissingFromTheSettingsTable();
    if (((kSettings[index].kind != kinds) && ...)) settings_detail::SettingOfAnotherKind();
    spec = &kSettings[index];
  }
  const SettingSpec* spec;
};

using NumberSetting = SettingOfKind<SettingKind::kWhole, SettingKind::kProjectId>;
using ScaleSetting = SettingOfKind<SettingKind::kScale>;
using AnySetting =
    SettingOfKind<SettingKind::kWhole, SettingKind::kProjectId, SettingKind::kScale, SettingKind::kText>;

// The whole number that the setting gives.
long long SettingNumber(NumberSetting setting);

// The number, fractions too, that the setting gives.
double SettingScale(ScaleSetting setting);

// The value of the setting as it is set, or unset when it is not set: a
// text setting's value, or a number's for its reader to say.
const char* SettingText(AnySetting setting, const char* unset = nullptr);

// What text, a value of the setting (null: not set), gives: the value used,
// and whether text was refused. A text setting is never refused here: its
// reader checks it.
struct SettingValue {
  double value;
  bool refused;
};
SettingValue ReadSetting(const SettingSpec& setting, const char* text);

// What a refused value tells the user: the setting, the value, the bounds
// (of a text: the forms it takes) and the value used instead, as in
// "ZEBAPACT=10 is outside its bounds 60 to 3600: the default 300 is used
// instead".
std::string RefusedSettingText(const SettingSpec& setting, const char* text);

// Calls tell with each number setting that one of readers reads and whose
// value in the environment is refused, in the order of the table.
void ForEachRefusedSetting(unsigned readers,
                           const std::function<void(const SettingSpec& setting, const char* text)>& tell);

// Tells each refused number setting of readers on standard error, as
// "PROGRAM: Warning: ...": the channel of the programs without a log.
void TellRefusedSettings(unsigned readers);

#endif  // ZEB_PLATFORM_SETTINGS_SETTINGS_H_
