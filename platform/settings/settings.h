// Reading the settings of the table (settings_table.h) from the environment.
// A reader names its setting by a literal, which must be in the table with
// the kind that the reader asks for, or the call does not build:
//
//   const long long seconds = SettingNumber("ZEBAPMW");
//
// A setting that is not set takes its default. One that is set to anything
// but a value of its kind and form (a number within its bounds, a text of
// its TextForm) is refused and takes its default too; its reader stays
// silent: each program says its refused settings once, at its start,
// through its own channel (ForEachRefusedSetting), so that a setting read in
// many places or many times is said once. A program that cannot run
// without a setting (a place) asks SettingRefused at its start and stops.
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

// A text setting's value when the table takes it, else unset: when it is
// not set, empty where the table reads an empty value as unset, or refused;
// but a refused place (kSettingRefusalStops), which its program refuses at
// its start, is given as it is set, never replaced by another place, and so
// is a refused list whose reader takes the items it can
// (kSettingRefusedIsKept). Of a number setting, its value as it is set,
// for its reader to check.
const char* SettingText(AnySetting setting, const char* unset = nullptr);

// True when the setting is set to a value that the table refuses.
bool SettingRefused(AnySetting setting);

// The same, whatever the file system holds: true for a value that names no
// place at all (an empty folder, a name that holds "/"), false for a folder
// that is not there. A client that looks for an agent at a place refuses
// only such values, and says what it finds at a place that is not there.
bool SettingRefusedByForm(AnySetting setting);

// What text, a value of the setting (null: not set), gives: of a number,
// the value used; of both kinds, whether text was refused.
struct SettingValue {
  double value;
  bool refused;
};
SettingValue ReadSetting(const SettingSpec& setting, const char* text);

// What text, a value of the setting in some environment (null: not set),
// stands for before its form is checked: null when it is unset there, else
// text. One idea of an empty value for every reader.
const char* GivenSetting(const SettingSpec& setting, const char* text);

// True when the values a and b (null: not set) of the setting give the same:
// numbers by their value (82 and 0x52 are one id), texts as given.
bool SameSettingValue(const SettingSpec& setting, const char* a, const char* b);

// The values that the setting takes, in words: "60 to 3600 s, or -1 for
// 3600", "1 to 255, decimal or 0x hex", "an existing folder".
std::string SettingBounds(const SettingSpec& setting);

// What a refused value tells the user: the setting and the value, why it is
// refused (not a number, outside its bounds, not of its form) with the
// values taken, and what is used instead or happens, as in
// "ZEBAPACT=10 is outside its bounds 60 to 3600 s, or -1 for 3600: the
// default 300 s is used instead". why, when given, says why in place of the
// form's check: what a reader that asks the system found.
std::string RefusedSettingText(const SettingSpec& setting, const char* text, const char* why = nullptr);
// The same of the setting's value in the environment.
std::string RefusedSettingText(AnySetting setting);

// Calls tell with each setting that one of readers reads and whose value in
// the environment is refused, in the order of the table.
void ForEachRefusedSetting(unsigned readers,
                           const std::function<void(const SettingSpec& setting, const char* text)>& tell);

// Tells each refused setting of readers on standard error, as
// "PROGRAM: Warning: ...": the channel of the programs without a log.
void TellRefusedSettings(unsigned readers);

#endif  // ZEB_PLATFORM_SETTINGS_SETTINGS_H_
