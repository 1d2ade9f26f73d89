// Support of the exit library's tests: scripted child processes (the
// stand-in platform process and the test agent) talked to line by line, a
// fixture with a private key-file prefix, run folder and directory, and the
// records that the stand-in platform process reports, rebuilt from their
// layouts.
#ifndef ZEB_TESTS_EXIT_EXIT_SUPPORT_H_
#define ZEB_TESTS_EXIT_EXIT_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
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

#include "tools/platform_pattern.h"

extern char** environ;

// A child process whose standard input and output are pipes to the test
// and whose standard error goes to a file.
class ScriptedProcess {
 public:
  ScriptedProcess(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const std::string& errorFile)
      : errorFile_(errorFile) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string variable = *e;
      if (env.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~ScriptedProcess() {
    CloseInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) Wait();
  }

  ScriptedProcess(const ScriptedProcess&) = delete;
  ScriptedProcess& operator=(const ScriptedProcess&) = delete;

  pid_t Pid() const { return pid_; }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "cannot send: " << line;
  }

  // The next line of output; "" at its end, or after a minute without one
  // (a guard against a hang, not a measure).
  std::string ReadLine() {
    for (;;) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready = {output_, POLLIN, 0};
      if (poll(&ready, 1, 60000) != 1) {
        ADD_FAILURE() << "no output from " << pid_;
        return "";
      }
      char buffer[4096];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Sends a command and returns its reply, the first line that starts with
  // the command's name. Error-report lines before it are kept in Errors().
  std::string Call(const std::string& line) {
    Send(line);
    std::string name = line.substr(0, line.find(' '));
    for (;;) {
      std::string reply = ReadLine();
      if (reply.empty()) return reply;
      if (reply.rfind("error ", 0) == 0) {
        errors_.push_back(reply);
        continue;
      }
      if (reply.rfind(name, 0) == 0) return reply;
      lines_.push_back(reply);
    }
  }

  // Lines between the previous reply and this one (the record and entry
  // lines of the test agent).
  std::vector<std::string> TakeLines() { return std::exchange(lines_, {}); }
  std::vector<std::string> TakeErrors() { return std::exchange(errors_, {}); }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  // The exit status, or -signal.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return status_;
  }

  // What the process wrote to standard error so far.
  std::string ErrorText() const {
    std::ifstream in(errorFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = 0;
  std::string errorFile_;
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
};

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

inline void PutWord(std::vector<unsigned char>* record, size_t offset, uint32_t value) {
  memcpy(record->data() + offset, &value, sizeof value);
}

// The records of the stand-in platform process, from their layouts: the
// pattern, then the fields the process sets.
inline std::vector<unsigned char> PatternRecord(size_t length) {
  std::vector<unsigned char> record(length);
  FillPattern(record.data(), length);
  return record;
}

inline std::vector<unsigned char> PerfRecord(uint32_t events) {
  std::vector<unsigned char> record = PatternRecord(168 + 560 * size_t{events});
  PutWord(&record, 28, events);
  return record;
}

inline std::vector<unsigned char> EteRecord(uint32_t events) {
  std::vector<unsigned char> record = PatternRecord(172 + 1020 * size_t{events});
  PutWord(&record, 32, events);
  return record;
}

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

// A private world for each test: key-file prefix, run folder with the
// directory file, and the programs.
class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zebexit.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    static int counter = 0;
    prefix_ = "zx" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    env_ = {{"ZEB_KEYFILEPREFIX", prefix_},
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
    agent_ = std::make_unique<ScriptedProcess>(std::vector<std::string>{EXIT_TEST_AGENT_PATH}, env_,
                                               (folder_ / "agent.err").string());
    std::string reply = agent_->Call("start " + std::to_string(maxWait) + " " +
                                     std::to_string(entries) + " " + std::to_string(expand));
    EXPECT_EQ(reply.rfind("started", 0), 0u) << reply << agent_->ErrorText();
    return *agent_;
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
        std::vector<std::string>{PLATFORM_PROCESS_PATH, ZEBSPIPE_PATH}, env_, errors));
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
  std::vector<std::string> KeyFiles() const {
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator("/tmp")) {
      std::string name = file.path().filename().string();
      if (name.rfind(prefix_ + "_", 0) == 0) files.push_back(file.path().string());
    }
    return files;
  }

  // Removes the objects and key files that killed processes left.
  void RemoveLeftovers() {
    for (const std::string& file : KeyFiles()) {
      key_t key = ftok(file.c_str(), 0x52);
      if (key != -1) {
        int sem = semget(key, 0, 0);
        if (sem >= 0) semctl(sem, 0, IPC_RMID);
        int shm = shmget(key, 0, 0);
        if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
      }
      unlink(file.c_str());
    }
  }

  static constexpr const char* kDirectory = R"(version: 1

dn: o=Test
o: Test

dn: dc=Vesk,o=Test
dc: Vesk

dn: dc=BusinessElement,dc=Vesk,o=Test
dc: BusinessElement

dn: cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test
cn: QUOTES
transfersz: 20
blocking: 0
etemessages: 500
inflightmessages: 500
alertsmax: 30
retaininterval: 600

dn: cn=SMALLQ,dc=BusinessElement,dc=Vesk,o=Test
cn: SMALLQ
transfersz: 5
blocking: 0

dn: cn=BLOCKQ,dc=BusinessElement,dc=Vesk,o=Test
cn: BLOCKQ
transfersz: 5
blocking: 1

dn: dc=Bridge,dc=Vesk,o=Test
dc: Bridge

dn: dc=Client,dc=Vesk,o=Test
dc: Client

dn: cn=ORDERCLIENT,dc=Client,dc=Vesk,o=Test
cn: ORDERCLIENT
transfersz: -1
blocking: 1
etemessages: 20
inflightmessages: 30
alertsmax: 40
retaininterval: 3600
)";

  std::filesystem::path folder_;
  std::string prefix_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ScriptedProcess> agent_;
  std::vector<std::unique_ptr<ScriptedProcess>> platforms_;
};

#endif  // ZEB_TESTS_EXIT_EXIT_SUPPORT_H_
