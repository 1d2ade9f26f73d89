// The settings table's reader: every number setting of the table takes the
// values of its form within its bounds, every text setting the values of its
// form, and any other value gives its default (a refused place: the value as
// it is set, for its program to stop on) and one warning with the value, why
// it is refused, the bounds and what is used instead.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/settings/home_folder.h"
#include "platform/settings/settings.h"
#include "testkit/temp_folder.h"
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

// The texts of each form: values taken (the empty one too where it stands
// for unset: then the reader gets its unset value), and values refused with
// why, as the warning says it in parentheses ("" when the form's words say
// it all). Folders and files are made in folder.
struct TextCase {
  std::string value;
  std::string why;  // of a refused value
};

struct FormCases {
  std::string words;  // the form as the warning names it
  std::vector<TextCase> taken;
  std::vector<TextCase> refused;
};

FormCases CasesOf(const SettingSpec& setting, const TempFolder& folder) {
  const std::string file = folder / "file";
  std::ofstream(file) << "not a folder\n";
  const std::string missing = folder / "missing";
  switch (setting.form) {
    case TextForm::kFolder:
      return {"an existing folder",
              {{folder.path(), ""}, {folder.path() + "/", ""}},
              {{"", "empty"}, {missing, "No such file or directory"}, {file, "Not a directory"},
               {file + "/below", "Not a directory"}}};
    case TextForm::kFile:
      return {"a file in an existing folder",
              {{folder / "new.sem", ""}, {file, ""}},
              {{"", "empty"}, {missing + "/stop.sem", missing + ": No such file or directory"},
               {file + "/stop.sem", file + ": Not a directory"}, {folder.path(), "a folder"}}};
    case TextForm::kKeyFile: {
      const std::string link = folder / "link.sem";
      std::filesystem::remove(link);
      std::filesystem::create_symlink(file, link);
      return {"a regular file of this user (or none yet) in an existing folder",
              {{folder / "new.sem", ""}, {file, ""}},
              {{"", "empty"}, {missing + "/stop.sem", missing + ": No such file or directory"},
               {file + "/stop.sem", file + ": Not a directory"}, {folder.path(), "not a regular file"},
               {"/dev/null", "not a regular file"}, {link, "a symbolic link"}}};
    }
    case TextForm::kName:
      return {"a name without \"/\" of 1 to 21 characters",
              {{"mine", ""}, {std::string(21, 'n'), ""}},
              {{"", "empty"}, {"a/b", "it holds a \"/\""}, {"/", "it holds a \"/\""},
               {std::string(22, 'n'), "22 characters"}}};
    case TextForm::kYesOrNo:
      return {"yes or no", {{"yes", ""}, {"no", ""}}, {{"", ""}, {"YES", ""}, {"yes ", ""}, {"1", ""}}};
    case TextForm::kAddress:
      return {"an IPv4 address",
              {{"127.0.0.1", ""}, {"0.0.0.0", ""}},
              {{"abc", ""}, {"1.2.3", ""}, {"256.1.1.1", ""}, {" 127.0.0.1", ""}, {"::1", ""}}};
    case TextForm::kAlphabet:
      return {"an alphabet of characters, none of them twice",
              {{"abc", ""}},
              {{"", "empty"}, {"aab", "\"a\" twice"}}};
    case TextForm::kUrlList:
      return {"a list of URLs (ldap://host:port) separated by \";\" or \",\"",
              {{"ldap://127.0.0.1:389", ""}, {"LDAP://a;ldap://b:1,file:///x.ldif;", ""}},
              {{"notaurl", "\"notaurl\" is no URL"}, {";", "no URL"}, {"ldap://a;b", "\"b\" is no URL"},
               {"ldap://", "\"ldap://\" is no URL"}, {"ldap://a b", "\"ldap://a b\" is no URL"}}};
    case TextForm::kReportWords:
      return {"a list of the words absolute, relative, unit and all, in any case, separated by blanks or \",\"",
              {{"absolute", ""}, {"Unit relative,ALL", ""}, {" , ", ""}},
              {{"bogus", "\"bogus\" is none of them"}, {"absolute,cpu", "\"cpu\" is none of them"}}};
    case TextForm::kInterfaces:
      return {"a list of this host's interfaces separated by \",\"",
              {{"lo", ""}},
              {{"nosuchif0", "this host has no interface \"nosuchif0\""},
               {"lo,nosuchif0", "this host has no interface \"nosuchif0\""}, {"", "an empty name"},
               {"lo,", "an empty name"}}};
    case TextForm::kTraceSpec:
      return {"a list of PREFIX or PREFIX:HEXLEVEL (1 to 8 hex digits) separated by \",\"",
              {{"ZEB", ""}, {"ZEB.agent:ff,ENV:10,", ""}},
              {{":::zz", "\":::zz\" is none"}, {"ZEB:zz", "\"ZEB:zz\" is none"},
               {"A,:40", "\":40\" is none"}, {"ZEB:123456789", "\"ZEB:123456789\" is none"}}};
    case TextForm::kDirectoryNode:  // asked of the directory by its reader
      return {"a node that the directory names", {{"ANYNODE", ""}}, {}};
    case TextForm::kAnyText:
      break;
  }
  return {};
}

