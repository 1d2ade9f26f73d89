// The utility's configuration from this host's node entry, its echo, what
// happens without a directory or node, and the optional configuration file.
#include <stdlib.h>

#include "tests/auditlog/toolkit_fixture.h"
#include "utility/zebu_config.h"

namespace {

using logfix::ToolkitStore;

// The directory connection lives in static members of CLogQ and is shared by the tests, while the
// node name in the environment is set by each test that needs one.
class Configuration : public testing::Test {
 protected:
  void SetUp() override {
    // Only the first test connects; later ones find the handle set and reuse it.
    if (CLogQ::m_hWydDflt == 0) {
      logfix::Printed([] { CLogQ::m_hWydDflt = CLogQ::initClient("ZEBUQIM", &CLogQ::m_pDirInt); });
    }
    // A fatal failure here keeps the test body from running without a directory.
    ASSERT_NE(CLogQ::m_pDirInt, nullptr);
  }
  // The next test must start without a node name, as the first check of
  // WithoutANodeTheDefaultsStay relies on the variable being absent.
  void TearDown() override { unsetenv("WYDNODENAME"); }

  // Loads and echoes the configuration of a node made with the options.
  static std::string Load(const std::string& node, const std::vector<std::string>& options,
                          zebuConfiguration* config, unsigned long* loaded) {
    // Options follow the node name as pairs, for example: node NODE4 logging circular logNum 7.
    std::vector<std::string> args = {"node", node};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(ToolkitStore::Admin(args), 0) << ToolkitStore::output();
    setenv("WYDNODENAME", node.c_str(), 1);
    // The returned text holds the messages of both the load and the echo; the load's result goes
    // out through the pointer.
    return logfix::Printed([&] {
      *loaded = config->loadFromDir();
      config->echoConfig();
    });
  }
};

// A unit size below 65536 gives way to the default of 1048576: 65535 is replaced, 65536 is kept.
// Only the exact word "linear", or no logging option, gives linear logging (0). Other words, even
// "Linear", give circular (1). A count of 0 is taken as it stands.
TEST_F(Configuration, NodeEntryGivesUnitSizeCountAndKind) {
  struct Case {
    std::vector<std::string> options;
    int32_t logsize, lognum, logging;
    const char* echo;
  } cases[] = {
      {{"logSize", "4096"}, 1048576, 3, 0, "ZEBU1019 Using linear logging.\nZEBU1021 The maximum size of a log unit is 1048576 bytes."},
      {{"logSize", "65536"}, 65536, 3, 0, "is 65536 bytes."},
      {{"logSize", "65535"}, 1048576, 3, 0, "is 1048576 bytes."},
      {{"logging", "circular", "logNum", "7"}, 1048576, 7, 1, "ZEBU1020 Using circular logging with a maximum of 7 log units."},
      {{"logging", "Linear"}, 1048576, 3, 1, "circular"},
      {{"logging", "anything"}, 1048576, 3, 1, "circular"},
      {{"logging", "linear"}, 1048576, 3, 0, "linear"},
      {{"logging", "circular", "logNum", "0"}, 1048576, 0, 1, "maximum of 0 log units"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh configuration and a new node, NODE1 to NODE8, for each case, so no value carries
    // over from the case before.
    zebuConfiguration config;
    unsigned long loaded = 0;
    const std::string printed = Load("NODE" + std::to_string(++n), c.options, &config, &loaded);
    EXPECT_EQ(loaded, 1u) << printed;
    EXPECT_EQ(config.logsize, c.logsize) << printed;
    EXPECT_EQ(config.lognum, c.lognum) << printed;
    EXPECT_EQ(config.logging, c.logging) << printed;
    EXPECT_NE(printed.find(c.echo), std::string::npos) << printed;
    // The live-source settings keep their defaults.
    EXPECT_EQ(config.nbytes, -1);
    // With flags of 0 or 1, a sum of 3 means that all three are on.
    EXPECT_EQ(config.replay + config.logputs + config.loggets, 3);
  }
}

TEST_F(Configuration, WithoutANodeTheDefaultsStay) {
  zebuConfiguration config;
  std::string printed = logfix::Printed([&] { EXPECT_EQ(config.loadFromDir(), 0u); });
  EXPECT_NE(printed.find("ZEBU2043 Configuration processing error:  Variable WYDNODENAME not defined."),
            std::string::npos);
  setenv("WYDNODENAME", "NOSUCHNODE", 1);
  printed = logfix::Printed([&] { EXPECT_EQ(config.loadFromDir(), 0u); });
  EXPECT_NE(printed.find("ZEBU2043 Configuration processing error:  Error reading Node stanza."), std::string::npos)
      << printed;
  // Set aside and put back below. SetUp tests the handle and not this pointer, so a pointer left
  // null would fail the tests that follow.
  wydDirInterface* directory = CLogQ::m_pDirInt;
  CLogQ::m_pDirInt = nullptr;
  printed = logfix::Printed([&] { EXPECT_EQ(config.loadFromDir(), 0u); });
  EXPECT_NE(printed.find("Directory connection unavailable"), std::string::npos);
  // Without WYDDIRURL the message names the setting.
  const std::string url = getenv("WYDDIRURL") != nullptr ? getenv("WYDDIRURL") : "";
  unsetenv("WYDDIRURL");
  printed = logfix::Printed([&] { EXPECT_EQ(config.loadFromDir(), 0u); });
  // Put back before the checks; an empty copy means there was nothing to restore.
  if (!url.empty()) setenv("WYDDIRURL", url.c_str(), 1);
  CLogQ::m_pDirInt = directory;
  EXPECT_NE(printed.find("Directory connection unavailable: set WYDDIRURL to the platform "
                         "directory, FILE:///path/of/directory.ldif or ldap://host:port."),
            std::string::npos)
      << printed;
  // The same object went through all four failed loads, so none of them may have changed a value.
  EXPECT_EQ(config.logsize, 1048576);
  EXPECT_EQ(config.lognum, 3);
  EXPECT_EQ(config.logging, 0);
}

TEST_F(Configuration, ConfigurationFileSetsWhatItNames) {
  zebuConfiguration config;
  config.iniPath = ToolkitStore::folder() / "zebuaud.ini";
  // Parameter names are accepted in any of these spellings, "n" counts as "no", and "Circular"
  // with a capital gives 1.
  WriteFile(config.iniPath,
            "Replay=no\nLOGGETS=yes\nlogputs=n\nnbytes=512\nlogsize=70000\nlognum=9\nlogging=Circular\n"
            "colour=blue\nno equals sign here\n");
  std::string printed = logfix::Printed([&] { EXPECT_EQ(config.loadFromINI(), 1u); });
  EXPECT_EQ(config.replay, 0);
  EXPECT_EQ(config.loggets, 1);
  EXPECT_EQ(config.logputs, 0);
  EXPECT_EQ(config.nbytes, 512);
  EXPECT_EQ(config.logsize, 70000);
  EXPECT_EQ(config.lognum, 9);
  EXPECT_EQ(config.logging, 1);
  // The whole output is compared, so the known parameters must print nothing. A line without an
  // equals sign is reported in full as an unknown name, and neither bad line makes the load fail.
  EXPECT_EQ(printed,
            "\nWarning:  Ignoring unknown configuration parameter \"colour\".\n"
            "\nWarning:  Ignoring unknown configuration parameter \"no equals sign here\".\n");
  config.iniPath = ToolkitStore::folder() / "missing.ini";
  // A missing file is reported by the result 0.
  EXPECT_EQ(config.loadFromINI(), 0u);
}

}  // namespace
