// The product settings that the tests clear (product_settings.h), the
// settings table's: the table holds every environment variable that the
// sources read, and only those (a scan of the programs' sources, tests,
// benchmarks and the test kit excepted, and of the scripts); a test process
// starts without them, and a sandbox passes its programs only those it sets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testkit/temp_folder.h"
#include "tests/support/line_process.h"
#include "tests/support/product_settings.h"
#include "tests/support/sandbox.h"
#include "tests/support/settings_scan.h"

namespace {

namespace fs = std::filesystem;

// The C and C++ sources of the programs and the scripts, relative to the
// source folder.
std::set<std::string> ScannedFiles() {
  std::set<std::string> files;
  const fs::path top = SOURCE_DIR;
  const std::set<std::string> skipped = {"tests", "bench", "testkit"};
  for (auto entry = fs::recursive_directory_iterator(top);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string relative = fs::relative(entry->path(), top).string();
    if (entry->is_directory()) {
      if (entry.depth() == 0 && (relative.rfind("build", 0) == 0 || relative[0] == '.' ||
                                 skipped.count(relative) != 0))
        entry.disable_recursion_pending();
      continue;
    }
    const std::string extension = entry->path().extension().string();
    const bool code = extension == ".cpp" || extension == ".h" || extension == ".c";
    if (entry->is_regular_file() && (code || relative.rfind("scripts/", 0) == 0))
      files.insert(relative);
  }
  return files;
}

std::string Text(const std::string& relative) {
  std::ifstream in(fs::path(SOURCE_DIR) / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The readers of the environment that take the variable's name from their
// caller, with the argument they pass on: the settings table's reader and
// the framework's environment service. Their callers name the variable in
// the forms that the scan knows. Nothing else walks the environment.
const std::set<std::pair<std::string, std::string>> kPassingReaders = {
    {"platform/settings/settings.cpp", "setting.spec->name"},
    {"platform/settings/settings.cpp", "setting.name"},
    {"platform/fep/osv1.h", "const char* name"},
    {"platform/fep/osv1.cpp", "const char* name"},
    {"platform/fep/osv1.cpp", "name"},
};

// What the scan finds in pieces of code and of scripts: a call spread over
// lines, and each way a script reads a variable.
TEST(ProductSettings, TheScanFindsEveryFormOfARead) {
  const struct {
    const char* code;
    std::set<std::string> names;
    std::set<std::string> direct;
    std::set<std::string> passed;
  } codeCases[] = {
      {"const char* text = getenv(\"ONE_LINE\");", {"ONE_LINE"}, {"ONE_LINE"}, {}},
      {"const char* text = std::getenv(\n    \"SPLIT_OVER_TWO\");", {"SPLIT_OVER_TWO"}, {"SPLIT_OVER_TWO"}, {}},
      {"OSV1_GetEnv (\"SERVICE\", nullptr)", {"SERVICE"}, {"SERVICE"}, {}},
      {"SettingNumber(\n\"TABLE_READ\")", {"TABLE_READ"}, {}, {}},
      {"{NumberSetting(\"IN_A_TABLE\"), &Info::field}", {"IN_A_TABLE"}, {}, {}},
      {"process.Setting(\"OF_ANOTHER\")", {"OF_ANOTHER"}, {}, {}},
      {"return getenv(name);", {}, {}, {"name"}},
      {"getenvironment(\"NOT_A_READ\"); mygetenvx(\"NOR_THIS\")", {}, {}, {}},
      {"for (char** item = environ; *item; ++item)", {}, {}, {"environ"}},
      {"extern char **environ;\nexecve(path, argv, environ)", {}, {}, {"environ"}},
      {"ReadWhole(process + \"/environ\"); // its environ as it started", {}, {}, {}},
  };
  for (const auto& c : codeCases) {
    SCOPED_TRACE(c.code);
    const CodeReads reads = ScanCode(c.code);
    EXPECT_EQ(reads.names, c.names);
    EXPECT_EQ(reads.direct, c.direct);
    EXPECT_EQ(reads.passed, c.passed);
  }
  const struct {
    const char* script;
    std::set<std::string> names;
  } scriptCases[] = {
      {"jobs=${ZEB_RUN_JOBS:-$(nproc)}", {"ZEB_RUN_JOBS"}},
      {"echo \"$WYDDIRURL and ${TMPDIR}\"", {"WYDDIRURL", "TMPDIR"}},
      {"value=$(printenv SOME_SETTING)\nprintenv\tOTHER_ONE >/dev/null", {"SOME_SETTING", "OTHER_ONE"}},
      {"cd \"$HOME\"; export ZEB_SET_NOT_READ=1", {}},
  };
  for (const auto& c : scriptCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(ScanScript(c.script), c.names);
  }
}

TEST(ProductSettings, TheTableHoldsEveryVariableTheSourcesRead) {
  std::set<std::string> read;
  int scanned = 0;
  for (const std::string& file : ScannedFiles()) {
    const std::string text = Text(file);
    ++scanned;
    if (file.rfind("scripts/", 0) == 0) {
      const std::set<std::string> names = ScanScript(text);
      read.insert(names.begin(), names.end());
      continue;
    }
    const CodeReads reads = ScanCode(text);
    read.insert(reads.names.begin(), reads.names.end());
    for (const std::string& argument : reads.passed)
      EXPECT_EQ(kPassingReaders.count({file, argument}), 1u)
          << file << " reads the environment through \"" << argument
          << "\": name the variable in the call, or teach this scan its callers' form";
    for (const std::string& name : reads.direct)
      EXPECT_FALSE(IsProductSetting(name))
          << file << " reads " << name << " with getenv: read it through the settings table "
          << "(platform/settings/settings.h), which checks it and says a refused value";
  }
  EXPECT_GT(scanned, 100) << "the sources were not found under " << SOURCE_DIR;
  for (const std::string& name : read)
    EXPECT_TRUE(IsProductSetting(name)) << name << " is read by the sources and missing from the settings "
                                        << "table (platform/settings/settings_table.h)";
  for (const SettingSpec& setting : kSettings)
    EXPECT_EQ(read.count(setting.name), 1u) << setting.name << " is read nowhere: take it out of the "
                                            << "settings table";
}

// A test process starts without the product settings of the shell that ran
// it: this program, started again with every one of them set, sees none.
TEST(ProductSettings, ATestProcessStartsWithoutThem) {
  constexpr char kAgain[] = "ZEB_TEST_SETTINGS_SET_IN_THE_SHELL";
  if (getenv(kAgain) != nullptr) {
    for (const SettingSpec& setting : kSettings) {
      const char* value = getenv(setting.name);
      EXPECT_FALSE(value) << setting.name << "=" << value << " reached the test";
    }
    return;
  }
  std::map<std::string, std::string> shell = {{kAgain, "1"},
                                              {"GTEST_OUTPUT", ""},
                                              {"GTEST_TOTAL_SHARDS", ""},
                                              {"GTEST_SHARD_INDEX", ""}};
  for (const SettingSpec& setting : kSettings) shell[setting.name] = "/nonexistent";
  TempFolder folder;
  std::string output;
  const int status =
      RunProgram({"/proc/self/exe", "--gtest_filter=ProductSettings.ATestProcessStartsWithoutThem"},
                 ChildEnvironment(shell), folder / "errors", &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// A sandbox gives its programs the product settings that it sets, and none
// that the test process has.
TEST(ProductSettings, ASandboxPassesOnlyItsOwn) {
  setenv("JOL_RUN_DIR", "/nonexistent", 1);
  setenv("FEP_TRACE", "ZEB", 1);
  Sandbox sandbox("zq");
  sandbox.Set("FEP_TRACE", "ZEB.key");
  const std::vector<std::string> environment = sandbox.Environment();
  unsetenv("JOL_RUN_DIR");
  unsetenv("FEP_TRACE");
  std::vector<std::string> settings;
  for (const std::string& item : environment)
    if (IsProductSetting(item.substr(0, item.find('=')))) settings.push_back(item);
  EXPECT_EQ(settings, std::vector<std::string>{"FEP_TRACE=ZEB.key"});
}

}  // namespace