// Each bad value of each setting, set in the environment: the setting's
// reader takes the default (a refused place: the value as it is set, never
// another place), and the programs that read it say it once: the value,
// whether it is no number, beyond the bounds or not of the text's form, the
// bounds with their unit and what -1 stands for, and the default used or
// what happens instead.
TEST(SettingsTable, EveryBadValueOfEverySettingGivesTheDefaultAndOneWarning) {
  TempFolder folder;
  int numbers = 0, texts = 0;
  for (const SettingSpec& setting : kSettings) {
    std::vector<std::pair<std::string, std::string>> bad;  // value, warning
    if (IsNumber(setting)) {
      for (const std::string& text : BadValues(setting)) bad.push_back({text, RefusedSettingWarning(setting, text)});
      numbers += static_cast<int>(bad.size());
    } else {
      const FormCases cases = CasesOf(setting, folder);
      for (const TextCase& c : cases.refused) {
        if (c.value.empty() && (setting.flags & kSettingEmptyIsUnset) != 0) continue;
        bad.push_back({c.value, std::string(setting.name) + "=" + c.value + " is not " + cases.words +
                                    (c.why.empty() ? "" : " (" + c.why + ")") + ": " + setting.refused});
      }
      texts += static_cast<int>(bad.size());
    }
    for (const auto& [text, warning] : bad) {
      SCOPED_TRACE(std::string(setting.name) + "=\"" + text + "\"");
      const SettingValue read = ReadSetting(setting, text.c_str());
      EXPECT_TRUE(read.refused);
      EXPECT_EQ(read.value, setting.fallback);
      EXPECT_EQ(RefusedSettingText(setting, text.c_str()), warning);
      setenv(setting.name, text.c_str(), 1);
      std::vector<std::string> told;
      ForEachRefusedSetting(setting.readers, [&](const SettingSpec& refused, const char* value) {
        told.push_back(RefusedSettingText(refused, value));
      });
      unsetenv(setting.name);
      EXPECT_EQ(told, std::vector<std::string>{warning});
    }
  }
  EXPECT_GT(numbers, 300);
  EXPECT_GT(texts, 30);
}

// Each text setting of a form takes the values of its form, the empty one
// where the table reads it as unset, and an unset one.
TEST(SettingsTable, EveryTextSettingTakesTheValuesOfItsForm) {
  TempFolder folder;
  int forms = 0;
  for (const SettingSpec& setting : kSettings) {
    if (IsNumber(setting) || setting.form == TextForm::kAnyText) continue;
    SCOPED_TRACE(setting.name);
    ++forms;
    EXPECT_NE(*setting.refused, '\0') << "what a refused value gives";
    EXPECT_FALSE(ReadSetting(setting, nullptr).refused);
    std::vector<TextCase> taken = CasesOf(setting, folder).taken;
    if ((setting.flags & kSettingEmptyIsUnset) != 0) taken.push_back({"", ""});
    for (const TextCase& c : taken) EXPECT_FALSE(ReadSetting(setting, c.value.c_str()).refused) << c.value;
  }
  EXPECT_GE(forms, 10);
}

