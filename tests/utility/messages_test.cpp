// The utility's numbered messages: the catalogue, argument substitution,
// blank lines, banners, the line limit, the copy to the user log when
// ZEBUUSERLOG is exactly "yes", and the text of a toolkit error.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <regex>
#include <set>

#include "auditlog/zebu_messages.h"
#include "platform/wyd/wyd_toolkit.h"
#include "tests/support/line_process.h"
#include "testkit/temp_folder.h"

namespace {

// Captures what displayMsg prints in this process and compares it to the exact text, for the
// catalogue, the line forms, the line limit and the banners. The copy to the user log depends on
// the environment, so that part runs in a child: RunTool spawns the message tool with its own
// settings and hands back its standard output, and the test then reads userlog.log from the same
// folder. The toolkit error text is checked directly, in a caller's buffer.
std::string Shown(int id, const char* a1 = nullptr, const char* a2 = nullptr) {
  testing::internal::CaptureStdout();
  displayMsg(id, a1, a2);
  return testing::internal::GetCapturedStdout();
}

TEST(Messages, CatalogueHasUniqueNumbersAndEndsWithTheFallback) {
  std::set<uint32_t> ids;
  for (const MsgEntry& entry : MsgTable) {
    EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
    EXPECT_LE(strlen(entry.text), 255u) << entry.id;
  }
  // The index is fixed, so an entry put in or taken out before the fallback has to move the 79 as
  // well. Since the fallback holds number 0, the uniqueness check above also keeps 0 from any
  // other message.
  EXPECT_EQ(MsgTable[79].id, 0u);
  EXPECT_FALSE(bUserLog);  // the suite runs without ZEBUUSERLOG
}

TEST(Messages, ShowsBlankLinesPrefixAndArguments) {
  // Leading newlines belong to the message: 1021 has none, 2014 one and 1003 two. The argument "%1
  // %2" comes out as it went in, so substituted text is not searched for markers again. The null
  // second argument of 2004 leaves an empty pair of quotes, and the unknown 4242 is shown under
  // its own number.
  struct Case {
    int id;
    const char* a1;
    const char* a2;
    std::string shown;
  } cases[] = {
      {2014, "setEvent:semop", "Invalid argument",
       "\nZEBU2014 System error: (module setEvent:semop) (Invalid argument).\n"},
      {1003, nullptr, nullptr, "\n\nZEBU1003 *** Received STOP ***\n"},
      {1021, "4096", nullptr, "ZEBU1021 The maximum size of a log unit is 4096 bytes.\n"},
      {2014, "%1 %2", "b", "\nZEBU2014 System error: (module %1 %2) (b).\n"},
      {2004, "7", nullptr, "\nZEBU2004 Line 7. The FILE parameter '' is not valid.\n"},
      {4242, nullptr, nullptr, "\nZEBU4242 *** Internal Error. Message not found. ***\n"},
      {2048, "LOG1", "9", "\nZEBU2048 Linear log (LOG1) at capacity (9 units)\n"},
      {2051, "C1", "C2",
       "\nZEBU2051 Client C1 has logging set. Either disable logging\n for C2 before using, or use another, "
       "non-logging client.\n"},
      {1013, "only for the user log", nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.id, c.a1, c.a2), c.shown) << c.id;
}

TEST(Messages, CutsALineAt511Characters) {
  std::string longText(600, 'x');
  std::string shown = Shown(2014, longText.c_str(), "tail");
  // The blank line's newline and the closing one lie outside the limit, so 1 + 511 + 1 makes 513
  // characters. The 600 x's alone pass the limit, and "tail" is lost.
  ASSERT_EQ(shown.size(), 1 + 511 + 1u);
  EXPECT_EQ(shown.substr(1, 24), "ZEBU2014 System error: (");
  EXPECT_EQ(shown.back(), '\n');
}

TEST(Messages, StartAndShutDownBanners) {
  std::string start = Shown(1000);
  std::string end = Shown(1012);
  // The widths add up to 79 on each line: 9 + 70 for the first, 4 + 5 + 60 + 6 + 4 for the second,
  // and 4 + 18 + 12 + 24 + 17 + 4 for the third, where 24 is the date. A dot does not match a
  // newline, so no field can run into the next line.
  std::regex startForm(
      "ZEBU1000 \\*{70}\n\\*{4} {5}.{60} {6}\\*{4}\n"
      "\\*{4} {18}Invoked on: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} {17}\\*{4}\n\\*{79}\n");
  EXPECT_TRUE(std::regex_match(start, startForm)) << start;
  std::regex endForm(
      "\nZEBU1012 \\*{70}\n"
      "\\*{8} {11}QIM shut down on: .{24} {10}\\*{8}\n"
      "\\*{8} {3}Elapsed time: days\\(000\\) hours\\(00\\) minutes\\(00\\) seconds\\(0[01]\\) {3}\\*{8}\n"
      "\\*{79}\n\n");
  EXPECT_TRUE(std::regex_match(end, endForm)) << end;
  for (const std::string& text : {start, end}) {
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // The shutdown banner opens and closes with a blank line; these are let through without a
      // width.
      if (!line.empty()) {
        EXPECT_EQ(line.size(), 79u) << line;
      }
    }
  }
}

