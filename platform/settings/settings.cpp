// Reading the settings of the table: each kind's form, the bounds, and the
// text of a refused value.
#include "platform/settings/settings.h"

#include "platform/settings/text_forms.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns setting texts from the environment into values, refusals and messages, guided by each
// setting's SettingSpec. GivenSetting first decides whether an empty text counts as unset;
// ReadSetting then parses numbers through ParseNumber or checks texts with TextFormProblem, and
// falls back to the default on refusal. The typed readers call getenv on each use and keep
// nothing, so a changed environment shows at the next call. Refusals are put into words by
// RefusedSettingText.
bool AllOf(const char* text, const char* characters) {
  return *text != '\0' && strspn(text, characters) == strlen(text);
}

// What a text says as a number of a setting.
enum class NumberRead {
  kNotANumber,  // not of the setting's kind
  kOutside,     // a number beyond the bounds (beyond every number too)
  kWithin,
};

// A whole decimal number, or 0x hex where the kind takes it.
NumberRead ParseWhole(const char* text, bool hex, long long* value) {
  int base = 10;
  const char* digits = text;
  // The prefix is looked for at the very start, so a signed hex number such as "-0x10" falls to
  // the decimal check and is refused there for its "x".
  if (hex && (strncmp(text, "0x", 2) == 0 || strncmp(text, "0X", 2) == 0)) {
    base = 16;
    digits = text + 2;
    if (!AllOf(digits, "0123456789abcdefABCDEF")) return NumberRead::kNotANumber;
  } else if (!AllOf(*text == '-' ? text + 1 : text, "0123456789")) {
    return NumberRead::kNotANumber;
  }
  // strtoll sets errno only on failure, so an old ERANGE would otherwise make a good number look
  // out of range.
  errno = 0;
  *value = strtoll(digits, nullptr, base);
  return errno == ERANGE ? NumberRead::kOutside : NumberRead::kWithin;
}

// A decimal number, fractions and exponents too; no hex, infinities or
// blanks.
NumberRead ParseScale(const char* text, double* value) {
  // The character set keeps out what strtod would accept by itself: leading blanks, "inf", "nan"
  // and hex.
  if (!AllOf(text, "0123456789.eE+-")) return NumberRead::kNotANumber;
  char* end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  // Permitted characters can still be malformed: for "1e" strtod stops before the "e", so end is
  // not at the terminator. "1e999" is well formed but overflows, and counts as outside.
  if (*end != '\0' || std::isnan(*value)) return NumberRead::kNotANumber;
  return errno == ERANGE || !std::isfinite(*value) ? NumberRead::kOutside : NumberRead::kWithin;
}

// A number as the table writes it: whole ones without a fraction.
std::string NumberText(double value) {
  char text[32];
  // 300 becomes "300" and 0.5 stays "0.5"; %g keeps six significant digits.
  snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%g", value);
  return text;
}

std::string WithUnit(const std::string& number, const SettingSpec& setting) {
  return *setting.unit != '\0' ? number + " " + setting.unit : number;
}

// The number that text gives as a value of the setting, and whether it is
// one within the bounds.
NumberRead ParseNumber(const SettingSpec& setting, const char* text, double* value) {
  NumberRead read;
  if (setting.kind == SettingKind::kScale) {
    read = ParseScale(text, value);
  } else {
    long long whole = 0;
    // Only project ids take hex: "0x52" is 82 for them and not a number for a kWhole setting.
    read = ParseWhole(text, setting.kind == SettingKind::kProjectId, &whole);
    *value = static_cast<double>(whole);
    // Replaced before the bounds check, which would otherwise refuse it: with bounds 60 to 3600,
    // -1 becomes 3600 and passes.
    if (whole == -1 && (setting.flags & kSettingMinusOneIsMost) != 0) *value = setting.most;
  }
  if (read == NumberRead::kWithin && (*value < setting.least || *value > setting.most)) return NumberRead::kOutside;
  return read;
}

}  // namespace

const char* GivenSetting(const SettingSpec& setting, const char* text) {
  if (text == nullptr || *text != '\0') return text;
  // The two flags work in opposite directions: an empty text value is kept unless its flag makes
  // it unset, while an empty number is unset unless its flag has it refused.
  const bool emptyIsUnset = setting.kind == SettingKind::kText ? (setting.flags & kSettingEmptyIsUnset) != 0
                                                                : (setting.flags & kSettingEmptyRefused) == 0;
  return emptyIsUnset ? nullptr : text;
}

SettingValue ReadSetting(const SettingSpec& setting, const char* text) {
  text = GivenSetting(setting, text);
  if (text == nullptr) return {setting.fallback, false};
  // For a text setting only the refused part carries meaning; the value is just the fallback.
  if (setting.kind == SettingKind::kText) return {setting.fallback, TextFormProblem(setting, text).has_value()};
  double value = 0;
  if (ParseNumber(setting, text, &value) != NumberRead::kWithin) return {setting.fallback, true};
  return {value, false};
}

