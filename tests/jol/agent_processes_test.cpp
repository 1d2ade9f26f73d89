// The settings that another process started with, read as the settings
// table reads this process's: an empty value where it stands for unset is
// none, and a setting is shared when both give the same (82 and 0x52 are
// one key-file id).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/jol/agent_processes.h"

namespace {

using namespace std::string_literals;

jol::ProcessView WithEnvironment(const std::string& items) {
  jol::ProcessView view;
  view.environment = items;
  return view;
}

TEST(AgentProcesses, AnotherProcessesSettingsReadAsTheTableReadsThem) {
  const jol::ProcessView view = WithEnvironment("JOL_RUN_DIR=\0BRUMEL_VESK_HOME=/h\0ZEB_KEYFILEID=82\0"s);
  EXPECT_FALSE(view.Setting("JOL_RUN_DIR"));
  EXPECT_EQ(view.Setting("BRUMEL_VESK_HOME"), "/h");
  EXPECT_FALSE(view.Setting("QNUVO_LOG_PATH"));
}

TEST(AgentProcesses, ASettingIsSharedWhenBothGiveTheSame) {
  const struct {
    const char* theirs;  // their environment's item, or null
    const char* ours;    // our value, or null
    bool shared;
  } keyIds[] = {
      {"ZEB_KEYFILEID=82", "0x52", true}, {"ZEB_KEYFILEID=0x52", "82", true},
      {"ZEB_KEYFILEID=82", nullptr, true}, {nullptr, "0X52", true},
      {"ZEB_KEYFILEID=83", "0x52", false}, {nullptr, "83", false},
  };
  for (const auto& c : keyIds) {
    SCOPED_TRACE(std::string(c.theirs ? c.theirs : "unset") + " and " + (c.ours ? c.ours : "unset"));
    const jol::ProcessView view = WithEnvironment(c.theirs ? std::string(c.theirs) + '\0' : "");
    if (c.ours)
      setenv("ZEB_KEYFILEID", c.ours, 1);
    else
      unsetenv("ZEB_KEYFILEID");
    EXPECT_EQ(view.SharesSetting("ZEB_KEYFILEID"), c.shared);
  }
  unsetenv("ZEB_KEYFILEID");
  setenv("ZEB_KEYFILEPREFIX", "mine", 1);
  EXPECT_TRUE(WithEnvironment("ZEB_KEYFILEPREFIX=mine\0"s).SharesSetting("ZEB_KEYFILEPREFIX"));
  EXPECT_FALSE(WithEnvironment("ZEB_KEYFILEPREFIX=\0"s).SharesSetting("ZEB_KEYFILEPREFIX"));
  unsetenv("ZEB_KEYFILEPREFIX");
  EXPECT_FALSE(WithEnvironment("ZEB_KEYFILEPREFIX=\0"s).SharesSetting("ZEB_KEYFILEPREFIX"));
  EXPECT_TRUE(WithEnvironment("").SharesSetting("ZEB_KEYFILEPREFIX"));
}

}  // namespace
