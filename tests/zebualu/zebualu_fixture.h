// Support of the audit-log utility's tests: a folder of the test's own with
// a toolkit store, a directory with this node's entry, a STOP key file and a
// log root; zebualu runs as a real process there with TZ pinned, its script
// on standard input; audit logs are written from the fixture records of
// testkit/audit_records.h.
#ifndef ZEB_TESTS_ZEBUALU_ZEBUALU_FIXTURE_H_
#define ZEB_TESTS_ZEBUALU_ZEBUALU_FIXTURE_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/audit_records.h"
#include "tests/support/line_process.h"
#include "testkit/temp_folder.h"
#include "testkit/wait_until.h"

namespace zebutest {

using auditfix::Bytes;
using auditfix::Spec;

// The ftok project id of the tests' STOP sets.
constexpr int kStopProject = 0xc9;

struct Result {
  int exit = -1;  // exit value, or 128 + the signal that ended the run
  std::string out;
  std::string err;
};

// The run's report with the times of the banners masked.
inline std::string Masked(const std::string& out) {
  static const std::regex invoked("Invoked on: .{24}");
  static const std::regex shutDown("shut down on: .{24}");
  static const std::regex elapsed("days\\(\\d+\\) hours\\(\\d+\\) minutes\\(\\d+\\) seconds\\(\\d+\\)");
  std::string text = std::regex_replace(out, invoked, "Invoked on: <time>");
  text = std::regex_replace(text, shutDown, "shut down on: <time>");
  return std::regex_replace(text, elapsed, "<elapsed>");
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Expects each part in text, in their order.
inline void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing: " << part << "\nin:\n" << text;
    if (found != std::string::npos) at = found;
  }
}

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Concatenated records, as a primary log file holds them.
inline Bytes Concat(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& record : records) all.insert(all.end(), record.begin(), record.end());
  return all;
}

// The records of a log file, split by their headers (of either byte
// order: the version word is small).
inline std::vector<Bytes> Split(const Bytes& log) {
  std::vector<Bytes> records;
  size_t at = 0;
  while (log.size() - at >= 36) {
    const bool reversed = auditfix::WordAt(log, at + 4) > 0xFFFF;
    auto word = [&](size_t offset) {
      uint32_t value = auditfix::WordAt(log, at + offset);
      return reversed ? __builtin_bswap32(value) : value;
    };
    uint64_t length = 36 + uint64_t(word(24)) + word(28) + word(32);
    if (log.size() - at < length) break;
    records.emplace_back(log.begin() + at, log.begin() + at + length);
    at += length;
  }
  EXPECT_EQ(at, log.size()) << "the log does not end on a record boundary";
  return records;
}

inline Bytes FileBytes(const std::string& path) {
  std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) { WriteFile(path, AsText(bytes)); }

// A record whose application name, data and action tell it apart.
inline Spec Numbered(int n, bool put = false) {
  Spec spec;
  spec.put = put;
  spec.appName = "APP" + std::to_string(n % 2);
  spec.data = "record " + std::to_string(n) + " data";
  spec.tag = "T" + std::to_string(n);
  spec.action = put ? 3 : 1;
  spec.syncType = 0;
  spec.seconds += n;
  return spec;
}

// How a run is started.
struct Options {
  std::vector<std::string> args;
  std::map<std::string, std::string> settings;  // over the test's own
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::string program;  // default: zebualu
};

class ZebualuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = folder_ / "home";
    logRoot_ = home_ + "/mgmt/bin/";
    ASSERT_EQ(system(("mkdir -p " + logRoot_).c_str()), 0);
    settings_ = {{"WYDDATADIR", folder_.path()},
                 {"WYDDIRURL", "FILE://" + folder_ / "directory.ldif"},
                 {"WYDNODENAME", "TESTNODE"},
                 {"BRUMEL_VESK_HOME", home_},
                 {"ZEBU_STOP_KEYFILE", folder_ / "stop.sem"},
                 {"ZEBU_STOP_PROJECT", std::to_string(kStopProject)},
                 {"TZ", "UTC"},
                 {"ZEBUUSERLOG", ""},
                 {"FEP_TRACE", ""}};
    ASSERT_EQ(Admin({"init"}), 0);
    ASSERT_EQ(Admin({"node", "TESTNODE", "logSize", "65536", "logNum", "3", "logging", "linear"}), 0);
  }

  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Nothing of the STOP signal is left behind.
    const std::string keyFile = folder_ / "stop.sem";
    key_t key = ftok(keyFile.c_str(), kStopProject);
    if (key != -1) {
      int set = semget(key, 0, 0);
      EXPECT_LT(set, 0) << "a STOP semaphore set was left";
      if (set >= 0) semctl(set, 0, IPC_RMID);
    }
    EXPECT_NE(access(keyFile.c_str(), F_OK), 0) << "the STOP key file was left";
  }

  std::string Path(const std::string& name) const { return folder_ / name; }

  // wydadmin with the test's settings; its exit value.
  int Admin(const std::vector<std::string>& args) {
    std::string command;
    for (const auto& [name, value] : settings_)
      command += value.empty() ? "" : name + "='" + value + "' ";
    command += WYDADMIN_PATH;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >>" + folder_ / "admin.out" + " 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // wydadmin's standard output of one call.
  std::string AdminOutput(const std::vector<std::string>& args) {
    const std::string file = folder_ / "admin.out";
    unlink(file.c_str());
    Admin(args);
    return ReadFile(file);
  }

  // Puts each record as one message on the queue (made when missing).
  void PutRecords(const std::string& queue, const std::vector<Bytes>& records) {
    Admin({"queue", "create", queue});
    std::vector<std::string> args = {"queue", "put", queue};
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string file = folder_ / ("message" + std::to_string(++messages_));
      WriteBytes(file, records[i]);
      args.push_back(file);
    }
    ASSERT_EQ(Admin(args), 0);
  }
  // The messages of a queue, oldest first.
  std::vector<Bytes> QueueRecords(const std::string& queue) {
    std::vector<Bytes> records;
    std::istringstream lines(AdminOutput({"queue", "dump", queue}));
    for (std::string word, line; std::getline(lines, line);) {
      std::istringstream in(line);
      std::string tag, length, persistent, hex;
      if (!(in >> tag >> length >> persistent) || tag != "message") continue;
      in >> hex;
      Bytes bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
      records.push_back(bytes);
    }
    return records;
  }

  // Element EB audits every message to its primary log file log.
  void AuditElement(const std::string& log) {
    WriteFile(Path("entries.ldif"),
              "dn: cn=A_ALL,dc=Audit,dc=Vesk,o=Local\nobjectClass: top\ncn: A_ALL\naudit: 1\nlogGets: 1\n"
              "logPuts: 1\nreplay: 0\nbytesToLog: -1\n\n"
              "dn: cn=EB,dc=BusinessElement,dc=Vesk,o=Local\nobjectClass: top\ncn: EB\nprimaryLogFile: " +
                  log + "\naudit: A_ALL\n");
    ASSERT_EQ(Admin({"ldif", Path("entries.ldif")}), 0);
  }

  // The platform process with zebuilsf initialised for EB, started through
  // prefix (a change of identity) when one is given; program in place of the
  // platform process, with settings of its own beside the test's.
  std::unique_ptr<LineProcess> StartPlugin(const std::vector<std::string>& prefix = {},
                                           const std::string& program = INLINE_PROCESS_PATH,
                                           const std::map<std::string, std::string>& own = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(program);
    argv.push_back(ZEBUILSF_PATH);
    std::map<std::string, std::string> settings = settings_;
    for (const auto& [name, value] : own) settings[name] = value;
    auto plugin = std::make_unique<LineProcess>(argv, ChildEnvironment(settings),
                                                Path("plugin" + std::to_string(++plugins_) + ".err"));
    plugin->ReadLine();
    EXPECT_EQ(plugin->ReadLine().rfind("ready", 0), 0u) << plugin->ErrorText();
    EXPECT_EQ(plugin->Call("element business EB"), "element");
    EXPECT_EQ(plugin->Call("initialize"), "initialize 1");
    return plugin;
  }

  // Starts zebualu in the test's folder with script on standard input.
  pid_t Start(const std::string& script, const Options& options = {}) {
    const int n = ++runs_;
    const std::string input = folder_ / ("script" + std::to_string(n));
    WriteFile(input, script);
    std::map<std::string, std::string> settings = settings_;
    for (const auto& [name, value] : options.settings) settings[name] = value;
    std::vector<std::string> environment = ChildEnvironment(settings);
    std::vector<std::string> argv = {options.program.empty() ? ZEBUALU_PATH : options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    const std::string out = folder_ / ("run" + std::to_string(n) + ".out");
    const std::string err = folder_ / ("run" + std::to_string(n) + ".err");
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args, envp;
      for (std::string& arg : argv) args.push_back(arg.data());
      for (std::string& item : environment) envp.push_back(item.data());
      args.push_back(nullptr);
      envp.push_back(nullptr);
      int in = open(input.c_str(), O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      if (chdir(folder_.path().c_str()) != 0) _exit(127);
      if (options.fileSizeLimit != RLIM_INFINITY) {
        rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    running_.push_back(pid);
    outputs_[pid] = out;
    errors_[pid] = err;
    return pid;
  }

  // Waits for a started run (at most a minute).
  Result Finish(pid_t pid) {
    Result result;
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "zebualu did not end";
    }
    std::erase(running_, pid);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outputs_[pid]);
    result.err = ReadFile(errors_[pid]);
    return result;
  }

  std::string OutputSoFar(pid_t pid) { return ReadFile(outputs_[pid]); }

  Result Run(const std::string& script, const Options& options = {}) { return Finish(Start(script, options)); }

  // Runs script and expects a clean run (exit 0, nothing on standard
  // error); the report.
  std::string RunOk(const std::string& script, const Options& options = {}) {
    Result result = Run(script, options);
    EXPECT_EQ(result.exit, 0) << result.out;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  TempFolder folder_;
  std::string home_;
  std::string logRoot_;
  std::map<std::string, std::string> settings_;

 private:
  std::vector<pid_t> running_;
  std::map<pid_t, std::string> outputs_;
  std::map<pid_t, std::string> errors_;
  int runs_ = 0;
  int messages_ = 0;
  int plugins_ = 0;
};

}  // namespace zebutest

#endif  // ZEB_TESTS_ZEBUALU_ZEBUALU_FIXTURE_H_