bool SameSettingValue(const SettingSpec& setting, const char* a, const char* b) {
  // A refused number counts as the default in use, so "abc" is the same as an unset setting.
  if (setting.kind != SettingKind::kText) return ReadSetting(setting, a).value == ReadSetting(setting, b).value;
  a = GivenSetting(setting, a);
  b = GivenSetting(setting, b);
  // If either is unset, the pointers are compared: equal only when both are null.
  return a == nullptr || b == nullptr ? a == b : strcmp(a, b) == 0;
}

std::string SettingBounds(const SettingSpec& setting) {
  switch (setting.kind) {
    case SettingKind::kText:
      break;
    case SettingKind::kProjectId:
      return NumberText(setting.least) + " to " + NumberText(setting.most) + ", decimal or 0x hex";
    default: {
      std::string bounds = WithUnit(NumberText(setting.least) + " to " + NumberText(setting.most), setting);
      if ((setting.flags & kSettingMinusOneIsMost) != 0) bounds += ", or -1 for " + NumberText(setting.most);
      return bounds;
    }
  }
  return TextFormWords(setting);
}

std::string RefusedSettingText(const SettingSpec& setting, const char* text, const char* why) {
  const std::string value = std::string(setting.name) + "=" + (text != nullptr ? text : "");
  if (setting.kind == SettingKind::kText) {
    // A reason given by the caller wins over the form's own check, which is run again only when
    // there is none.
    const std::string problem = why != nullptr   ? why
                                : text != nullptr ? TextFormProblem(setting, text).value_or("")
                                                  : "";
    return value + " is not " + SettingBounds(setting) + (problem.empty() ? "" : " (" + problem + ")") + ": " +
           setting.refused;
  }
  const std::string used = ": the default " + WithUnit(NumberText(setting.fallback), setting) + " is used instead";
  double number = 0;
  // Meant for a text already refused: one that parses at all must then be outside the bounds, and
  // the rest are not numbers.
  if (text != nullptr && ParseNumber(setting, text, &number) != NumberRead::kNotANumber)
    return value + " is outside its bounds " + SettingBounds(setting) + used;
  return value + " is not a number; its bounds are " + SettingBounds(setting) + used;
}

std::string RefusedSettingText(AnySetting setting) {
  return RefusedSettingText(*setting.spec, getenv(setting.spec->name));
}

long long SettingNumber(NumberSetting setting) {
  // Whole numbers pass through a double on the way, which is exact up to 2^53.
  return static_cast<long long>(ReadSetting(*setting.spec, getenv(setting.spec->name)).value);
}

double SettingScale(ScaleSetting setting) { return ReadSetting(*setting.spec, getenv(setting.spec->name)).value; }

const char* SettingText(AnySetting setting, const char* unset) {
  const SettingSpec& spec = *setting.spec;
  const char* value = getenv(setting.spec->name);
  if (spec.kind != SettingKind::kText) return value != nullptr ? value : unset;
  if (GivenSetting(spec, value) == nullptr) return unset;
  // With either flag a refused value is still handed on, so the caller must not take a non-null
  // result as proof of a valid form.
  if (ReadSetting(spec, value).refused && (spec.flags & (kSettingRefusalStops | kSettingRefusedIsKept)) == 0)
    return unset;
  // This points into the environment, so a caller that may change the variable has to copy it
  // first.
  return value;
}

bool SettingRefused(AnySetting setting) { return ReadSetting(*setting.spec, getenv(setting.spec->name)).refused; }

bool SettingRefusedByForm(AnySetting setting) {
  const SettingSpec& spec = *setting.spec;
  const char* text = GivenSetting(spec, getenv(setting.spec->name));
  // Numbers have no place to look up, so the ordinary check answers for them, as it does for an
  // unset text.
  if (spec.kind != SettingKind::kText || text == nullptr) return ReadSetting(spec, text).refused;
  return TextFormProblem(spec, text, Places::kNotLooked).has_value();
}

void ForEachRefusedSetting(unsigned readers,
                           const std::function<void(const SettingSpec& setting, const char* text)>& tell) {
  for (const SettingSpec& setting : kSettings) {
    // readers is a set of bits; sharing one bit with the setting is enough.
    if ((setting.readers & readers) == 0) continue;
    const char* text = getenv(setting.name);
    // tell gets the text as getenv gave it, so a message can quote exactly what was set.
    if (ReadSetting(setting, text).refused) tell(setting, text);
  }
}

void TellRefusedSettings(unsigned readers) {
  ForEachRefusedSetting(readers, [](const SettingSpec& setting, const char* text) {
    fprintf(stderr, "%s: Warning: %s\n", program_invocation_short_name, RefusedSettingText(setting, text).c_str());
  });
  fflush(stderr);
}
