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

// Starts the system's programs, benchmarks and scripts as child processes and compares their exit
// value and output with fixed text. Tables drive the tests: a row gives the words of a command
// line, Run in the fixture starts it, waits for it and hands back what it printed. Settings and
// arguments name places below the sandbox folder, set before the runs, and later checks that such
// a place is still absent show that no work was begun. Most checks are EXPECT, so one bad row is
// reported and the loop goes on to the next.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Works on its own copy of the text, so the caller's output stays as printed for the failure
// message. The lambda takes an unsigned char because tolower is undefined for negative values,
// which a plain char above 127 can have.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

// The name is compared with what the program prints about itself, so it has to match that spelling
// exactly; the path is what Run starts.
struct Program {
  const char* name;
  const char* path;
};

// The first two places are fixed: the test of the agent programs takes zebapipe as kPrograms[0]
// and zebadir as kPrograms[1]. Add new programs after them.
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

// Each name is both the file name below scripts/ and the first word of the expected version line.
// The test of refused arguments has its own table, so a new script needs rows there too.
constexpr const char* kScripts[] = {"run",         "run-zebadir", "run-exchange", "run-audit",
                                    "run-zebualu", "run-procctl", "slapd",        "fuzz",
                                    "test",        "test-races",  "setup"};

// The programs run without an agent, in a folder of their own.
class ProgramsTest : public ::testing::Test {
 protected:
  ProgramsTest() : sandbox_("pg") {
    sandbox_.Set("ZEB_KEYFILEPREFIX", sandbox_.prefix());
    // The home folder is only named here, not made. A test can therefore tell from its existence
    // whether a program created it.
    sandbox_.Set("BRUMEL_VESK_HOME", sandbox_.folder() / "home");
    sandbox_.Set("QNUVO_LOG_PATH", sandbox_.folder() / "log");
    sandbox_.WorkIn(sandbox_.folder().path());
  }

  // Runs path with args; its exit value, its output in output.
  int Run(const std::string& path, const std::vector<std::string>& args, std::string* output) {
    pid_t pid = sandbox_.Spawn(path, args, "/dev/null");
    // A negative value stands for a program that did not end within the minute. The output is then
    // replaced by a sentence that matches none of the expected texts, so the caller's comparison
    // fails with a readable reason.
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
    // The whole output is compared, so a further line, even a warning, fails the test. For jolctl
    // it must be "jolctl ", the value of ZEB_VERSION and one line break.
    EXPECT_EQ(output, std::string(program.name) + " " + ZEB_VERSION + "\n");
    EXPECT_EQ(Run(program.path, {"--help"}, &output), 0) << program.name;
    // Lowered first, so that "Usage:" passes as well as "usage:"; the name below is looked for in
    // its exact case.
    EXPECT_TRUE(Contains(Lower(output), "usage:")) << program.name << ": " << output;
    EXPECT_TRUE(Contains(output, program.name)) << output;
  }
  // Checked once after all the runs: none of them may have left key files or made the home folder.
  EXPECT_TRUE(sandbox_.KeyFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "home"));
}

TEST_F(ProgramsTest, AnUnknownOptionIsNamed) {
  for (const Program& program : kPrograms) {
    const std::string name = program.name;
    std::string output;
    // Any value but 0 passes, even the negative one of a program that hung; that case is caught by
    // the next check, as the replacement text does not contain "--bogus".
    EXPECT_NE(Run(program.path, {"--bogus"}, &output), 0) << name;
    EXPECT_TRUE(Contains(output, "--bogus")) << name << ": " << output;
  }
}