// One idea of an empty value and of a value for every reader: a setting of
// another process's environment is compared by what it gives.
TEST(SettingsTable, ValuesGiveTheSameWhereTheyReadTheSame) {
  const struct {
    const char* name;
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"ZEB_KEYFILEID", "82", "0x52", true},     {"ZEB_KEYFILEID", "82", nullptr, true},
      {"ZEB_KEYFILEID", "0X2c", "44", true},     {"ZEB_KEYFILEID", "83", "0x52", false},
      {"ZEB_KEYFILEID", "abc", nullptr, true},   {"ZEBAPMW", "-1", "2147483647", true},
      {"QNUVO_LOG_PATH", "", nullptr, true},     {"JOL_RUN_DIR", "", nullptr, true},
      {"HXV_ADDRESS", "", nullptr, true},        {"ZEB_KEYFILEPREFIX", "", nullptr, false},
      {"ZEB_KEYFILEPREFIX", "a", "a", true},     {"ZEB_KEYFILEPREFIX", "a", "b", false},
      {"BRUMEL_VESK_HOME", "", nullptr, false},  {"BRUMEL_VESK_HOME", "/h", "/h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + (c.a ? c.a : "unset") + " and " + (c.b ? c.b : "unset"));
    EXPECT_EQ(SameSettingValue(*FindSetting(c.name), c.a, c.b), c.same);
    EXPECT_EQ(SameSettingValue(*FindSetting(c.name), c.b, c.a), c.same);
  }
}

