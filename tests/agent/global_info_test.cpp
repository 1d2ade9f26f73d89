// The agent's configuration from the environment, and its identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "agent/global_info.h"
#include "foundation/sysv/zeb_anchor.h"
#include "foundation/base/zeb_log.h"
#include "platform/jol/uvo_identity.h"
#include "platform/settings/settings.h"
#include "tests/foundation/test_support.h"
#include "tests/support/refused_setting_text.h"
#include "tests/support/text_search.h"

namespace {

// Checks how GlobalInfo turns environment variables into settings, how a refused value is
// reported, and which identity the framework receives. The configuration tests set a variable,
// call setGlobalVariables on a GlobalInfo, then compare its fields and the lines of a temporary
// log folder. The environment and the verbose flag belong to the whole process, so a test must not
// leave them changed; this list names the variables that ConfigTest clears before and after a
// test.
constexpr const char* kVariables[] = {"ZEB_DEBUG",  "ZEBAPUT",  "ZEBAPMW",    "ZEBAPMAX",
                                      "ZEBAPSUB",   "ZEBAPDQS", "ZEBAPDQMAX", "ZEBAPACT",
                                      "WYDCTIME",   "WYDCSIZE", "WYDPERSIST", "BRUMEL_VESK_HOME"};

class ConfigTest : public ::testing::Test {
 protected:
  // Clears what the shell that started the tests may have exported; otherwise a test that counts
  // on an unset variable would not see the default.
  void SetUp() override {
    zebLogOk();
    for (const char* v : kVariables) unsetenv(v);
  }
  // Some tests leave their variable set, such as ZEBAPUT and BRUMEL_VESK_HOME; clearing here keeps
  // it from later tests in the same process.
  void TearDown() override {
    for (const char* v : kVariables) unsetenv(v);
  }

  // Warnings of refused settings in the framework log, each naming its variable.
  std::vector<std::string> ConfigWarnings() const {
    std::vector<std::string> warnings;
    for (const std::string& line : log.LogLines())
      if (line.find("RetCode(10079)") != std::string::npos) warnings.push_back(line);
    return warnings;
  }

