// The settings table's reader: every number setting of the table takes the
// values of its form within its bounds, and any other value gives its
// default and one warning with the value, the bounds and the default.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "tests/support/refused_setting_text.h"

namespace {

bool IsNumber(const SettingSpec& setting) { return setting.kind != SettingKind::kText; }

// Values of the setting's form within its bounds, with the value each gives.
std::vector<std::pair<std::string, double>> GoodValues(const SettingSpec& setting) {
  std::vector<std::pair<std::string, double>> values = {{WrittenNumber(setting.least), setting.least},
                                                        {WrittenNumber(setting.most), setting.most},
                                                        {WrittenNumber(setting.fallback), setting.fallback}};
  if ((setting.flags & kSettingMinusOneIsMost) != 0) values.push_back({"-1", setting.most});
  if ((setting.flags & kSettingEmptyRefused) == 0) values.push_back({"", setting.fallback});
  if (setting.kind == SettingKind::kProjectId) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(setting.fallback));
    values.push_back({hex, setting.fallback});
  }
  return values;
}

// Values that are not of the setting's form, or beyond its bounds: a word, a
// number with a unit or a word after it, blanks, a number just beyond each
// bound, one beyond every number.
std::vector<std::string> BadValues(const SettingSpec& setting) {
  const std::string fallback = WrittenNumber(setting.fallback);
  std::vector<std::string> values = {"abc", fallback + "s", fallback + "kb", fallback + "x", " " + fallback,
                                     fallback + " ", "99999999999999999999999"};
  const double step = setting.kind == SettingKind::kScale ? setting.least / 2 : 1;
  double below = setting.least - step;
  if (below == -1 && (setting.flags & kSettingMinusOneIsMost) != 0) below = -2;
  values.push_back(WrittenNumber(below));
  values.push_back(WrittenNumber(setting.kind == SettingKind::kScale ? setting.most * 2 : setting.most + 1));
  if ((setting.flags & kSettingEmptyRefused) != 0) values.push_back("");
  if (setting.kind == SettingKind::kWhole) values.insert(values.end(), {"0x10", "1e3", "+5"});
  if (setting.kind == SettingKind::kProjectId) values.insert(values.end(), {"0x", "0x1zz", "0x100"});
  if (setting.kind == SettingKind::kScale) values.insert(values.end(), {"inf", "nan", "0x10", "1,5"});
  return values;
}

TEST(SettingsTable, EveryNumberSettingTakesItsBoundsAndItsDefaultUnset) {
  for (const SettingSpec& setting : kSettings) {
    if (!IsNumber(setting)) continue;
    SCOPED_TRACE(setting.name);
    ASSERT_LE(setting.least, setting.fallback);
    ASSERT_LE(setting.fallback, setting.most);
    EXPECT_FALSE(ReadSetting(setting, nullptr).refused);
    EXPECT_EQ(ReadSetting(setting, nullptr).value, setting.fallback);
    for (const auto& [text, value] : GoodValues(setting)) {
      SCOPED_TRACE("\"" + text + "\"");
      const SettingValue read = ReadSetting(setting, text.c_str());
      EXPECT_FALSE(read.refused);
      EXPECT_EQ(read.value, value);
    }
  }
}

// Each bad value of each number setting, set in the environment: the
// setting's reader takes the default, and the programs that read it say it
// once, with the value, the bounds and the default used.
TEST(SettingsTable, EveryBadValueOfEveryNumberGivesTheDefaultAndOneWarning) {
  int cases = 0;
  for (const SettingSpec& setting : kSettings) {
    if (!IsNumber(setting)) continue;
    for (const std::string& text : BadValues(setting)) {
      SCOPED_TRACE(std::string(setting.name) + "=\"" + text + "\"");
      ++cases;
      const SettingValue read = ReadSetting(setting, text.c_str());
      EXPECT_TRUE(read.refused);
      EXPECT_EQ(read.value, setting.fallback);
      EXPECT_EQ(RefusedSettingText(setting, text.c_str()), RefusedSettingWarning(setting, text));
      setenv(setting.name, text.c_str(), 1);
      std::vector<std::string> told;
      ForEachRefusedSetting(setting.readers, [&](const SettingSpec& refused, const char* value) {
        told.push_back(RefusedSettingText(refused, value));
      });
      unsetenv(setting.name);
      EXPECT_EQ(told, std::vector<std::string>{RefusedSettingWarning(setting, text)});
    }
  }
  EXPECT_GT(cases, 300);
}

