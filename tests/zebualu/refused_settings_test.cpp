// zebualu says each of its refused settings once, as message 2043 of its
// report, with the value, the bounds and the default that it uses.
#include <gtest/gtest.h>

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
    const std::string warning = std::string(setting.name) + "=7x is outside its bounds ";
    EXPECT_EQ(CountOf(result.out, "ZEBU2043 Configuration processing error:  Warning: " + warning), 1)
        << result.out;
    EXPECT_EQ(CountOf(result.out, warning), 1) << result.out;
  }
}

}  // namespace
}  // namespace zebutest