  TempLogFolder log;
};

// One setting, one text for it and the outcome; the member pointer lets a single loop check
// different fields.
struct NumericCase {
  const char* variable;
  const char* value;  // null: unset
  std::atomic<uint32_t> GlobalInfo::*field;
  // In the unit of the field, not of the variable: ZEBAPDQS=5 means 5 KiB, so 5120 is expected.
  uint32_t expected;
  bool warning;
};

constexpr uint32_t kMax = 2147483647;

// Many rows sit on a bound or one step past it: ZEBAPDQS takes 5 to 100, so 4 and 101 fall back to
// 20 KiB, 20480, with a warning. The value -1 selects the upper bound silently, while -2 is
// refused. The text must be a number as a whole, so 30s does not become 30, and the long run of
// nines must be refused rather than wrapped or cut to the bound.
const NumericCase kNumericCases[] = {
    {"ZEBAPDQS", nullptr, &GlobalInfo::dq_size, 20480, false},
    {"ZEBAPDQS", "-1", &GlobalInfo::dq_size, 102400, false},
    {"ZEBAPDQS", "5", &GlobalInfo::dq_size, 5120, false},
    {"ZEBAPDQS", "100", &GlobalInfo::dq_size, 102400, false},
    {"ZEBAPDQS", "4", &GlobalInfo::dq_size, 20480, true},
    {"ZEBAPDQS", "101", &GlobalInfo::dq_size, 20480, true},
    {"ZEBAPDQMAX", nullptr, &GlobalInfo::dq_max, 102400, false},
    {"ZEBAPDQMAX", "-1", &GlobalInfo::dq_max, 65536u * 1024, false},
    {"ZEBAPDQMAX", "4", &GlobalInfo::dq_max, 102400, true},
    {"ZEBAPACT", "-1", &GlobalInfo::checkTime, 3600, false},
    {"ZEBAPACT", "60", &GlobalInfo::checkTime, 60, false},
    {"ZEBAPACT", "59", &GlobalInfo::checkTime, 300, true},
    {"ZEBAPMW", nullptr, &GlobalInfo::max_wait, 120, false},
    {"ZEBAPMW", "15", &GlobalInfo::max_wait, 15, false},
    {"ZEBAPMW", "14", &GlobalInfo::max_wait, 120, true},
    {"ZEBAPMW", "-1", &GlobalInfo::max_wait, kMax, false},
    {"ZEBAPMW", "2147483647", &GlobalInfo::max_wait, kMax, false},
    {"ZEBAPMW", "2147483648", &GlobalInfo::max_wait, 120, true},
    {"ZEBAPMW", "99999999999999999999999", &GlobalInfo::max_wait, 120, true},
    {"ZEBAPMW", "-2", &GlobalInfo::max_wait, 120, true},
    {"ZEBAPMW", "abc", &GlobalInfo::max_wait, 120, true},
    {"ZEBAPMW", "30s", &GlobalInfo::max_wait, 120, true},
    {"ZEBAPDQS", "20kb", &GlobalInfo::dq_size, 20480, true},
    {"ZEBAPMAX", "0", &GlobalInfo::max, 10, true},
    {"ZEBAPMAX", "1", &GlobalInfo::max, 1, false},
    {"ZEBAPSUB", nullptr, &GlobalInfo::apsub, 1, false},
    {"ZEBAPSUB", "0", &GlobalInfo::apsub, 0, false},
    {"ZEBAPSUB", "-1", &GlobalInfo::apsub, kMax, false},
    {"ZEBAPSUB", "abc", &GlobalInfo::apsub, 1, true},
    {"WYDCTIME", "abc", &GlobalInfo::ctime, 300, true},
    {"WYDCTIME", "0", &GlobalInfo::ctime, 0, false},
    {"WYDCTIME", "", &GlobalInfo::ctime, 300, false},
    {"WYDCSIZE", nullptr, &GlobalInfo::csize, 65535, false},
    {"WYDCSIZE", "", &GlobalInfo::csize, 65535, false},
    {"WYDCSIZE", "-5", &GlobalInfo::csize, 65535, true},
    {"WYDCSIZE", "abc", &GlobalInfo::csize, 65535, true},
};

TEST_F(ConfigTest, NumericSettingsAtTheirBounds) {
  for (const NumericCase& c : kNumericCases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value != nullptr ? c.value : "(unset)"));
    // A log of its own for the row, so the count below includes no warning of an earlier row.
    TempLogFolder caseLog;
    if (c.value != nullptr) setenv(c.variable, c.value, 1);
    GlobalInfo info;
    info.setGlobalVariables();
    EXPECT_EQ(info.*c.field, c.expected);
    unsigned warnings = 0;
    for (const std::string& line : caseLog.LogLines()) {
      if (line.find("RetCode(10079)") == std::string::npos) continue;
      ++warnings;
      EXPECT_NE(line.find(std::string("ZEBRC_FAILED_CONFIG ") + c.variable), std::string::npos)
          << line;
    }
    EXPECT_EQ(warnings, c.warning ? 1u : 0u);
    // The checks above are EXPECTs, which do not leave the loop, so a failed row gets here too and
    // the next one starts with the variable unset.
    unsetenv(c.variable);
  }
}

