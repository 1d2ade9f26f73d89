// Automation commands sent to the real zebapipe: as forwarded command lines,
// whose result the forwarding zebapipe prints, and through the framework.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// Sends a table of command lines through a second zebapipe process to one running agent, then two
// more commands through jolctl to the same agent. Each forwarded case is checked by exit value,
// printed result and, for refusals, the agent's log. The agent has to outlive every refusal, since
// the closing SHUTDOWN must still reach it and end it with 0.
TEST(Commands, EveryCommandGetsItsResult) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  struct Case {
    std::vector<std::string> words;
    int exitValue;
    const char* printed;
    const char* logged;  // the agent's report of the refusal
    bool listed;         // the forwarder lists the commands: the words were not understood
  };
  // The printed and logged codes are matched separately because they can differ: -cost with "x"
  // prints ZEB_CMD_COST_NOT_NUMBER but logs ZEBRC_CMD_INVALID_COST_OPTION.
  const Case cases[] = {
      {{"FROBNICATE"},
       ZEB_EXIT_REFUSED,
       "FROBNICATE: result 20 ZEBRC_CMD_INVALID_COMMAND",
       "Detail(ZEBRC_CMD_INVALID_COMMAND FROBNICATE (the commands: -start,",
       true},
      {{"-start"},
       ZEB_EXIT_REFUSED,
       "-start: result 21 ZEBRC_CMD_NAME_MISSING",
       "Detail(ZEBRC_CMD_NAME_MISSING -start)",
       true},
      {{"-cost", "-v", "x", "-n", "SRV1"},
       ZEB_EXIT_REFUSED,
       "-cost: result 63 ZEB_CMD_COST_NOT_NUMBER",
       "Detail(ZEBRC_CMD_INVALID_COST_OPTION -cost -v x",
       true},
      {{"-stop", "-n", "NOSUCH"},
       ZEB_EXIT_REFUSED,
       "-stop: result 40 ZEBRC_CMD_NAME_NOTFOUND",
       "Detail(ZEBRC_CMD_NAME_NOTFOUND NOSUCH)",
       false},
      {{"TRACE"}, 0, "TRACE: result 0 ZEBRC_OK", nullptr, false},
  };
  const std::string list =
      "zebapipe: the commands: SHUTDOWN, ABEND, TRACE, SNAPSHOT; -start, -stop, -cost -v "
      "N|-i|-d|-r, -avail, -unavail, each -n NAME or -q -n QUEUE; -trace -e|-i -m COUNT|-p "
      "SECONDS -n NAME (zebapipe --help says more)\n";
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(sandbox.Run(ZEBAPIPE_PATH, c.words, &output), c.exitValue) << c.printed;
    EXPECT_TRUE(Contains(output, c.printed)) << output;
    // Compares both ways, so the list must also be absent where listed is false: "-stop -n NOSUCH"
    // is well formed and fails only on the name.
    EXPECT_EQ(Contains(output, list), c.listed) << output;
    if (c.logged != nullptr) {
      EXPECT_TRUE(sandbox.WaitForLog(c.logged)) << c.logged;
    }
  }

  // Through the framework: the result goes back in the command's outcome.
  std::string reply;
  // jolctl exits with 0 although the agent refuses the command; the refusal shows only as
  // results=20 in the reply, the number FROBNICATE got above.
  EXPECT_EQ(sandbox.Jolctl({"command", "VQACTRMT", "EB -frobnicate"}, &reply), 0) << reply;
  EXPECT_TRUE(Contains(reply, "results=20 finished=1")) << reply;
  // Without -n the element's name comes from the -s subnode, so the result is 40 (not found) and
  // not the 21 (name missing) of the bare -start above.
  EXPECT_EQ(
      sandbox.Jolctl({"command", "VQACTRMT", "-s", "SRV1:EXAMPLENODE:EB", "EB -stop"}, &reply), 0)
      << reply;
  EXPECT_TRUE(Contains(reply, "results=40 finished=1")) << reply;
  EXPECT_TRUE(sandbox.WaitForLog("Detail(ZEBRC_CMD_NAME_NOTFOUND SRV1:EXAMPLENODE:EB)"));

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  // Checked only after Wait, as a running agent may still hold what it removes when it ends.
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
