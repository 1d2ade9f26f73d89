// The stand-in programs, which have no log, say each of their refused
// settings once on standard error, with the value, the bounds and the
// default that they use, before they do their work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "tests/support/sandbox.h"
#include "tests/support/text_search.h"

namespace {

struct StandIn {
  const char* name;
  const char* path;
  unsigned reader;
  std::vector<std::string> args;  // a run that ends at once
};

TEST(RefusedSettings, EachStandInSaysEachOnceOnStandardError) {
  const StandIn standIns[] = {
      {"platform_process", PLATFORM_PROCESS_PATH, kByPlatformProcess, {"/nonexistent/exit.so"}},
      {"inline_process", INLINE_PROCESS_PATH, kByInlineProcess, {"/nonexistent/plugin.so"}},
      {"platform_subsystem", PLATFORM_SUBSYSTEM_PATH, kByPlatformSubsystem, {}},
      {"wydadmin", WYDADMIN_PATH, kByWydadmin, {"nosuchcommand"}},
  };
  for (const StandIn& standIn : standIns) {
    SCOPED_TRACE(standIn.name);
    Sandbox sandbox("rs");
    sandbox.Set("ZEB_KEYFILEPREFIX", sandbox.prefix());
    sandbox.Set("BRUMEL_VESK_HOME", sandbox.folder() / "home");
    sandbox.Set("WYDDATADIR", sandbox.folder().path());
    sandbox.WorkIn(sandbox.folder().path());
    std::vector<const SettingSpec*> refused;
    for (const SettingSpec& setting : kSettings)
      if (setting.kind != SettingKind::kText && (setting.readers & standIn.reader) != 0) {
        sandbox.Set(setting.name, "7x");
        refused.push_back(&setting);
      }
    ASSERT_FALSE(refused.empty());
    const pid_t pid = sandbox.Spawn(standIn.path, standIn.args, "/dev/null");
    sandbox.Wait(pid);
    const std::string output = sandbox.Output(pid);
    for (const SettingSpec* setting : refused)
      EXPECT_EQ(CountOf(output, std::string(standIn.name) + ": Warning: " + setting->name +
                                    "=7x is outside its bounds "),
                1)
          << output;
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

}  // namespace