// The faults that the table ended, each with the value now used.
TEST(SettingsTable, ValuesOnceReadAsTheirLeadingDigitsOrAsZero) {
  const struct {
    const char* name;
    const char* text;
    double value;
    bool refused;
  } cases[] = {
      {"ZEBAPMW", "30s", 120, true},           {"ZEBAPMW", "-1", 2147483647, false},
      {"ZEBAPDQS", "20kb", 20, true},          {"ZEBAPHTTPQUEUE", "10x", 1000, true},
      {"ZEBAPSUB", "abc", 1, true},            {"WYDCTIME", "abc", 300, true},
      {"WYDCSIZE", "abc", 65535, true},        {"ZEBAPMSGEVENTS", "999999999", 1000, true},
      {"ZEBAPMSGBRANCHES", "999999999", 100, true}, {"ZEBDELAY", "5", 30, true},
      {"ZEBDELAY", "45", 45, false},           {"DIRC_TIMEOUT", "0", 10, true},
      {"WYD_BUSY_WAIT", "-5", 10000, true},    {"WYD_TIME_SCALE", "0", 1, true},
      {"WYD_TIME_SCALE", "0.5", 0.5, false},   {"JOL_TIME_SCALE", "fast", 1, true},
      {"WYDDIRTIMEOUT", "3601", 10, true},     {"ZEBU_STOP_PROJECT", "0x52", 82, false},
      {"ZEB_KEYFILEID", "82", 0x52, false},    {"ZEB_KEYFILEID", "0x52", 0x52, false},
      {"ZEB_KEYFILEID", "0X2c", 0x2c, false},  {"ZEB_KEYFILEID", "abc", 0x52, true},
      {"ZEB_KEYFILEID", "300", 0x52, true},    {"ZEB_KEYFILEID", "0", 0x52, true},
      {"HXV_CONNECT_TIMEOUT_MS", "abc", 5000, true}, {"HXV_CONNECT_TIMEOUT_MS", "0", 5000, true},
      {"HXV_REQUEST_TIMEOUT_MS", "9999999", 30000, true}, {"HXV_REQUEST_TIMEOUT_MS", "5s", 30000, true},
      {"ZEBAPSCRAMBLEKEY", "-5", -5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    const SettingSpec* setting = FindSetting(c.name);
    ASSERT_NE(setting, nullptr);
    const SettingValue read = ReadSetting(*setting, c.text);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.refused, c.refused);
  }
}

// A text setting's reader checks its value: the warning names the forms
// that it takes and what an unset variable gives.
TEST(SettingsTable, ARefusedTextIsSaidWithTheFormsItTakes) {
  EXPECT_EQ(RefusedSettingText(*FindSetting("ZEBAPSCRAMBLE"), "aab"),
            "ZEBAPSCRAMBLE=aab is outside its bounds characters, none of them twice: the default the "
            "toolkit's 94 printable characters is used instead");
  EXPECT_FALSE(ReadSetting(*FindSetting("ZEBAPSCRAMBLE"), "aab").refused);
}

// The settings' readers read the environment through the table: a refused
// value gives the default however often it is read.
TEST(SettingsTable, TheReadersTakeTheValueOfTheTable) {
  setenv("ZEBAPMW", "45", 1);
  setenv("JOL_TIME_SCALE", "2.5", 1);
  setenv("WYDDIRURL", "FILE:///x.ldif", 1);
  EXPECT_EQ(SettingNumber("ZEBAPMW"), 45);
  EXPECT_EQ(SettingScale("JOL_TIME_SCALE"), 2.5);
  EXPECT_STREQ(SettingText("WYDDIRURL"), "FILE:///x.ldif");
  setenv("ZEBAPMW", "45s", 1);
  setenv("JOL_TIME_SCALE", "0", 1);
  unsetenv("WYDDIRURL");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SettingNumber("ZEBAPMW"), 120);
    EXPECT_EQ(SettingScale("JOL_TIME_SCALE"), 1);
    EXPECT_EQ(SettingText("WYDDIRURL"), nullptr);
    EXPECT_STREQ(SettingText("WYDDIRURL", "none"), "none");
  }
  unsetenv("ZEBAPMW");
  unsetenv("JOL_TIME_SCALE");
}

}  // namespace
