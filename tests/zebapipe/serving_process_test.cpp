// The stand-in platform process run with serve, as the agent and a person
// start one: it says what it serves, and why it ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// True once the agent's INSTANCES answer holds name as a whole line below another line: the
// newlines on both sides keep QUOTES from matching QUOTES2. A failed jolctl run counts as false,
// so WaitFor can poll this.
bool Serves(ZebapipeSandbox& sandbox, const std::string& name) {
  std::string output;
  return sandbox.Jolctl({"-T", "-c", "name", "get", "INSTANCES"}, &output) == 0 &&
         Contains(output, "\n" + name + "\n");
}

TEST(ServingProcess, SaysWhatItServesAndWhyItEnded) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  const std::vector<std::string> serve = {ZEBSPIPE_PATH, "serve", "business", "QUOTES",
                                          "EXAMPLENODE"};
  struct End {
    // Labels the trace and also picks the branch in the loop, which compares it with "SIGTERM".
    const char* how;
    const char* said;
  };
  const End ends[] = {
      {"a forwarded -stop", "ends: the agent asked it to end (exit terminate result 1)"},
      {"SIGTERM", "ends: SIGTERM came (exit terminate result 1)"},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.how);
    pid_t process = sandbox.Start(PLATFORM_PROCESS_PATH, serve);
    const std::string self = "platform_process " + std::to_string(process) + ": ";
    // The first line must be complete before it is compared; rfind from position 0 then accepts it
    // only at the very start of the output.
    ASSERT_TRUE(sandbox.WaitForOutput(process, "\n")) << sandbox.Output(process);
    EXPECT_EQ(sandbox.Output(process).rfind(self + "serves the business element QUOTES on node "
                                                   "EXAMPLENODE (exit initialize result 1)",
                                            0),
              0u)
        << sandbox.Output(process);
    if (std::string(end.how) == "SIGTERM") {
      kill(process, SIGTERM);
    } else {
      // The stop travels through the agent, so wait until the agent lists QUOTES.
      ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return Serves(sandbox, "QUOTES"); }));
      EXPECT_EQ(sandbox.Forward({"-stop", "-n", "QUOTES"}), 0);
    }
    // A process killed by the signal would give 128 + 15 = 143; 0 shows that it caught SIGTERM and
    // exited itself.
    EXPECT_EQ(sandbox.Wait(process), 0);
    EXPECT_TRUE(Contains(sandbox.Output(process), "\n" + self + end.said + "\n"))
        << sandbox.Output(process);
  }
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
}

}  // namespace
