// What every program and script of the system answers before it does any
// work: --help its usage, --version the version that the agents report, and
// an unknown option named back to the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "zeb_version.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

struct Program {
  const char* name;
  const char* path;
};

constexpr Program kPrograms[] = {
    {"zebapipe", ZEBAPIPE_PATH},
    {"zebadir", ZEBADIR_PATH},
    {"zebualu", ZEBUALU_PATH},
    {"jolctl", JOLCTL_PATH},
    {"platform_process", PLATFORM_PROCESS_PATH},
    {"platform_subsystem", PLATFORM_SUBSYSTEM_PATH},
    {"inline_process", INLINE_PROCESS_PATH},
    {"wydadmin", WYDADMIN_PATH},
};

constexpr const char* kScripts[] = {"run",         "run-zebadir", "run-exchange", "run-audit",
                                    "run-zebualu", "run-procctl", "slapd",        "fuzz",
                                    "test",        "test-races",  "setup"};

// The programs run without an agent, in a folder of their own.
class ProgramsTest : public ::testing::Test {
 protected:
  ProgramsTest() : sandbox_("pg") {
    sandbox_.Set("ZEB_KEYFILEPREFIX", sandbox_.prefix());
    sandbox_.Set("BRUMEL_VESK_HOME", sandbox_.folder() / "home");
    sandbox_.Set("QNUVO_LOG_PATH", sandbox_.folder() / "log");
    sandbox_.WorkIn(sandbox_.folder().path());
  }

  // Runs path with args; its exit value, its output in output.
  int Run(const std::string& path, const std::vector<std::string>& args, std::string* output) {
    pid_t pid = sandbox_.Spawn(path, args, "/dev/null");
    const int exitValue = sandbox_.WaitAtMost(pid, std::chrono::seconds(60));
    *output = exitValue >= 0 ? sandbox_.Output(pid) : "still running after a minute";
    return exitValue;
  }

  Sandbox sandbox_;
};

TEST_F(ProgramsTest, EveryProgramAnswersHelpAndVersion) {
  for (const Program& program : kPrograms) {
    std::string output;
    EXPECT_EQ(Run(program.path, {"--version"}, &output), 0) << program.name;
    EXPECT_EQ(output, std::string(program.name) + " " + ZEB_VERSION + "\n");
    EXPECT_EQ(Run(program.path, {"--help"}, &output), 0) << program.name;
    EXPECT_TRUE(Contains(Lower(output), "usage:")) << program.name << ": " << output;
    EXPECT_TRUE(Contains(output, program.name)) << output;
  }
  EXPECT_TRUE(sandbox_.KeyFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "home"));
}

TEST_F(ProgramsTest, AnUnknownOptionIsNamed) {
  for (const Program& program : kPrograms) {
    const std::string name = program.name;
    if (name == "zebapipe" || name == "zebadir") continue;  // they forward their words
    std::string output;
    EXPECT_NE(Run(program.path, {"--bogus"}, &output), 0) << name;
    EXPECT_TRUE(Contains(output, "--bogus")) << name << ": " << output;
  }
}

// The benchmarks answer --help and --version before they measure anything.
TEST_F(ProgramsTest, EveryBenchmarkAnswersHelpAndVersionWithoutMeasuring) {
#ifndef BENCH_DIR
  GTEST_SKIP() << "the benchmarks are not built (ZEB_BENCH=OFF)";
#else
  std::string names = BENCH_NAMES;
  for (size_t start = 0; start < names.size();) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    start = comma + 1;
    const std::string path = std::string(BENCH_DIR) + "/" + name;
    std::string output;
    EXPECT_EQ(Run(path, {"--version"}, &output), 0) << name << ": " << output;
    EXPECT_EQ(output, name + " " + ZEB_VERSION + "\n");
    for (const char* help : {"-h", "--help"}) {
      EXPECT_EQ(Run(path, {help}, &output), 0) << name << " " << help << ": " << output;
      EXPECT_EQ(output.rfind("usage: " + name + " ", 0), 0u) << output;
    }
  }
#endif
}

// A script's --help and --version start no build: the build folders that
// the settings name stay absent.
TEST_F(ProgramsTest, EveryScriptAnswersHelpAndVersionWithoutWork) {
  const std::string builds = sandbox_.folder() / "builds";
  for (const char* setting : {"ZEB_BUILD_DIR", "ZEB_RUN_BUILD_DIR", "ZEB_FUZZ_BUILD_DIR", "ZEB_TSAN_BUILD_DIR"})
    sandbox_.Set(setting, builds + "/" + setting);
  for (const char* script : kScripts) {
    const std::string path = std::string(SOURCE_DIR) + "/scripts/" + script;
    std::string output;
    EXPECT_EQ(Run("/bin/bash", {path, "--version"}, &output), 0) << script;
    EXPECT_EQ(output, std::string(script) + " " + ZEB_VERSION + "\n");
    for (const char* help : {"-h", "--help"}) {
      EXPECT_EQ(Run("/bin/bash", {path, help}, &output), 0) << script << " " << help;
      EXPECT_EQ(output.rfind(std::string("usage: scripts/") + script, 0), 0u)
          << script << ": " << output;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(builds));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "--help"));
}

// The run scripts refuse an option they do not take, and a wrong count of
// arguments, with their usage and status 2, before any work: no build
// folder is made, none is taken from the option.
TEST_F(ProgramsTest, EveryRunScriptRefusesWhatItDoesNotTakeWithItsUsage) {
  const std::string builds = sandbox_.folder() / "builds";
  sandbox_.Set("ZEB_RUN_BUILD_DIR", builds + "/run");
  const std::string home = sandbox_.folder() / "home";
  struct Case {
    const char* script;
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {"run", {"--bogus"}, "run: unknown option: --bogus"},
      {"run", {"extra"}, "run: too many arguments: extra"},
      {"run-audit", {"--bogus", builds, home}, "run-audit: unknown option: --bogus"},
      {"run-audit", {}, "run-audit: missing arguments"},
      {"run-zebualu", {builds, "-x", home}, "run-zebualu: unknown option: -x"},
      {"run-procctl", {"--bogus"}, "run-procctl: unknown option: --bogus"},
      {"run-exchange", {"--bogus"}, "run-exchange: unknown option: --bogus"},
      {"run-exchange", {builds, home, "more"}, "run-exchange: too many arguments"},
      {"run-zebadir", {"--bogus"}, "run-zebadir: unknown option: --bogus"},
      {"run-zebadir", {builds, "more"}, "run-zebadir: too many arguments"},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(SOURCE_DIR) + "/scripts/" + c.script;
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(Run("/bin/bash", args, &output), 2) << c.script << ": " << output;
    EXPECT_EQ(output.rfind(c.said, 0), 0u) << c.script << ": " << output;
    EXPECT_TRUE(Contains(output, std::string("\nusage: scripts/") + c.script + " "))
        << c.script << ": " << output;
  }
  EXPECT_FALSE(std::filesystem::exists(builds));
  EXPECT_FALSE(std::filesystem::exists(home));
  EXPECT_FALSE(std::filesystem::exists(std::string(SOURCE_DIR) + "/--bogus"));
}

}  // namespace
