// A toolkit store and directory of the test program's own, made once for
// all its tests (the toolkit opens its store once per process), and the
// admin tool that fills them. Including this header registers the store.
#ifndef ZEB_TESTS_AUDITLOG_TOOLKIT_FIXTURE_H_
#define ZEB_TESTS_AUDITLOG_TOOLKIT_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "auditlog/zebu_queue_unit.h"
#include "tests/auditlog/log_fixture.h"
#include "tests/support/line_process.h"

namespace logfix {

class ToolkitStore : public testing::Environment {
 public:
  void SetUp() override {
    setenv("WYDDATADIR", folder().path().c_str(), 1);
    setenv("WYDDIRURL", ("FILE://" + folder() / "directory.ldif").c_str(), 1);
    ASSERT_EQ(Admin({"init"}), 0) << output();
  }
  void TearDown() override { CLogQ::termWydDflt(); }

  static TempFolder& folder() {
    static TempFolder store;
    return store;
  }
  static std::string& output() {
    static std::string text;
    return text;
  }

  // Runs the admin tool: its exit value; output() holds what it printed.
  static int Admin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {WYDADMIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, ChildEnvironment({}), folder() / "admin.err", &output());
  }

  // Adds the entries of an LDIF text to the directory.
  static void AddEntries(const std::string& ldif) {
    const std::string file = folder() / "entries.ldif";
    WriteFile(file, ldif);
    ASSERT_EQ(Admin({"ldif", file}), 0) << output();
  }

  // Puts each record as one committed message on the queue.
  static void PutRecords(const std::string& queue, const std::vector<Bytes>& records) {
    std::vector<std::string> args = {"queue", "put", queue};
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string file = folder() / ("message" + std::to_string(i));
      WriteBytes(file, records[i]);
      args.push_back(file);
    }
    ASSERT_EQ(Admin(args), 0) << output();
  }

  // The messages of a queue, oldest first, as their bytes.
  static std::vector<std::string> Messages(const std::string& queue) {
    EXPECT_EQ(Admin({"queue", "dump", queue}), 0) << output();
    std::vector<std::string> messages;
    std::istringstream lines(output());
    for (std::string word, length, persistent, hex; lines >> word >> length >> persistent >> hex;) {
      std::string bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      messages.push_back(bytes);
    }
    return messages;
  }
};

// One store per test process, whichever of its files include this header.
inline testing::Environment* const kToolkitStore = testing::AddGlobalTestEnvironment(new ToolkitStore);

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace logfix

#endif  // ZEB_TESTS_AUDITLOG_TOOLKIT_FIXTURE_H_
