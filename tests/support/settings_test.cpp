// The product settings that the tests clear (product_settings.h): the list
// holds every environment variable that the sources read, and only those
// (a scan of the programs' sources, tests, benchmarks and the test kit
// excepted, and of the scripts); a test process starts without them, and a
// sandbox passes its programs only those it sets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testkit/temp_folder.h"
#include "tests/support/line_process.h"
#include "tests/support/product_settings.h"
#include "tests/support/sandbox.h"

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

// Every match of the first group of pattern in the lines of text that hold
// one of the words (a cheap sieve before the pattern).
void AddMatches(const std::string& text, const std::vector<std::string>& words,
                const std::regex& pattern, std::set<std::string>* names) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (std::none_of(words.begin(), words.end(),
                     [&](const std::string& word) { return line.find(word) != std::string::npos; }))
      continue;
    for (std::sregex_iterator match(line.begin(), line.end(), pattern), end; match != end; ++match)
      names->insert((*match)[1]);
  }
}

// The readers of the environment that take the variable's name from their
// caller, with the argument they pass on: their callers name the variable
// in the forms that the scan knows (a reader whose name ends in getenv,
// GetEnv, Setting or Limit, a table of setting bounds, or one setting's bounds).
const std::set<std::pair<std::string, std::string>> kPassingReaders = {
    {"platform/fep/osv1.h", "const char* name"},
    {"platform/fep/osv1.cpp", "const char* name"},
    {"platform/fep/osv1.cpp", "name"},
    {"platform/jol/agent_processes.cpp", "name"},
    {"platform/jol/jol_settings.cpp", "name"},
    {"platform/hxv/hxv_settings.cpp", "name"},
    {"inflight/inflight_cache.cpp", "name"},
    {"inflight/http_exchange.cpp", "bounds.name"},
    {"agent/global_info.cpp", "s.bounds.name"},
    {"foundation/startup/zeb_agent.cpp", "kRows.name"},
    {"inflight/inflight_xml.cpp", "kInflightRouteSetting.name"},
};

TEST(ProductSettings, TheListHoldsEveryVariableTheSourcesRead) {
  // A call of a reader with the name written out, or a bounds table's entry.
  const std::regex named(
      R"((?:getenv|GetEnv|Setting|Limit)\s*\(\s*\{?\s*"([A-Za-z_][A-Za-z0-9_]*)\")");
  const std::regex bounds(R"(\{\{\s*"([A-Z][A-Z0-9_]*)\")");
  // A setting's bounds of its own: SettingBounds NAME{"VARIABLE", ...}.
  const std::regex ownBounds(R"(SettingBounds\s+\w+\s*\{\s*"([A-Z][A-Z0-9_]*)\")");
  // A call of a reader with a name that its caller gives.
  const std::regex passed(R"((?:getenv|GetEnv)\s*\(\s*([^")\s][^,)]*))");
  // A script's use of a variable of the system's families, or of TMPDIR.
  const std::regex scripted(
      R"(\$\{?((?:ZEB|JOL|QNUVO|BRUMEL|WYD|WYT|HXV|NVO|DIRC|FEP)[A-Z0-9_]*|TMPDIR)\b)");
  std::set<std::string> read;
  int scanned = 0;
  for (const std::string& file : ScannedFiles()) {
    const std::string text = Text(file);
    ++scanned;
    if (file.rfind("scripts/", 0) == 0) {
      AddMatches(text, {"$"}, scripted, &read);
      continue;
    }
    AddMatches(text, {"getenv", "GetEnv", "Setting", "Limit"}, named, &read);
    AddMatches(text, {"{{"}, bounds, &read);
    AddMatches(text, {"SettingBounds"}, ownBounds, &read);
    std::set<std::string> arguments;
    AddMatches(text, {"getenv", "GetEnv"}, passed, &arguments);
    for (const std::string& argument : arguments)
      EXPECT_EQ(kPassingReaders.count({file, argument}), 1u)
          << file << " reads the environment through \"" << argument
          << "\": name the variable in the call, or teach this scan its callers' form";
  }
  EXPECT_GT(scanned, 100) << "the sources were not found under " << SOURCE_DIR;
  for (const std::string& name : read)
    EXPECT_TRUE(IsProductSetting(name)) << name << " is read by the sources and missing from "
                                        << "kProductSettings (tests/support/product_settings.h)";
  for (std::string_view name : kProductSettings)
    EXPECT_EQ(read.count(std::string(name)), 1u) << name << " is read nowhere: take it out of "
                                                 << "kProductSettings";
}

// A test process starts without the product settings of the shell that ran
// it: this program, started again with every one of them set, sees none.
TEST(ProductSettings, ATestProcessStartsWithoutThem) {
  constexpr char kAgain[] = "ZEB_TEST_SETTINGS_SET_IN_THE_SHELL";
  if (getenv(kAgain) != nullptr) {
    for (std::string_view name : kProductSettings) {
      const char* value = getenv(std::string(name).c_str());
      EXPECT_FALSE(value) << name << "=" << value << " reached the test";
    }
    return;
  }
  std::map<std::string, std::string> shell = {{kAgain, "1"},
                                              {"GTEST_OUTPUT", ""},
                                              {"GTEST_TOTAL_SHARDS", ""},
                                              {"GTEST_SHARD_INDEX", ""}};
  for (std::string_view name : kProductSettings) shell[std::string(name)] = "/nonexistent";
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
