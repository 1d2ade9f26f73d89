// Support of the exit library's tests: scripted child processes (the
// stand-in platform process and the test agent) talked to line by line, a
// fixture with a private key-file prefix, run folder and directory, and the
// records that the stand-in platform process reports, rebuilt from their
// layouts.
#ifndef ZEB_TESTS_EXIT_EXIT_SUPPORT_H_
#define ZEB_TESTS_EXIT_EXIT_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/agent_directory.h"
#include "tests/support/line_process.h"
#include "tests/support/platform_records.h"
#include "tests/support/sandbox.h"

// The stand-in platform process and the test agent, driven line by line.
using ScriptedProcess = LineProcess;

// The value of key=value in a reply line, "" when absent.
inline std::string Field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return "";
}

inline uint32_t Fnv(const std::vector<unsigned char>& data) {
  uint32_t hash = 2166136261u;
  for (unsigned char byte : data) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

// More records of the stand-in platform process, from their layouts.
inline std::vector<unsigned char> InflightRecord(uint32_t eventType, const std::string& catcher,
                                                 int routes = -1) {
  std::vector<unsigned char> record = PatternRecord(1532);
  PutWord(&record, 28, eventType);
  memset(record.data() + 451, 0, 133);
  memcpy(record.data() + 451, catcher.data(), catcher.size());
  if (routes >= 0) {
    std::vector<unsigned char> workflow = PatternRecord(812 + 944 * size_t(routes));
    PutWord(&workflow, 4, static_cast<uint32_t>(routes));
    record.insert(record.end(), workflow.begin(), workflow.end());
  }
  return record;
}

inline std::vector<unsigned char> AlertRecord(uint32_t severity, uint32_t dataLength,
                                              const char* text) {
  const uint32_t header[9] = {0x45525244, 1, severity, 0, 0, 0, dataLength, 0, dataLength};
  std::vector<unsigned char> record(sizeof header);
  memcpy(record.data(), header, sizeof header);
  std::vector<unsigned char> data = PatternRecord(dataLength);
  record.insert(record.end(), data.begin(), data.end());
  if (text != nullptr) record.insert(record.end(), text, text + strlen(text));
  record.push_back(0);
  return record;
}

// The test agent's line for a record of the given type.
inline std::string RecordLine(uint32_t type, const std::vector<unsigned char>& record) {
  return "record " + std::to_string(type) + " " + std::to_string(record.size()) + " " +
         std::to_string(Fnv(record));
}

// A private world for each test: key-file prefix, project id of the keys
// (the one its process holds), run folder with the directory file, and the
// programs.
class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zebexit.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    prefix_ = NewKeyFilePrefix("zx", "_");
    env_ = {{"ZEB_KEYFILEPREFIX", prefix_},
            {"ZEB_KEYFILEID", std::to_string(FixtureKeyFileId())},
            {"BRUMEL_VESK_HOME", folder_.string()},
            {"QNUVO_LOG_PATH", folder_.string()},
            {"WYDDIRURL", "FILE://" + (folder_ / "directory.ldif").string()},
            {"FEP_TRACE", "ZEBS"}};
    WriteDirectory(kDirectory);
  }

  void TearDown() override {
    platforms_.clear();
    agent_.reset();
    RemoveLeftovers();
    std::filesystem::remove_all(folder_);
  }

  void WriteDirectory(const std::string& text) {
    std::ofstream(folder_ / "directory.ldif") << text;
  }

  // Starts the test agent: max_wait seconds, application entries, whether
  // the table may grow.
  ScriptedProcess& StartAgent(int maxWait, int entries = 10, int expand = 1) {
    agent_ = std::make_unique<ScriptedProcess>(std::vector<std::string>{EXIT_TEST_AGENT_PATH},
                                               ChildEnvironment(env_),
                                               (folder_ / "agent.err").string());
    std::string reply = agent_->Call("start " + std::to_string(maxWait) + " " +
                                     std::to_string(entries) + " " + std::to_string(expand));
    EXPECT_EQ(reply.rfind("started", 0), 0u) << reply << agent_->ErrorText();
    return *agent_;
  }

  // The platform processes started from now on load the exit library's test
  // build: a record's write tests the agent's life each time.
  void CheckTheAgentAtEachRecord() {
    exitLibrary_ = ZEBSPIPE_TEST_PATH;
    env_["ZEB_LIFE_CHECK_MS"] = "0";
  }

  // Or a record's write trusts the last test of the agent's life for an
  // hour: a process writes on into the queue of an agent that ended until
  // a call other than a write tests the agent, or the agent's identity in
  // the area it attached changes.
  void TrustTheAgentForAnHour() {
    exitLibrary_ = ZEBSPIPE_TEST_PATH;
    env_["ZEB_LIFE_CHECK_MS"] = "3600000";
  }

  // Besides, they wait one second where they would wait seconds (their
  // max_wait waits).
  void WaitOneSecondFor(int seconds) {
    CheckTheAgentAtEachRecord();
    env_["ZEB_WAIT_SCALE"] = std::to_string(seconds);
  }

  // Ends the test agent cleanly.
  void StopAgent() {
    if (!agent_) return;
    EXPECT_EQ(agent_->Call("stop"), "stopped");
    EXPECT_EQ(agent_->Wait(), 0) << agent_->ErrorText();
    agent_.reset();
  }

  // Starts a platform process for the object, before its initialisation.
  ScriptedProcess& StartPlatform(const std::string& type, const std::string& name) {
    std::string errors =
        (folder_ / ("platform" + std::to_string(platforms_.size()) + ".err")).string();
    platforms_.push_back(std::make_unique<ScriptedProcess>(
        std::vector<std::string>{PLATFORM_PROCESS_PATH, exitLibrary_}, ChildEnvironment(env_),
        errors));
    ScriptedProcess& platform = *platforms_.back();
    std::string ready = platform.ReadLine();
    EXPECT_EQ(ready.rfind("ready", 0), 0u) << ready << platform.ErrorText();
    EXPECT_EQ(platform.Call("element " + type + " " + name), "element");
    return platform;
  }

  // The test agent's entry lines and record lines.
  std::vector<std::string> Entries() {
    agent_->Call("entries");
    return agent_->TakeLines();
  }
  std::vector<std::string> Read(int index) {
    agent_->Call("read " + std::to_string(index));
    return agent_->TakeLines();
  }

  // Key files of this test's prefix under /tmp.
  std::vector<std::string> KeyFiles() const { return KeyFilesOf(prefix_); }

  // Removes the objects and key files that killed processes left.
  void RemoveLeftovers() { RemoveKeyFilesOf(prefix_, FixtureKeyFileId()); }

  static inline const std::string kDirectory = AgentDirectory({
      {"BusinessElement", "QUOTES",
       {{"transfersz", "20"}, {"blocking", "0"}, {"etemessages", "500"}, {"inflightmessages", "500"},
        {"alertsmax", "30"}, {"retaininterval", "600"}}},
      {"BusinessElement", "SMALLQ", {{"transfersz", "5"}, {"blocking", "0"}}},
      {"BusinessElement", "BLOCKQ", {{"transfersz", "5"}, {"blocking", "1"}}},
      {"Client", "ORDERCLIENT",
       {{"transfersz", "-1"}, {"blocking", "1"}, {"etemessages", "20"}, {"inflightmessages", "30"},
        {"alertsmax", "40"}, {"retaininterval", "3600"}}},
  });

  std::filesystem::path folder_;
  std::string prefix_;
  std::map<std::string, std::string> env_;
  std::string exitLibrary_ = ZEBSPIPE_PATH;
  std::unique_ptr<ScriptedProcess> agent_;
  std::vector<std::unique_ptr<ScriptedProcess>> platforms_;
};

#endif  // ZEB_TESTS_EXIT_EXIT_SUPPORT_H_