// The home's folders from one reading of BRUMEL_VESK_HOME, its value taken
// unchanged.
TEST(SettingsTable, TheHomeGivesItsFolders) {
  EXPECT_EQ(HomeFolder(nullptr, HomeFolderKind::kBin), ".");
  EXPECT_EQ(HomeFolder(nullptr, HomeFolderKind::kRun), "./mgmt/run");
  EXPECT_EQ(HomeFolder("/opt/vesk/", HomeFolderKind::kBin), "/opt/vesk//mgmt/bin");
  EXPECT_EQ(HomeFolder("rel", HomeFolderKind::kRun), "rel/mgmt/run");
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

// The words of a refused value: a value that is no number is "not a
// number", one beyond the bounds "outside its bounds"; the bounds say their
// unit and what -1 stands for; a text names the form it is not and what a
// refused value gives; a text that its reader checks names the forms that
// it takes.
TEST(SettingsTable, ARefusedValueIsSaidInItsOwnWords) {
  const struct {
    const char* name;
    const char* value;
    const char* said;
  } cases[] = {
      {"ZEBAPACT", "10", "ZEBAPACT=10 is outside its bounds 60 to 3600 s, or -1 for 3600: the default 300 s is used "
                         "instead"},
      {"ZEBAPMW", "30s", "ZEBAPMW=30s is not a number; its bounds are 15 to 2147483647 s, or -1 for 2147483647: the "
                         "default 120 s is used instead"},
      {"ZEBU_LOCK_WAIT", "", "ZEBU_LOCK_WAIT= is not a number; its bounds are 0 to 3600000 ms, or -1 for 3600000: the "
                             "default 10000 ms is used instead"},
      {"ZEBAPHTTPBYTES", "99999999999999999999999", "ZEBAPHTTPBYTES=99999999999999999999999 is outside its bounds "
                                                    "65536 to 17179869184 bytes: the default 16777216 bytes is used "
                                                    "instead"},
      {"ZEB_KEYFILEID", "0x1zz", "ZEB_KEYFILEID=0x1zz is not a number; its bounds are 1 to 255, decimal or 0x hex: "
                                 "the default 82 is used instead"},
      {"JOL_TIME_SCALE", "1e999", "JOL_TIME_SCALE=1e999 is outside its bounds 0.001 to 1000000: the default 1 is "
                                  "used instead"},
      {"ZEBUUSERLOG", "YES", "ZEBUUSERLOG=YES is not yes or no: no is used instead"},
      {"TMPDIR", "", "TMPDIR= is not an existing folder (empty): /tmp is used instead"},
      {"ZEBAPPEERS", "10.0.0.0/33", "ZEBAPPEERS=10.0.0.0/33 is not a list of networks a.b.c.d/n and addresses "
                                    "separated by \",\" or blanks, or \"*\" (any peer): only this host and the "
                                    "directory's machines are taken as peers"},
      {"ZEBU_STOP_KEYFILE", "/dev/null", "ZEBU_STOP_KEYFILE=/dev/null is not a regular file of this user (or none "
                                         "yet) in an existing folder (not a regular file): the program stops"},
      {"ZEB_KEYFILEPREFIX", "", "ZEB_KEYFILEPREFIX= is not a name without \"/\" of 1 to 21 characters (empty): the "
                                "agents and platform_subsystem stop, and an exit library reaches no agent"},
      {"WYDDIR", "notaurl", "WYDDIR=notaurl is not a list of URLs (ldap://host:port) separated by \";\" or \",\" "
                            "(\"notaurl\" is no URL): its items that are no ldap:// URLs are passed over"},
      {"WYT_PROFILE_REPORT_CPU", "bogus", "WYT_PROFILE_REPORT_CPU=bogus is not a list of the words absolute, "
                                          "relative, unit and all, in any case, separated by blanks or \",\" "
                                          "(\"bogus\" is none of them): its other words are passed over"},
      {"NVO_INTERFACES", "nosuchif0", "NVO_INTERFACES=nosuchif0 is not a list of this host's interfaces separated "
                                      "by \",\" (this host has no interface \"nosuchif0\"): only the "
                                      "interfaces of the list that this host has are named"},
      {"FEP_TRACE", ":::zz", "FEP_TRACE=:::zz is not a list of PREFIX or PREFIX:HEXLEVEL (1 to 8 hex digits) "
                             "separated by \",\" (\":::zz\" is none): its other items trace nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusedSettingText(*FindSetting(c.name), c.value), c.said);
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

  // A refused text gives what is used instead, a refused place the value as
  // it is set; an empty text that stands for unset gives the unset value.
  TempFolder folder;
  const std::string missing = folder / "missing";
  setenv("TMPDIR", missing.c_str(), 1);
  setenv("ZEBUUSERLOG", "YES", 1);
  setenv("BRUMEL_VESK_HOME", missing.c_str(), 1);
  setenv("HXV_ADDRESS", "", 1);
  EXPECT_STREQ(SettingText("TMPDIR", "/tmp"), "/tmp");
  EXPECT_STREQ(SettingText("ZEBUUSERLOG", "no"), "no");
  EXPECT_STREQ(SettingText("BRUMEL_VESK_HOME"), missing.c_str());
  EXPECT_TRUE(SettingRefused("BRUMEL_VESK_HOME"));
  EXPECT_STREQ(SettingText("HXV_ADDRESS", "0.0.0.0"), "0.0.0.0");
  EXPECT_FALSE(SettingRefused("HXV_ADDRESS"));
  setenv("TMPDIR", folder.path().c_str(), 1);
  EXPECT_STREQ(SettingText("TMPDIR", "/tmp"), folder.path().c_str());
  for (const char* name : {"TMPDIR", "ZEBUUSERLOG", "BRUMEL_VESK_HOME", "HXV_ADDRESS"}) unsetenv(name);

  // A refused list whose reader takes the items it can is given as it is
  // set.
  const auto kept = [](AnySetting setting) {
    setenv(setting.spec->name, "lo,:::zz", 1);
    EXPECT_TRUE(SettingRefused(setting)) << setting.spec->name;
    EXPECT_STREQ(SettingText(setting), "lo,:::zz") << setting.spec->name;
    unsetenv(setting.spec->name);
  };
  kept("NVO_INTERFACES");
  kept("FEP_TRACE");
  kept("WYDDIR");
  kept("WYT_PROFILE_REPORT_CPU");
}

}  // namespace
