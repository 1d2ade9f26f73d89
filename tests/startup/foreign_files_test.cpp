// Agents and forwarders of different users on one host: files that another
// user planted at the agent's key-file names and at its framework log, an
// agent that runs as a user other than root, and who may forward commands
// to it. The users are made for the test (useradd) and removed at its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "tests/startup/agent_sandbox.h"
#include "tests/support/test_user.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What another user can leave at a name in a folder that all may write to.
struct Planting {
  const char* kind;  // as the report names it
  std::function<void(const std::string& name, const std::string& target)> plant;
};

const Planting kLink = {"a symbolic link", [](const std::string& name, const std::string& target) {
                          ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
                        }};
const Planting kFifo = {"a FIFO", [](const std::string& name, const std::string&) {
                          ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
                        }};
const Planting kFile = {"a file", [](const std::string& name, const std::string&) {
                          WriteFile(name, "1\n");
                        }};
// A folder that is not empty: no rmdir removes it.
const Planting kFolder = {"a folder", [](const std::string& name, const std::string&) {
                            ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
                            WriteFile(name + "/inside", "kept");
                          }};

class ForeignFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!planter_.Why().empty()) GTEST_SKIP() << planter_.Why();
    target_ = sandbox_.folder() / "target";
    WriteFile(target_, "unchanged");
  }

  // The test agent's names: its fixed key files and its framework log.
  std::string KeyFile(const char* kind) const {
    return "/tmp/" + sandbox_.prefix() + "_diruvo" + kind;
  }
  std::string LogFile() const { return sandbox_.folder() / "log/startup_test_agent.log"; }

  // Plants at name, as the planter's.
  void Plant(const Planting& planting, const std::string& name) {
    planting.plant(name, target_);
    ASSERT_EQ(lchown(name.c_str(), planter_.Uid(), planter_.Gid()), 0);
  }

  // The words of the report on name.
  std::string ReportOn(const std::string& name, const Planting& planting) const {
    return name + " is " + planting.kind + " of user " + planter_.Name();
  }

  AgentSandbox sandbox_;
  TestUser planter_;
  std::string target_;
};

// Running as root, the agent moves what another user planted at any of its
// names out of its way, whole and without following a link, under a name
// that says whose it was; says so in its log and on standard error; and
// runs.
TEST_F(ForeignFiles, RootMovesWhatOthersPlantedAtItsNamesAsideAndSaysSo) {
  struct Case {
    std::string name;
    const Planting& planting;
  };
  const Case cases[] = {
      {KeyFile(".sem.alive"), kLink},   {KeyFile(".sem.alive"), kFile},
      {KeyFile(".sem.alive"), kFolder}, {KeyFile(".sem.args"), kFifo},
      {KeyFile(".sem.args"), kLink},    {KeyFile(".sem.args"), kFolder},
      {KeyFile(".shm"), kFile},         {KeyFile(".shm"), kFifo},
      {KeyFile(".shm"), kFolder},       {LogFile(), kLink},
      {LogFile(), kFifo},               {LogFile(), kFile},
      {LogFile(), kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.planting.kind);
    Plant(c.planting, c.name);
    pid_t agent = sandbox_.Start({});
    ASSERT_TRUE(sandbox_.WaitReady(agent)) << sandbox_.Output(agent);
    const std::string aside = c.name + ".planted-by-" + planter_.Name();
    const std::string report = ReportOn(c.name, c.planting) + ": moved aside to " + aside;
    EXPECT_TRUE(Contains(sandbox_.Output(agent), report)) << sandbox_.Output(agent);
    EXPECT_TRUE(Contains(ReadFile(LogFile()), report)) << ReadFile(LogFile());
    EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox_.Wait(agent), 0);
    // The planted entry is kept as it was, its owner's.
    struct stat moved;
    ASSERT_EQ(lstat(aside.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_uid, planter_.Uid());
    if (&c.planting == &kFolder) {
      EXPECT_EQ(ReadFile(aside + "/inside"), "kept");
    }
    std::filesystem::remove_all(aside);
    EXPECT_TRUE(sandbox_.NothingLeft()) << sandbox_.Leftovers();
    EXPECT_EQ(ReadFile(target_), "unchanged");
    std::filesystem::remove(LogFile());
  }
}

