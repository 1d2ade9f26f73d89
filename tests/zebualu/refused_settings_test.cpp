// zebualu says each of its refused settings once, as message 2043 of its
// report, with the value, why it is refused, the bounds and what it uses
// instead; a refused place ends the run before anything is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/settings/settings.h"
#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

class RefusedSettingsTest : public ZebualuTest {};

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(RefusedSettingsTest, EachRefusedSettingIsSaidOnceAsMessage2043) {
  int said = 0;
  for (const SettingSpec& setting : kSettings)
    if (setting.kind != SettingKind::kText && (setting.readers & kByZebualu) != 0) {
      settings_[setting.name] = "7x";
      ++said;
    }
  EXPECT_GE(said, 5);
  const Result result = Run("");
  EXPECT_EQ(result.err, "");
  for (const SettingSpec& setting : kSettings) {
    if (setting.kind == SettingKind::kText || (setting.readers & kByZebualu) == 0) continue;
    const std::string warning = std::string(setting.name) + "=7x is not a number; its bounds are ";
    EXPECT_EQ(CountOf(result.out, "ZEBU2043 Configuration processing error:  Warning: " + warning), 1)
        << result.out;
    EXPECT_EQ(CountOf(result.out, warning), 1) << result.out;
  }
}

// Each text setting of zebualu set to a value that its form refuses (the
// empty one too, set through env): the run says it once, with the value and
// why, and what it uses instead; a refused home or STOP key file (a device,
// whose key every such user shares, or a link) ends the run before the
// utility joins the toolkit or makes a key file, which another place would
// put where another instance or another home is.
TEST_F(RefusedSettingsTest, EachRefusedTextIsSaidOnceAndARefusedPlaceEndsTheRun) {
  const std::string missing = folder_ / "missing";
  const std::string link = folder_ / "stop_link.sem";
  std::ofstream(folder_ / "stop_file.sem") << "";
  ASSERT_EQ(symlink((folder_ / "stop_file.sem").c_str(), link.c_str()), 0);
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"BRUMEL_VESK_HOME", ""},          {"BRUMEL_VESK_HOME", missing},
      {"WYDDATADIR", ""},                {"WYDDATADIR", missing},
      {"TMPDIR", ""},                    {"TMPDIR", missing},
      {"ZEBUUSERLOG", ""},               {"ZEBUUSERLOG", "YES"},
      {"ZEBU_STOP_KEYFILE", ""},         {"ZEBU_STOP_KEYFILE", missing + "/stop.sem"},
      {"ZEBU_STOP_KEYFILE", "/dev/null"}, {"ZEBU_STOP_KEYFILE", link},
      {"FEP_TRACE", ":::zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const SettingSpec& setting = *FindSetting(c.name);
    Options options;
    options.program = "/usr/bin/env";
    options.args = {std::string(c.name) + "=" + c.value, ZEBUALU_PATH};
    const Result result = Run("", options);
    EXPECT_EQ(result.err, "");
    const std::string warning = RefusedSettingText(setting, c.value.c_str());
    EXPECT_EQ(CountOf(result.out, "ZEBU2043 Configuration processing error:  Warning: " + warning + ".\n"), 1)
        << result.out;
    EXPECT_EQ(CountOf(result.out, std::string(c.name) + "="), 1) << result.out;
    const bool stops = (setting.flags & kSettingRefusalStops) != 0;
    if (stops) {
      EXPECT_EQ(result.exit, 8) << result.out;
    }
    EXPECT_EQ(Contains(result.out, "ZEBU1004 Initialized"), !stops) << result.out;
    EXPECT_EQ(Contains(result.out, "ZEBU1002 Checking input commands"), !stops) << result.out;
  }
  EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a refused place was made";
}

}  // namespace
}  // namespace zebutest