// The agent programs refuse an option that neither they nor their commands
// take with their usage, before they look for an agent; a command line that
// begins with an option of the agent's commands is forwarded.
TEST_F(ProgramsTest, AnAgentProgramRefusesAnUnknownOptionWithItsUsage) {
  struct Case {
    Program program;
    std::vector<std::string> args;
    // True expects the complete usage text, false only the start of the message that no agent is
    // running.
    bool refused;
  };
  const Program zebapipe = kPrograms[0], zebadir = kPrograms[1];
  // The same word can be judged differently by each program: -start is forwarded by zebapipe but
  // refused by zebadir. A lone "-" counts as an unknown option, even with a command word after it.
  const Case cases[] = {
      {zebapipe, {"--frobnicate"}, true}, {zebapipe, {"-x"}, true},
      {zebapipe, {"-", "SHUTDOWN"}, true}, {zebapipe, {"-start", "-n", "QUOTES"}, false},
      {zebadir, {"--frobnicate"}, true},  {zebadir, {"-start"}, true},
  };
  // The places of a forwarded command are there.
  std::filesystem::create_directories(sandbox_.folder() / "home");
  std::filesystem::create_directories(sandbox_.folder() / "log");
  for (const Case& c : cases) {
    const std::string name = c.program.name;
    std::string output;
    // Refused and forwarded command lines both end with 1 here, so only the output tells them
    // apart.
    EXPECT_EQ(Run(c.program.path, c.args, &output), 1) << name << " " << c.args[0];
    // The refused word is args[0]. For zebadir with -start the text begins "zebadir: unknown
    // option -start", then "usage: zebadir [fast]" on the next line.
    const std::string usage = name + ": unknown option " + c.args[0] + "\nusage: " + name +
                              " [fast]\n       " + name + " COMMAND...\n       " + name +
                              " -h | --help | --version\n(" + name + " --help tells more)\n";
    // A refusal is compared in full. For the other case rfind(text, 0) can match only at position
    // 0, so the result is 0 if the output starts with the text and npos otherwise; what follows
    // the text is left open.
    if (c.refused)
      EXPECT_EQ(output, usage);
    else
      EXPECT_EQ(output.rfind(name + ": no running agent to take the command", 0), 0u) << output;
  }
  EXPECT_TRUE(sandbox_.KeyFiles().empty());
}

// The benchmarks answer --help and --version before they measure anything.
TEST_F(ProgramsTest, EveryBenchmarkAnswersHelpAndVersionWithoutMeasuring) {
#ifndef BENCH_DIR
  GTEST_SKIP() << "the benchmarks are not built (ZEB_BENCH=OFF)";
#else
  std::string names = BENCH_NAMES;
  // Splits the comma-separated list. For "a,bc" the first comma is at 1, giving "a" and start 2;
  // then no comma is found, the size 4 takes its place, "bc" is cut and start 5 ends the loop. An
  // empty list runs nothing.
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
      // The space after the name keeps a longer name that begins the same way from passing.
      EXPECT_EQ(output.rfind("usage: " + name + " ", 0), 0u) << output;
    }
  }
#endif
}

// A script's --help and --version start no build: the build folders that
// the settings name stay absent.
TEST_F(ProgramsTest, EveryScriptAnswersHelpAndVersionWithoutWork) {
  // Never made by the test. The four settings name folders below it, so a script that made any of
  // them would have to make this one too, and a single check at the end covers them all.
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
  // A script that took its first word for a folder to work in could leave one with this name in
  // the sandbox folder.
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "--help"));
}

