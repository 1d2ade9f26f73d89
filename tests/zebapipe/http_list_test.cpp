// The real zebapipe publishes its HTTP address list: with its HTTP server on
// loopback and its HTTP port set, a platform process's exit reads
// "http://127.0.0.1:PORT" as its return address, whether the endpoint
// library lists loopback alone or every interface, and the operator log
// says that only agents of this host can reach it.
#include <gtest/gtest.h>

#include <string>

#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

TEST(ZebapipeHttpList, AnExitReadsTheAgentsAddressList) {
  for (const char* interfaces : {"lo", ""}) {
    ZebapipeSandbox sandbox;
    const std::string port = std::to_string(FreeLoopbackPort());
    sandbox.Set("HXV_PORT", port);
    sandbox.Set("NVO_INTERFACES", interfaces);
    pid_t agent = sandbox.StartServingAgent();
    ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

    PlatformProcess* client = sandbox.StartPlatform("client", "ORDERCLIENT");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->Call("initialize"), "initialize 1");
    const std::string status = client->Call("status");
    const size_t catcher = status.find(" catcher=");
    ASSERT_NE(catcher, std::string::npos) << status;
    EXPECT_EQ(status.substr(catcher), " catcher=http://127.0.0.1:" + port)
        << "NVO_INTERFACES=" << interfaces;
    EXPECT_TRUE(sandbox.WaitForLog("The in-flight HTTP server listens on HXV_ADDRESS=127.0.0.1 "
                                   "only: only agents of this host can send it in-flight events"))
        << sandbox.FrameworkLog();
    EXPECT_EQ(client->Call("terminate"), "terminate 1");

    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    EXPECT_EQ(client->Call("exit"), "");
    EXPECT_EQ(client->Wait(), 0);
  }
}

}  // namespace