TEST(Messages, FormatsToolkitErrors) {
  // Bit 1 of the flags shows the return code and bit 2 the reason. The colon goes with the reason,
  // so flags 2 give ":5" and flags 1 give a bare "2".
  struct Case {
    uint32_t flags;
    const char* text;
  } cases[] = {{3, "2:5"}, {2, ":5"}, {1, "2"}, {0, ""}};
  for (const Case& c : cases) {
    WYDERROR error{};
    error.flags = c.flags;
    error.returnCode = 2;
    error.reason = 5;
    char buffer[ZEBU_ERROR_TEXT_SIZE];
    EXPECT_STREQ(zebuFormatError(buffer, &error), c.text);
  }
  // The refused write comes first because the null error below takes its text from the toolkit's
  // last error; another toolkit call in between could change it.
  EXPECT_EQ(wydWriteLog(nullptr), 0);
  char buffer[ZEBU_ERROR_TEXT_SIZE];
  EXPECT_STREQ(zebuFormatError(buffer, nullptr), "2:5");
}

// Runs the message tool with settings over the test's environment; its
// standard output goes to the returned text.
std::string RunTool(const TempFolder& folder, const std::map<std::string, std::string>& settings,
                    const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {ZEBU_MESSAGE_TOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = ChildEnvironment(settings);
  // These arrays point into the strings of argv and environment, so neither vector may grow or
  // change once the pointers are taken.
  std::vector<char*> args, envp;
  for (std::string& arg : argv) args.push_back(arg.data());
  for (std::string& item : environment) envp.push_back(item.data());
  // posix_spawn finds the end of both arrays by a null pointer.
  args.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string output = folder / "stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file is opened in the child, so the test's own output is left alone. Truncation lets two
  // runs share a folder, as the last ones here do.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The start value -1 makes the check fail if waitpid stores nothing.
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  return ReadFile(output);
}

TEST(Messages, CopiesToTheUserLogOnlyWhenAskedExactly) {
  const std::vector<std::string> messages = {"1000", "--", "2014", "mod", "err", "--", "1001", "--",
                                             "1013", "LOG LINE", "--", "1012"};
  struct Case {
    const char* setting;
    bool copied;
  } cases[] = {{"yes", true}, {"", false}, {"YES", false}, {"yes ", false}, {"no", false}};
  std::string plainOutput;
  for (const Case& c : cases) {
    TempFolder folder;
    std::string output = RunTool(folder, {{"ZEBUUSERLOG", c.setting}, {"WYDDATADIR", folder.path()},
                                          {"WYDNODENAME", "NODE1"}}, messages);
    EXPECT_NE(output.find("ZEBU2014 System error: (module mod) (err).\n"), std::string::npos);
    EXPECT_EQ(output.find("LOG LINE"), std::string::npos);
    std::string log = ReadFile(folder / "userlog.log");
    if (!c.copied) {
      EXPECT_EQ(log, "") << c.setting;
      continue;
    }
    // Entries begin with a newline instead of ending with one, and only the shutdown line closes
    // with its own. The banners shrink to one line each, 1001 leaves nothing, and 1013 appears
    // here though standard output lacks it.
    std::regex form(
        "\n\\[QIM\\] Invoked on: .{24} from Node\\(NODE1\\)\n"
        "\n\\[QIM\\] ZEBU2014 System error: \\(module mod\\) \\(err\\)\\."
        "\n\\[QIM\\] ZEBU1013 LOG LINE"
        "\n\\[QIM\\] Shut down on: .{24}\n");
    EXPECT_TRUE(std::regex_match(log, form)) << log;
  }

  // A user log that cannot be written changes nothing on standard output.
  TempFolder folder;
  std::string withLog = RunTool(folder, {{"ZEBUUSERLOG", "yes"}, {"WYDDATADIR", folder.path()}}, {"2014", "a", "b"});
  std::string without = RunTool(folder, {{"ZEBUUSERLOG", "yes"}, {"WYDDATADIR", ""}}, {"2014", "a", "b"});
  EXPECT_EQ(withLog, without);
  // Still one message: the second run added nothing to the first run's log.
  EXPECT_EQ(ReadFile(folder / "userlog.log"), "\n[QIM] ZEBU2014 System error: (module a) (b).");
}

}  // namespace
