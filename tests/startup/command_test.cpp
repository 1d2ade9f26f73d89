// The dispatch of forwarded command lines, the program-name test and the
// period of the repeated shutdown request (ZEBDELAY). The hooks are this test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/startup/zeb_agent.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/startup/zeb_startup.h"
#include "platform/settings/settings.h"

namespace {

// One entry for each call of AgentCommandHandler, holding its whole argument list. It outlives a
// single test, so a test that checks it clears it first.
std::vector<std::vector<std::string>> handled;
int handlerResult = 0;

// Asks without blocking. The tests count on a successful wait taking the post away: after the
// SHUTDOWN and abend rows, the Trace row expects TerminateNotify to be unposted again.
bool Posted(ZebEvent* event) { return event->timedWait(std::chrono::milliseconds(0)); }

}  // namespace

int zeb_main(int, char**) { return 0; }

int AgentCommandHandler(int argc, char** argv) {
  // Copies argc strings, so the null at the end of argv is not among them.
  handled.emplace_back(argv, argv + argc);
  return handlerResult;
}

void Print() {}

namespace {

TEST(Command, FoundationWordsInAnyCaseAreActedOnOthersGoToTheProgram) {
  struct Case {
    std::vector<std::string> args;
    ZebEvent* event;  // posted, or null: the program's handler is called
  };
  const Case cases[] = {
      {{"p", "SHUTDOWN"}, TerminateNotify},
      {{"p", "abend", "now"}, TerminateNotify},
      {{"p", "Trace"}, TraceNotify},
      {{"p", "snapshot"}, SnapshotNotify},
      {{"p", "SHUTDOWNX"}, nullptr},
      {{"/bin/p", "list", "", "x"}, nullptr},
  };
  for (const Case& c : cases) {
    handled.clear();
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the command has
    // been processed.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(uvo_processCommand(static_cast<int>(args.size()), argv.data()), 0);
    // Looks at all three events, not just the expected one, so a word that posts a second event
    // fails. In a row with a null event none may be posted.
    for (ZebEvent* event : {TerminateNotify, TraceNotify, SnapshotNotify})
      EXPECT_EQ(Posted(event), event == c.event) << c.args[1];
    if (c.event == nullptr) {
      // The handler gets the command line whole, with the program's name in front and the empty
      // argument kept.
      EXPECT_EQ(handled, std::vector<std::vector<std::string>>{c.args});
    } else {
      EXPECT_TRUE(handled.empty()) << c.args[1];
    }
  }
}

TEST(Command, TheProgramsResultIsTheCommandsResult) {
  char program[] = "p";
  char word[] = "-start";
  char shutdown[] = "SHUTDOWN";
  char* command[] = {program, word, nullptr};
  char* foundation[] = {program, shutdown, nullptr};
  // A value other than 0 tells the two paths apart: -start returns the handler's 21, while
  // SHUTDOWN returns 0 although 21 is still set.
  handlerResult = 21;
  EXPECT_EQ(uvo_processCommand(2, command), 21);
  EXPECT_EQ(uvo_processCommand(2, foundation), 0);
  // This also uses up the post, which a later test would otherwise find.
  EXPECT_TRUE(Posted(TerminateNotify));
  handlerResult = 0;
}

TEST(Command, TooFewArgumentsDoNothing) {
  handled.clear();
  char program[] = "p";
  char* one[] = {program, nullptr};
  char* none[] = {nullptr};
  EXPECT_EQ(uvo_processCommand(1, one), 0);
  EXPECT_EQ(uvo_processCommand(0, none), 0);
  EXPECT_TRUE(handled.empty());
  EXPECT_FALSE(Posted(TerminateNotify));
}

TEST(Command, ProgramNameIsTheStartOfTheBaseName) {
  struct Case {
    const char* path;
    const char* name;
    int result;
  };
  // Case and whatever follows the name are ignored. A folder called zebapipe does not count, a
  // base name shorter than the name does not match, and a path ending in a slash has an empty base
  // name.
  const Case cases[] = {
      {"zebapipe", "zebapipe", 1},
      {"/opt/vesk/bin/ZEBAPIPE", "zebapipe", 1},
      {"C:\\vesk\\bin\\zebapipe.exe", "zebapipe", 1},
      {"./zebapipe_test", "zebapipe", 1},
      {"/opt/zebapipe/zebadir", "zebapipe", 0},
      {"/opt/bin/zeba", "zebapipe", 0},
      {"/opt/bin/", "zebapipe", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsProgram(c.path, c.name), c.result) << c.path;
}

// ZEBDELAY is a whole number of seconds from 30; anything else is refused
// and gives 30.
TEST(Command, ShutdownIsRepeatedEveryZebdelayButAtLeast30Seconds) {
  struct Case {
    const char* text;
    double seconds;
    bool refused;
  };
  // An empty or absent text gives 30 without being refused. 2147483647 is still taken as it is,
  // while 99999999999, which exceeds a 32-bit int, is refused.
  const Case cases[] = {
      {"30", 30, false}, {"5", 30, true},   {"0", 30, true},      {"-45", 30, true},
      {"abc", 30, true}, {"", 30, false},   {nullptr, 30, false}, {"45", 45, false},
      {"45s", 30, true}, {"99999999999", 30, true}, {"2147483647", 2147483647, false},
  };
  for (const Case& c : cases) {
    const SettingValue read = ReadSetting(*FindSetting("ZEBDELAY"), c.text);
    EXPECT_EQ(read.value, c.seconds) << (c.text ? c.text : "(null)");
    EXPECT_EQ(read.refused, c.refused) << (c.text ? c.text : "(null)");
  }
}

}  // namespace