// A refused value is said once in the log: the ZEBRC_FAILED_CONFIG report
// (an error line, as every report is) names the value, whether it is no
// number or beyond the bounds, the bounds with their unit and what -1 stands
// for, and the default used instead.
TEST_F(ConfigTest, ARefusedValueIsToldOnceWithItsBoundsAndTheDefault) {
  const struct {
    const char* variable;
    const char* value;
    const char* warning;
  } cases[] = {
      {"ZEBAPACT", "10",
       "ZEBAPACT=10 is outside its bounds 60 to 3600 s, or -1 for 3600: the default 300 s is used instead"},
      {"ZEBAPDQS", "101",
       "ZEBAPDQS=101 is outside its bounds 5 to 100 KiB, or -1 for 100: the default 20 KiB is used instead"},
      {"ZEBAPMW", "abc",
       "ZEBAPMW=abc is not a number; its bounds are 15 to 2147483647 s, or -1 for 2147483647: the default "
       "120 s is used instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    TempLogFolder caseLog;
    setenv(c.variable, c.value, 1);
    GlobalInfo info;
    info.setGlobalVariables();
    // Unset before the ASSERT below, which would leave the test at once.
    unsetenv(c.variable);
    const std::vector<std::string> lines = caseLog.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string report =
        std::string("ZEBYDERR Reason(0) RetCode(10079) Detail(ZEBRC_FAILED_CONFIG ") + c.warning + ") ";
    // rfind with position 0 can match only at the start, so this is a prefix test; what the line
    // holds after Detail is left open.
    EXPECT_EQ(lines[0].rfind(report, 0), 0u) << lines[0];
  }
}

// Every setting of the agent that is no place, number or text, whichever
// part of it reads the setting, set to a bad value at once: the agent's
// reading of its configuration says each once, in the log (the report) and
// on standard error, with the value, the bounds and the default used.
TEST_F(ConfigTest, EveryRefusedSettingOfTheAgentIsSaidOnceInTheLogAndOnStandardError) {
  // Some of these values are no number, others are plain numbers that must fail on their bounds. A
  // setting missing here gets its default with an x behind it, such as 10x for 10.
  const std::map<std::string, std::string> faults = {
      {"ZEBAPMW", "30s"},       {"ZEBAPDQS", "20kb"},       {"ZEBAPHTTPQUEUE", "10x"},
      {"ZEBAPSUB", "abc"},      {"WYDCTIME", "abc"},        {"WYDCSIZE", "abc"},
      {"ZEBAPMSGEVENTS", "999999999"}, {"ZEBAPMSGBRANCHES", "999999999"}, {"ZEB_KEYFILEID", "0x152"},
      {"HXV_CONNECT_TIMEOUT_MS", "abc"}, {"HXV_REQUEST_TIMEOUT_MS", "9999999"}, {"JOL_TIME_SCALE", "0"},
      {"ZEBDELAY", "5"},
  };
  // Only these two text settings get a bad value; the other text settings stay unset.
  const std::map<std::string, std::string> textFaults = {
      {"HXV_ADDRESS", "1.2.3"}, {"ZEBAPSCRAMBLE", "aab"}};
  // Keyed by the address of the entry in kSettings, so the loop below must take entries by
  // reference: the address of a loop copy would dangle.
  std::map<const SettingSpec*, std::string> bad;
  for (const SettingSpec& setting : kSettings) {
    // readers is a bit mask; a setting that the agent does not read would bring no report and fail
    // the counts below.
    if ((setting.readers & kByZebapipe) == 0) continue;
    if (setting.kind == SettingKind::kText) {
      if (const auto fault = textFaults.find(setting.name); fault != textFaults.end()) bad[&setting] = fault->second;
      continue;
    }
    const auto fault = faults.find(setting.name);
    bad[&setting] = fault != faults.end() ? fault->second : WrittenNumber(setting.fallback) + "x";
  }
  // Guards the loop against skipping: a setting other than text added to or dropped from the
  // agent's share of kSettings, or a text name above that finds no entry, changes the count.
  EXPECT_EQ(bad.size(), 25u);
  // Done in a child, since many of these variables are not in kVariables and would stay set for
  // later tests; what it writes to standard error comes back as the result.
  const std::string errors = RunInChild([&] {
    for (const auto& [setting, value] : bad) setenv(setting->name, value.c_str(), 1);
    GlobalInfo info;
    info.setGlobalVariables();
  });
  std::string text;
  for (const std::string& line : this->log.LogLines()) text += line + "\n";
  for (const auto& [setting, value] : bad) {
    SCOPED_TRACE(setting->name);
    const std::string warning = setting->kind == SettingKind::kText
                                    ? RefusedSettingText(*setting, value.c_str())
                                    : RefusedSettingWarning(*setting, value);
    EXPECT_EQ(CountOf(errors, ": Warning: " + warning + "\n"), 1) << errors;
    EXPECT_EQ(CountOf(text, "Detail(ZEBRC_FAILED_CONFIG " + warning + ") "), 1) << text;
    // Catches a second report in other words, which the full-text count above would miss.
    EXPECT_EQ(CountOf(text, std::string(setting->name) + "="), 1) << text;
  }
}

TEST_F(ConfigTest, DefaultsWithoutAnyVariable) {
  GlobalInfo info;
  info.setGlobalVariables();
  EXPECT_EQ(info.max_wait, 120u);
  EXPECT_EQ(info.max, 10u);
  EXPECT_EQ(info.apsub, 1u);
  EXPECT_EQ(info.dq_size, 20480u);
  EXPECT_EQ(info.checkTime, 300u);
  EXPECT_EQ(info.ctime, 300u);
  EXPECT_EQ(info.csize, 65535u);
  EXPECT_EQ(info.persist, 0);
  EXPECT_STREQ(info.pUnitTest, "N");
  EXPECT_STREQ(info.restartFile, "./zebrst");
  EXPECT_TRUE(ConfigWarnings().empty());
}

TEST_F(ConfigTest, TextAndFlagSettings) {
  struct FlagCase {
    const char* variable;
    const char* value;
    int verbose;
    int persist;
  };
  // The two flags read their text differently: ZEB_DEBUG accepts Yes and Y but not yes, while
  // WYDPERSIST accepts YES and yes but neither y nor a trailing space. Each row checks both flags,
  // so a variable that moved the wrong one would show.
  const FlagCase cases[] = {
      {"ZEB_DEBUG", "Yes", 1, 0},   {"ZEB_DEBUG", "yes", 0, 0},  {"ZEB_DEBUG", "Y", 1, 0},
      {"WYDPERSIST", "YES", 0, 1},  {"WYDPERSIST", "yes", 0, 1}, {"WYDPERSIST", "y", 0, 0},
      {"WYDPERSIST", "yes ", 0, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    setenv(c.variable, c.value, 1);
    GlobalInfo info;
    info.setGlobalVariables();
    // verbose is a global, not a field: the second row expects 0 after the first gave 1, so it
    // must be cleared again on the way, not just set.
    EXPECT_EQ(verbose, c.verbose);
    EXPECT_EQ(info.persist, c.persist);
    unsetenv(c.variable);
  }
  verbose = 0;
}

TEST_F(ConfigTest, FaultInjectionTextMatchesWholeAndWithoutCase) {
  setenv("ZEBAPUT", "DELAY Expand", 1);
  GlobalInfo info;
  info.setGlobalVariables();
  EXPECT_TRUE(info.IsUnitTest("delay expand"));
  // The query must equal the whole value: its first word does not match, and further down a longer
  // value does not match either.
  EXPECT_FALSE(info.IsUnitTest("delay"));
  setenv("ZEBAPUT", "delay expand now", 1);
  info.setGlobalVariables();
  EXPECT_FALSE(info.IsUnitTest("delay expand"));
}

TEST_F(ConfigTest, RestartFileUnderTheHomeFolder) {
  setenv("BRUMEL_VESK_HOME", "/opt/vesk", 1);
  GlobalInfo info;
  info.setGlobalVariables();
  EXPECT_STREQ(info.restartFile, "/opt/vesk/mgmt/bin/zebrst");
}

TEST(IdentityTest, SetInTheFramework) {
  TempLogFolder traceFiles;  // the dynamic trace and snapshot files
  setenv("JOL_HOSTNAME", "node7.example.lan", 1);
  GlobalInfo info;
  info.setupUVO();
  jol::Identity id = jol::CurrentIdentity();
  EXPECT_EQ(id.product, "EB");
  EXPECT_EQ(id.version, "03.01.00");
  EXPECT_EQ(id.currency_major, 2);
  EXPECT_EQ(id.currency_minor, 10);
  EXPECT_EQ(id.affinity, "0000000000000000800000000000000000000000000");
  EXPECT_EQ(id.subsystem_id, "Vesk");
  EXPECT_EQ(id.node_type, "EB");
  // The host name loses its domain and is put in capitals: node7.example.lan gives NODE7.
  EXPECT_EQ(id.hostname, "NODE7");
  ASSERT_NE(info.pSampleList, nullptr);
  EXPECT_STREQ(info.pSampleList->Name(), "GlobalInfo zeb_Sample list");
  ASSERT_NE(info.pSubsystemList, nullptr);
  EXPECT_STREQ(info.pSubsystemList->Name(), "GlobalInfo UvoSubsystemAnchor list");
  ASSERT_NE(info.pRegistration, nullptr);
  EXPECT_STREQ(info.pRegistration->Name(), "Registration");
  unsetenv("JOL_HOSTNAME");
}

TEST(IdentityTest, LongHostNameIsCutTo63Characters) {
  const std::string host(70, 'h');
  setenv("JOL_HOSTNAME", host.c_str(), 1);
  // Room for 63 characters and the closing NUL; the 70 of host must be cut so that the NUL still
  // fits.
  char name[64];
  AgentHostname(name);
  EXPECT_EQ(std::string(name), std::string(63, 'H'));
  unsetenv("JOL_HOSTNAME");
}

}  // namespace
