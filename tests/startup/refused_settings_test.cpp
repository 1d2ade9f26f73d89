// The stand-in programs, which have no log, say each of their refused
// settings once on standard error, numbers and texts, with the value, why it
// is refused, the bounds and what they use instead, before they do their
// work.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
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

// A value of the form of the text setting that the table refuses, made
// under folder where it names a place; "" for a text that its reader
// checks.
std::string RefusedText(const SettingSpec& setting, const std::string& folder) {
  switch (setting.form) {
    case TextForm::kFolder:
      return folder + "/missing";
    case TextForm::kFile:
      return folder + "/missing/file";
    case TextForm::kName:
      return "a/b";
    case TextForm::kYesOrNo:
      return "YES";
    case TextForm::kAddress:
      return "1.2.3";
    case TextForm::kAlphabet:
      return "aab";
    case TextForm::kKeyFile:
      return "/dev/null";
    case TextForm::kUrlList:
      return "notaurl";
    case TextForm::kReportWords:
      return "bogus";
    case TextForm::kInterfaces:
      return "nosuchif0";
    case TextForm::kTraceSpec:
      return ":::zz";
    case TextForm::kAnyText:
    case TextForm::kDirectoryNode:
      break;
  }
  return "";
}

TEST(RefusedSettings, EachStandInSaysEachOnceOnStandardError) {
  const StandIn standIns[] = {
      {"platform_process", PLATFORM_PROCESS_PATH, kByPlatformProcess, {"/nonexistent/exit.so"}},
      {"inline_process", INLINE_PROCESS_PATH, kByInlineProcess, {"/nonexistent/plugin.so"}},
      {"platform_subsystem", PLATFORM_SUBSYSTEM_PATH, kByPlatformSubsystem, {}},
      {"wydadmin", WYDADMIN_PATH, kByWydadmin, {"nosuchcommand"}},
  };
  int texts = 0;
  for (const StandIn& standIn : standIns) {
    SCOPED_TRACE(standIn.name);
    Sandbox sandbox("rs");
    sandbox.Set("ZEB_KEYFILEPREFIX", sandbox.prefix());
    sandbox.Set("BRUMEL_VESK_HOME", sandbox.folder() / "home");
    sandbox.Set("WYDDATADIR", sandbox.folder().path());
    sandbox.WorkIn(sandbox.folder().path());
    std::map<const SettingSpec*, std::string> refused;
    for (const SettingSpec& setting : kSettings) {
      if ((setting.readers & standIn.reader) == 0) continue;
      const std::string value =
          setting.kind == SettingKind::kText ? RefusedText(setting, sandbox.folder().path()) : "7x";
      if (value.empty()) continue;
      sandbox.Set(setting.name, value);
      refused[&setting] = value;
      texts += setting.kind == SettingKind::kText;
    }
    ASSERT_FALSE(refused.empty());
    const pid_t pid = sandbox.Spawn(standIn.path, standIn.args, "/dev/null");
    sandbox.Wait(pid);
    const std::string output = sandbox.Output(pid);
    for (const auto& [setting, value] : refused)
      EXPECT_EQ(CountOf(output, std::string(standIn.name) + ": Warning: " +
                                    RefusedSettingText(*setting, value.c_str()) + "\n"),
                1)
          << output;
    EXPECT_EQ(CountOf(output, "Warning: "), static_cast<int>(refused.size())) << output;
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
  // ZEB_KEYFILEPREFIX of platform_process and platform_subsystem, WYDDATADIR
  // of inline_process and wydadmin, FEP_TRACE of all four.
  EXPECT_EQ(texts, 8);
}

// A key-file prefix that the table refuses (no name, or empty) never falls
// back to the default prefix, whose agent is another's: platform_subsystem
// says it once, with the value, and ends before it makes or reaches
// anything; so does the exit's process before it loads the exit, which
// then reaches no agent.
TEST(RefusedSettings, ARefusedKeyFilePrefixReachesNoAgent) {
  for (const char* value : {"a/b", ""}) {
    for (const auto& [name, path, library] :
         {std::tuple<std::string, std::string, std::string>{"platform_subsystem", PLATFORM_SUBSYSTEM_PATH, ""},
          {"platform_process", PLATFORM_PROCESS_PATH, "/nonexistent/exit.so"}}) {
      SCOPED_TRACE(name + " with ZEB_KEYFILEPREFIX=" + value);
      Sandbox sandbox("rp");
      sandbox.WorkIn(sandbox.folder().path());
      // Through env, which sets an empty value too.
      std::vector<std::string> args = {std::string("ZEB_KEYFILEPREFIX=") + value, path};
      if (!library.empty()) args.push_back(library);
      const pid_t pid = sandbox.Spawn("/usr/bin/env", args, "/dev/null");
      EXPECT_NE(sandbox.Wait(pid), 0);
      const std::string output = sandbox.Output(pid);
      const std::string said =
          name + ": Warning: " + RefusedSettingText(*FindSetting("ZEB_KEYFILEPREFIX"), value) + "\n";
      EXPECT_EQ(output.rfind(said, 0), 0u) << output;
      EXPECT_EQ(CountOf(output, "ZEB_KEYFILEPREFIX"), 1) << output;
      EXPECT_EQ(sandbox.Leftovers(), "");
    }
  }
}

// A text that its program cannot use is said once, with the value, why and
// what happens instead, and nothing else says it again: jolctl's trace
// units, wydadmin's store, which it then does not open (without "is not
// set").
TEST(RefusedSettings, ARefusedTextIsSaidOnceByItsProgram) {
  const struct {
    const char* program;
    const char* path;
    std::vector<std::string> args;
    const char* name;
    std::string value;
  } cases[] = {
      {"jolctl", JOLCTL_PATH, {"-S", "/nonexistent/agent.sock", "identity"}, "FEP_TRACE", ":::zz"},
      {"wydadmin", WYDADMIN_PATH, {"queue", "create", "Q"}, "WYDDATADIR", "/nonexistent/store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + c.name + "=" + c.value);
    Sandbox sandbox("rt");
    sandbox.WorkIn(sandbox.folder().path());
    sandbox.Set(c.name, c.value);
    const pid_t pid = sandbox.Spawn(c.path, c.args, "/dev/null");
    EXPECT_NE(sandbox.Wait(pid), 0);
    const std::string output = sandbox.Output(pid);
    EXPECT_EQ(output.rfind(std::string(c.program) + ": Warning: " +
                               RefusedSettingText(*FindSetting(c.name), c.value.c_str()) + "\n",
                           0),
              0u)
        << output;
    EXPECT_EQ(CountOf(output, c.name), 1) << output;
  }
}

}  // namespace
