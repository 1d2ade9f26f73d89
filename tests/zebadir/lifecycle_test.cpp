// The life of the real zebadir: its identity and tables, automation
// commands, forwarded SNAPSHOT and SHUTDOWN, a second agent refused, its key
// files (".diruvo" names) and System V objects gone at the end, and the
// completion message after the Initialization pause.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "platform/settings/settings.h"
#include "tests/support/refused_setting_text.h"
#include "tests/support/text_search.h"
#include "tests/zebadir/zebadir_sandbox.h"

namespace {

TEST(Lifecycle, ServesItsTablesAndEndsOnAForwardedShutdown) {
  ZebadirSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "1000");
  sandbox.Set("WYDDIR", "ldap://127.0.0.1:" + std::to_string(ClosedPort()));
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  EXPECT_GT(sandbox.NotedObjects(), 0u);
  bool diruvo = !sandbox.KeyFiles().empty();
  for (const std::string& file : sandbox.KeyFiles()) diruvo = diruvo && Contains(file, "_diruvo.");
  EXPECT_TRUE(diruvo);

  std::string identity;
  ASSERT_EQ(sandbox.Jolctl({"identity"}, &identity), 0) << identity;
  for (const char* line :
       {"IDENTITY product EB", "IDENTITY version 03.01.00", "IDENTITY hostname LOCALHOST",
        "IDENTITY subsystem Ldap", "IDENTITY nodetype EB", "IDENTITY affinity 0000000000000000100000000000000000000000000"})
    EXPECT_TRUE(Contains(identity, line)) << line << " in\n" << identity;

  std::string columns;
  ASSERT_EQ(sandbox.Jolctl({"columns", "DIRPERF"}, &columns), 0) << columns;
  EXPECT_TRUE(Contains(columns, "TABLE ZEB DIRPERF 312 17")) << columns;
  EXPECT_TRUE(Contains(columns, "COLUMN server SERVER char 180 132")) << columns;
  ASSERT_EQ(sandbox.Jolctl({"columns", "DIRSTATUS"}, &columns), 0) << columns;
  EXPECT_TRUE(Contains(columns, "TABLE ZEB DIRSTATUS 200 3")) << columns;
  EXPECT_TRUE(Contains(columns, "COLUMN state STATE int 196 4")) << columns;

  EXPECT_TRUE(WaitUntil([&] { return Contains(sandbox.FrameworkLog(), "Initialization Complete"); },
                        std::chrono::seconds(60)));
  EXPECT_TRUE(Contains(sandbox.FrameworkLog(),
                       "ZEBYTINF Vesk Directory UVO - Initialization Complete zebadpra"))
      << sandbox.FrameworkLog();

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// Each number setting of zebadir set to a bad value (but the time scale,
// which keeps the Initialization pause short), the profiler's report file
// in a folder that is not there, and texts that cannot work (a server list
// without a URL, an unknown report word, an interface that this host lacks,
// a trace item without a prefix): the agent says each once, in its log (the
// report) and on standard error, with the value, why it is refused, the
// bounds and what is used instead, and runs on.
TEST(Lifecycle, EachRefusedSettingIsSaidOnceInTheLogAndOnStandardError) {
  ZebadirSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "1000");
  std::vector<std::string> warnings;
  for (const SettingSpec& setting : kSettings) {
    if (setting.kind == SettingKind::kText || (setting.readers & kByZebadir) == 0 ||
        std::string(setting.name) == "JOL_TIME_SCALE")
      continue;
    sandbox.Set(setting.name, "7x");
    warnings.push_back(RefusedSettingWarning(setting, "7x"));
  }
  EXPECT_EQ(warnings.size(), 4u);
  const std::string profile = sandbox.folder() / "missing/profile";
  sandbox.Set("WYT_PROFILE_FILE", profile);
  warnings.push_back(RefusedSettingText(*FindSetting("WYT_PROFILE_FILE"), profile.c_str()));
  const std::pair<const char*, const char*> texts[] = {
      {"WYDDIR", "notaurl"},          {"DIRC_DNS_SERVERS", "notaurl"}, {"WYT_PROFILE_REPORT_CPU", "bogus"},
      {"NVO_INTERFACES", "lo,nosuchif0"}, {"FEP_TRACE", ":::zz"},
  };
  for (const auto& [name, value] : texts) {
    sandbox.Set(name, value);
    warnings.push_back(RefusedSettingText(*FindSetting(name), value));
  }
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  EXPECT_TRUE(WaitUntil([&] { return Contains(sandbox.FrameworkLog(), "Initialization Complete"); },
                        std::chrono::seconds(60)));
  const std::string log = sandbox.FrameworkLog();
  const std::string output = sandbox.Output(agent);
  for (const std::string& warning : warnings) {
    EXPECT_EQ(CountOf(output, "zebadir: Warning: " + warning + "\n"), 1) << output;
    const std::string name = warning.substr(0, warning.find('=') + 1);
    EXPECT_EQ(CountOf(log, "Detail(ZEBRC_FAILED_CONFIG " + warning + ") "), 1) << log;
    EXPECT_EQ(CountOf(log, name), 1) << log;
  }
  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The framework's shutdown at any moment of the 20-second pause ends it.
TEST(Lifecycle, ShutdownEndsTheInitializationPause) {
  ZebadirSandbox sandbox;
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  std::string reply;
  EXPECT_EQ(sandbox.Jolctl({"shutdown"}, &reply), 0) << reply;
  EXPECT_EQ(sandbox.WaitAtMost(agent, std::chrono::seconds(15)), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// Automation commands and forwarded command lines other than the
// foundation's own take no action and answer 1, whatever their words; the
// forwarding invocation reports that result and fails.
TEST(Lifecycle, CommandsAnswerOne) {
  ZebadirSandbox sandbox;
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  for (const char* text : {"EB -start -n SERVER", "EB", "EB " /* the words after "EB " */}) {
    std::string reply;
    ASSERT_EQ(sandbox.Jolctl({"command", "DIRSTATUS", text}, &reply), 0) << reply;
    EXPECT_TRUE(Contains(reply, "results=1 finished=1")) << text << ": " << reply;
  }
  std::string output;
  EXPECT_EQ(sandbox.Run(ZEBADIR_PATH, {"SOMETHING", "ELSE"}, &output), ZEB_EXIT_REFUSED);
  EXPECT_TRUE(Contains(output, "SOMETHING: result 1")) << output;
  EXPECT_TRUE(sandbox.Running(agent));
  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

TEST(Lifecycle, SnapshotShowsTheServersAndASecondAgentIsRefused) {
  ZebadirSandbox sandbox;
  MonitorEntryServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "monitor",
                           {{"starttime", "20010314123456Z"}, {"totalconnections", "1"}}))
      << server.server().error();
  sandbox.Set("WYDDIR", server.Wyddir());
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::string output;
  EXPECT_EQ(sandbox.Run(ZEBADIR_PATH, {"fast"}, &output), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_TRUE(Contains(output, "Another instance of the UVO is active")) << output;
  EXPECT_TRUE(sandbox.Running(agent));

  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  const std::string snapshot = sandbox.folder() / "log/localhost.zebadir.SS0";
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadFile(snapshot), "server = " + server.AgentUrl()); },
                        std::chrono::seconds(60)))
      << ReadFile(snapshot);
  const std::string text = ReadFile(snapshot);
  EXPECT_TRUE(Contains(text, "list = LDAP list, servers = 1")) << text;
  EXPECT_TRUE(Contains(text, "start time = 1010314123456000")) << text;
  EXPECT_TRUE(Contains(text, "port = " + std::to_string(server.port()))) << text;

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