// A planter who also makes the aside name and its numbered successors in
// advance does not keep root's agent from starting: the planted entry goes
// to a name that nobody could foresee, and the pre-made ones stay as they
// were.
TEST_F(ForeignFiles, PreMadeAsideNamesDoNotKeepRootsAgentFromStarting) {
  const std::string name = KeyFile(".sem.alive");
  const std::string base = name + ".planted-by-" + planter_.Name();
  std::vector<std::string> made = {base};
  for (int n = 2; n <= 100; ++n) made.push_back(base + "." + std::to_string(n));
  for (const std::string& aside : made) Plant(kFile, aside);
  Plant(kLink, name);
  pid_t agent = sandbox_.Start({});
  ASSERT_TRUE(sandbox_.WaitReady(agent)) << sandbox_.Output(agent);
  const std::string report = ReportOn(name, kLink) + ": moved aside to " + base + ".";
  const std::string output = sandbox_.Output(agent);
  ASSERT_TRUE(Contains(output, report)) << output;
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0);
  // The link went to the unforeseen name, whole; the pre-made names are
  // untouched.
  const size_t start = output.find(report) + report.size() - base.size() - 1;
  const std::string aside = output.substr(start, output.find_first_of(", \n", start) - start);
  char target[256] = {};
  ASSERT_GT(readlink(aside.c_str(), target, sizeof target - 1), 0) << aside;
  EXPECT_EQ(target_, std::string(target));
  for (const std::string& premade : made) {
    EXPECT_EQ(ReadFile(premade), "1\n") << premade;
    unlink(premade.c_str());
  }
  unlink(aside.c_str());
  EXPECT_TRUE(sandbox_.NothingLeft()) << sandbox_.Leftovers();
  std::filesystem::remove(LogFile());
}

// Running as another user, the agent cannot remove another's file: it does
// not start, and its message names the file and its owner.
TEST_F(ForeignFiles, AnotherUsersAgentRefusesToStartAndNamesTheFile) {
  TestUser agentUser;
  if (!agentUser.Why().empty()) GTEST_SKIP() << agentUser.Why();
  agentUser.Own(sandbox_.folder().path());
  sandbox_.RunAs(agentUser.Uid(), agentUser.Gid());
  struct Case {
    std::string name;
    const Planting& planting;
    bool logged;  // the framework log can take the message
  };
  const Case cases[] = {
      {KeyFile(".sem.alive"), kLink, true},
      {KeyFile(".sem.args"), kFifo, true},
      {KeyFile(".shm"), kFile, true},
      {LogFile(), kLink, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.planting.kind);
    Plant(c.planting, c.name);
    std::string output;
    EXPECT_EQ(sandbox_.Run({}, &output), ZEB_EXIT_FAILURE);
    EXPECT_TRUE(Contains(output, ReportOn(c.name, c.planting))) << output;
    EXPECT_TRUE(Contains(output, "not started")) << output;
    if (c.logged) {
      EXPECT_TRUE(Contains(ReadFile(LogFile()), ReportOn(c.name, c.planting)));
    }
    EXPECT_EQ(ReadFile(target_), "unchanged");
    unlink(c.name.c_str());
    std::filesystem::remove(LogFile());
  }
}

// An agent that runs as another user takes commands from its own user and
// from root; any other user is told whose agent it is.
TEST_F(ForeignFiles, RootAndTheAgentsUserForwardOthersAreToldWhy) {
  TestUser agentUser;
  if (!agentUser.Why().empty()) GTEST_SKIP() << agentUser.Why();
  agentUser.Own(sandbox_.folder().path());
  sandbox_.RunAs(agentUser.Uid(), agentUser.Gid());
  pid_t agent = sandbox_.Start({});
  ASSERT_TRUE(sandbox_.WaitReady(agent)) << sandbox_.Output(agent);

  sandbox_.RunAs(0, 0);
  EXPECT_EQ(sandbox_.Forward({"FROMROOT"}), 0);
  sandbox_.RunAs(planter_.Uid(), planter_.Gid());
  std::string output;
  EXPECT_EQ(sandbox_.Run({"FROMOTHER"}, &output), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, "belongs to user " + agentUser.Name())) << output;
  sandbox_.RunAs(agentUser.Uid(), agentUser.Gid());
  EXPECT_EQ(sandbox_.Forward({"FROMOWNER"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return Contains(sandbox_.Out("commands"), "FROMOWNER"); }));
  EXPECT_EQ(sandbox_.Out("commands"), "2 <FROMROOT>\n2 <FROMOWNER>\n");
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0);
  EXPECT_TRUE(sandbox_.NothingLeft()) << sandbox_.Leftovers();
}

}  // namespace