// A benchmark refuses a word that it does not take (an unknown option, a
// number out of its bounds or no number, a word too many or missing) with
// the word, its usage and status 2, before it measures anything.
TEST_F(ProgramsTest, EveryBenchmarkRefusesABadWordBeforeItMeasures) {
#ifndef BENCH_DIR
  GTEST_SKIP() << "the benchmarks are not built (ZEB_BENCH=OFF)";
#else
  struct Case {
    const char* benchmark;  // null: every benchmark
    std::vector<std::string> args;
    std::string said;  // after "NAME: "
  };
  // The rows cover both ends of the reading of numbers: 50 is below agentpath's 100, "1x" has a
  // character too many, and "abc" gets the same message as 0 does. "-5" is expected to be answered
  // as a number out of bounds, not as an unknown option, despite its dash.
  const Case cases[] = {
      {nullptr, {"--frobnicate"}, "unknown option: --frobnicate"},
      {"agentpath", {"50"},
       "not a whole number from 100 to 3600000 (milliseconds of load per round): 50"},
      {"agentpath", {"2000", "3", "4"}, "missing arguments: rate"},
      {"auditlog", {"0"}, "not a whole number from 1 to 1048576 (MiB of log): 0"},
      {"auditlog", {"1", "/tmp", "more"}, "too many arguments: more"},
      {"auditplugin", {"abc"},
       "not a whole number from 80 to 100000000 (messages per process): abc"},
      {"dataqueue", {"--paced", "--exit"}, "unknown option: --exit"},
      {"dirload", {"0"}, "not a whole number from 1 to 100000 (rounds): 0"},
      {"dirwait", {"1", "2", "3"}, "too many arguments: 3"},
      {"inflight_receive", {"-5"},
       "not a whole number from 1 to 10000000 (documents per run): -5"},
      {"intake", {"3"}, "not a whole number from 4 to 100000000 (records per round): 3"},
      {"ldifload", {"0"},
       "not a whole number from 1000 to 10000000 (entries of the large file): 0"},
      {"ldifload", {"abc"},
       "not a whole number from 1000 to 10000000 (entries of the large file): abc"},
      {"ldifload", {"--match", "more"}, "too many arguments: more"},
      {"sample", {"1x"}, "not a whole number from 1 to 10000000 (rounds): 1x"},
      {"tablesample", {"10", "0"}, "not a whole number from 1 to 10000000 (rounds): 0"},
      {"uowcommit", {"1", "1", "/tmp", "more"}, "too many arguments: more"},
  };
  // Split before the loop over the cases, because a row without a benchmark is run against every
  // name in the list.
  std::vector<std::string> names;
  const std::string list = BENCH_NAMES;
  for (size_t start = 0; start < list.size();) {
    // npos is the largest size_t, so the smaller of the two is the comma if there is one and the
    // end of the list otherwise.
    const size_t comma = std::min(list.find(',', start), list.size());
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  for (const Case& c : cases) {
    for (const std::string& name : names) {
      // A row runs only if its benchmark is in BENCH_NAMES, so its name must be spelled as it is
      // there.
      if (c.benchmark != nullptr && name != c.benchmark) continue;
      std::string output;
      EXPECT_EQ(Run(std::string(BENCH_DIR) + "/" + name, c.args, &output), 2)
          << name << ": " << output;
      // For sample with "1x" the output must start "sample: not a whole number from 1 to 10000000
      // (rounds): 1x", with "usage: sample " on the next line. The rest of the usage is left open.
      EXPECT_EQ(output.rfind(name + ": " + c.said + "\nusage: " + name + " ", 0), 0u)
          << name << ": " << output;
    }
  }
  EXPECT_TRUE(sandbox_.KeyFiles().empty());
#endif
}

// The scripts refuse an option they do not take, a wrong count of
// arguments and a word that names nothing they know (a command, a build
// folder, a fuzz target), with the word, their usage and status 2, before
// any work: no build folder is made, none is taken from the option.
TEST_F(ProgramsTest, EveryScriptRefusesWhatItDoesNotTakeWithItsUsage) {
  const std::string builds = sandbox_.folder() / "builds";
  sandbox_.Set("ZEB_RUN_BUILD_DIR", builds + "/run");
  sandbox_.Set("ZEB_FUZZ_BUILD_DIR", builds + "/fuzz");
  sandbox_.Set("ZEB_BUILD_DIR", builds + "/test");
  sandbox_.Set("ZEB_TSAN_BUILD_DIR", builds + "/tsan");
  // This folder and the server's are only names to pass as arguments; both must still be absent
  // after the last case.
  const std::string home = sandbox_.folder() / "home";
  const std::string server = sandbox_.folder() / "slapd";
  struct Case {
    const char* script;
    std::vector<std::string> args;
    // The start of the output with the script's name included, unlike the table of the benchmarks,
    // where the name is added in the check.
    std::string said;
  };
  // Some rows depend on what exists. The builds folder is absent, which gives run-audit its "no
  // such folder", while run-zebualu gets the sandbox folder, which exists but holds neither a
  // build nor the programs. Making builds beforehand would change the first answer. An option is
  // named even when it follows a folder, as -x does.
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
      {"run-audit", {builds, home}, "run-audit: no such folder: " + builds},
      {"run-zebualu", {sandbox_.folder().path(), home},
       "run-zebualu: " + sandbox_.folder().path() +
           " is neither a build folder (it has no CMakeCache.txt) nor an install prefix (it lacks "
           "bin/zebualu bin/wydadmin)"},
      {"slapd", {"frobnicate", server}, "slapd: unknown command: frobnicate"},
      {"slapd", {"start", server, "--bogus"}, "slapd: unknown option: --bogus"},
      {"slapd", {"start", server, "--ldif"}, "slapd: --ldif needs a value"},
      {"slapd", {"stop", server, "more"}, "slapd: too many arguments: more"},
      {"slapd", {}, "slapd: missing arguments"},
      {"fuzz", {"5", "nosuchtarget"}, "fuzz: no fuzz target nosuchtarget"},
      {"fuzz", {"abc"}, "fuzz: SECONDS is not a whole number: abc"},
      {"test", {"--bogus"}, "test: unknown option: --bogus"},
      {"test-races", {"extra"}, "test-races: too many arguments: extra"},
      {"setup", {"--bogus"}, "setup: unknown option: --bogus"},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(SOURCE_DIR) + "/scripts/" + c.script;
    // The script's path has to come first: bash reads options that stand before the script as its
    // own and passes on only the words after it.
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(Run("/bin/bash", args, &output), 2) << c.script << ": " << output;
    EXPECT_EQ(output.rfind(c.said, 0), 0u) << c.script << ": " << output;
    // The usage has to begin a line of its own somewhere after the message; it need not follow
    // directly, so a message may go on for longer than the text in the table.
    EXPECT_TRUE(Contains(output, std::string("\nusage: scripts/") + c.script + " "))
        << c.script << ": " << output;
  }
  EXPECT_FALSE(std::filesystem::exists(builds));
  EXPECT_FALSE(std::filesystem::exists(home));
  EXPECT_FALSE(std::filesystem::exists(server));
  // Looks in the source tree, for a script that took the option as a folder relative to it. This
  // place is outside the sandbox, so a leftover from an earlier run would fail the test as well.
  EXPECT_FALSE(std::filesystem::exists(std::string(SOURCE_DIR) + "/--bogus"));
}

