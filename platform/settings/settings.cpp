// Reading the settings of the table: each kind's form, the bounds, and the
// text of a refused value.
#include "platform/settings/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool AllOf(const char* text, const char* characters) {
  return *text != '\0' && strspn(text, characters) == strlen(text);
}

// A whole decimal number, or 0x hex where the kind takes it; false for any
// other text and for a number beyond long long.
bool ParseWhole(const char* text, bool hex, long long* value) {
  int base = 10;
  const char* digits = text;
  if (hex && (strncmp(text, "0x", 2) == 0 || strncmp(text, "0X", 2) == 0)) {
    base = 16;
    digits = text + 2;
    if (!AllOf(digits, "0123456789abcdefABCDEF")) return false;
  } else if (!AllOf(*text == '-' ? text + 1 : text, "0123456789")) {
    return false;
  }
  errno = 0;
  *value = strtoll(digits, nullptr, base);
  return errno != ERANGE;
}

// A decimal number, fractions and exponents too; false for any other text
// (hex, infinities, blanks).
bool ParseScale(const char* text, double* value) {
  if (!AllOf(text, "0123456789.eE+-")) return false;
  char* end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  return *end == '\0' && errno != ERANGE && std::isfinite(*value);
}

// A number as the table writes it: whole ones without a fraction.
std::string NumberText(double value) {
  char text[32];
  snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%g", value);
  return text;
}

}  // namespace

SettingValue ReadSetting(const SettingSpec& setting, const char* text) {
  const SettingValue fallback{setting.fallback, false};
  if (setting.kind == SettingKind::kText || text == nullptr) return fallback;
  if (*text == '\0') return {setting.fallback, (setting.flags & kSettingEmptyRefused) != 0};
  double value = 0;
  if (setting.kind == SettingKind::kScale) {
    if (!ParseScale(text, &value)) return {setting.fallback, true};
  } else {
    long long whole = 0;
    if (!ParseWhole(text, setting.kind == SettingKind::kProjectId, &whole)) return {setting.fallback, true};
    value = static_cast<double>(whole);
    if (whole == -1 && (setting.flags & kSettingMinusOneIsMost) != 0) value = setting.most;
  }
  if (value < setting.least || value > setting.most) return {setting.fallback, true};
  return {value, false};
}

std::string RefusedSettingText(const SettingSpec& setting, const char* text) {
  const bool number = setting.kind != SettingKind::kText;
  const std::string bounds =
      number ? NumberText(setting.least) + " to " + NumberText(setting.most) : setting.accepts;
  return std::string(setting.name) + "=" + (text != nullptr ? text : "") + " is outside its bounds " + bounds +
         ": the default " + (number ? NumberText(setting.fallback) : setting.unset) + " is used instead";
}

long long SettingNumber(NumberSetting setting) {
  return static_cast<long long>(ReadSetting(*setting.spec, getenv(setting.spec->name)).value);
}

double SettingScale(ScaleSetting setting) { return ReadSetting(*setting.spec, getenv(setting.spec->name)).value; }

const char* SettingText(AnySetting setting, const char* unset) {
  const char* value = getenv(setting.spec->name);
  return value != nullptr ? value : unset;
}

void ForEachRefusedSetting(unsigned readers,
                           const std::function<void(const SettingSpec& setting, const char* text)>& tell) {
  for (const SettingSpec& setting : kSettings) {
    if ((setting.readers & readers) == 0) continue;
    const char* text = getenv(setting.name);
    if (ReadSetting(setting, text).refused) tell(setting, text);
  }
}

void TellRefusedSettings(unsigned readers) {
  ForEachRefusedSetting(readers, [](const SettingSpec& setting, const char* text) {
    fprintf(stderr, "%s: Warning: %s\n", program_invocation_short_name, RefusedSettingText(setting, text).c_str());
  });
  fflush(stderr);
}