// scripts/run checks ZEB_RUN_PREFIX before the run: a missing folder, or
// one without the programs, is refused with what it lacks. A run that
// fails keeps its home folder, and its FAILED line names it beside the
// file to read, which is there (here the prefix's agent ends at once).
TEST_F(ProgramsTest, TheRunChecksItsPrefixAndKeepsTheHomeOfAFailedRun) {
  // The script is run three times while the prefix is filled step by step: absent, then with
  // programs but no libraries, then complete by name. Each step must get further than the one
  // before, so their order matters.
  const std::string run = std::string(SOURCE_DIR) + "/scripts/run";
  const std::string prefix = sandbox_.folder() / "prefix";
  const std::string homes = sandbox_.folder() / "homes";
  std::filesystem::create_directories(homes);
  // Named so that the last checks can show that none of the three runs began a build there.
  sandbox_.Set("ZEB_RUN_BUILD_DIR", sandbox_.folder() / "build");
  sandbox_.Set("TMPDIR", homes);
  sandbox_.Set("ZEB_RUN_PREFIX", prefix);
  std::string output;
  EXPECT_EQ(Run("/bin/bash", {run}, &output), 2) << output;
  EXPECT_EQ(output, "run: ZEB_RUN_PREFIX=" + prefix +
                        ": no such folder; set it to the prefix that cmake --install filled, or "
                        "unset it to build\n");

  // All eight are put in place, so the next refusal must list the three libraries and nothing
  // else.
  const char* const programs[] = {"zebapipe", "jolctl", "platform_process",
                                  "platform_subsystem", "inline_process", "wydadmin",
                                  "zebualu", "zebadir"};
  std::filesystem::create_directories(prefix + "/bin");
  std::filesystem::create_directories(prefix + "/lib");
  for (const char* program : programs) {
    const std::string path = prefix + "/bin/" + program;
    WriteFile(path, std::string("#!/bin/sh\necho \"") + program + " of the prefix\" >&2\nexit 1\n");
    // The files are started as programs, which needs the execute permission.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(Run("/bin/bash", {run}, &output), 2) << output;
  EXPECT_EQ(output, "run: ZEB_RUN_PREFIX=" + prefix +
                        " is not an install prefix of the system: it lacks lib/libzebspipe.so "
                        "lib/libzebuilsf.so lib/libzebuilsr.so; run cmake --install BUILD "
                        "--prefix " + prefix + ", or unset ZEB_RUN_PREFIX to build\n");

  // Empty files are enough to get past the check of the prefix; the status then changes from 2, a
  // refusal, to 1, a run that failed.
  for (const char* library : {"libzebspipe.so", "libzebuilsf.so", "libzebuilsr.so"})
    WriteFile(prefix + "/lib/" + library, "");
  EXPECT_EQ(Run("/bin/bash", {run}, &output), 1) << output;
  const std::string failed = "run: FAILED: the agent did not complete its initialisation (see ";
  const size_t at = output.find(failed);
  // ASSERT ends the test here, because the positions are used for cutting below, and substr throws
  // if it is given a start beyond the end of the text.
  ASSERT_NE(at, std::string::npos) << output;
  const size_t fileEnd = output.find(')', at);
  ASSERT_NE(fileEnd, std::string::npos) << output;
  // The file name lies between "(see " and the next closing bracket, so the path itself must not
  // contain one. Its parent folder is taken as the run's home.
  const std::string file = output.substr(at + failed.size(), fileEnd - at - failed.size());
  const std::string home = std::filesystem::path(file).parent_path();
  // Compares from the closing bracket to the end of that line, so nothing may follow "is kept". If
  // the line has no break, the count becomes huge and substr takes all that is left.
  EXPECT_EQ(output.substr(fileEnd, output.find('\n', at) - fileEnd),
            "); the run's home folder " + home + " is kept")
      << output;
  // TMPDIR was set to homes, so the kept folder has to lie there, with a name that starts with
  // "zebrun.".
  EXPECT_EQ(home.rfind(homes + "/zebrun.", 0), 0u) << home;
  // Shows that the named file outlived the run and holds what the failed program said.
  EXPECT_TRUE(Contains(ReadFile(file), "zebapipe of the prefix")) << file;
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "build"));
  EXPECT_TRUE(sandbox_.KeyFiles().empty());
}

}  // namespace
