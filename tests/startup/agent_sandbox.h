// A sandbox for real-process tests of the test agent: a temporary folder
// that serves as BRUMEL_VESK_HOME (with mgmt/bin), QNUVO_LOG_PATH (log/) and
// the agent's output folder (out/), a key-file prefix of its own and a
// project id of its own for the keys. It starts the test agent with that
// environment, waits for what the agent writes, and checks that no key file
// or semaphore set is left behind.
#ifndef ZEB_TESTS_STARTUP_AGENT_SANDBOX_H_
#define ZEB_TESTS_STARTUP_AGENT_SANDBOX_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

class AgentSandbox : public Sandbox {
 public:
  AgentSandbox() : Sandbox("st") {
    std::filesystem::create_directories(folder() / "mgmt/bin");
    std::filesystem::create_directories(folder() / "log");
    std::filesystem::create_directories(folder() / "out");
    Set("ZEB_KEYFILEPREFIX", prefix());
    KeyWithAnIdOfItsOwn();
    Set("BRUMEL_VESK_HOME", folder().path());
    Set("QNUVO_LOG_PATH", folder() / "log");
    Set("TEST_AGENT_OUTPUT", folder() / "out");
    Set("JOL_HOSTNAME", "testhost");
    Set("JOL_TIME_SCALE", "1000");
  }

  // Starts the test agent with args after argv[0] (program: its path, e.g. a
  // link with another name). Its standard output and error go to a file
  // that Output(pid) reads.
  pid_t Start(const std::vector<std::string>& args, const std::string& program = TEST_AGENT_PATH) {
    return Spawn(program, args, "");
  }

  // Runs the test agent to its end; returns its exit value, its output in
  // output when given.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr,
          const std::string& program = TEST_AGENT_PATH) {
    pid_t pid = Start(args, program);
    int result = Wait(pid);
    if (output != nullptr) *output = Output(pid);
    return result;
  }

  std::string Out(const char* name) const { return ReadFile(folder() / ("out/" + std::string(name))); }
  std::string Log(const char* name) const { return ReadFile(folder() / ("log/" + std::string(name))); }

  // Waits until condition holds, for at most half a minute.
  static bool WaitFor(const std::function<bool()>& condition) {
    return WaitUntil(condition, std::chrono::seconds(30));
  }

  // Waits until the agent pid has run its loader (and forgets the sign).
  bool WaitReady(pid_t pid) {
    const std::string ready = folder() / "out/ready";
    bool ok = WaitFor([&] { return std::filesystem::exists(ready) || !Running(pid); });
    ok = ok && std::filesystem::exists(ready);
    readyLine_ = ReadFile(ready);
    std::filesystem::remove(ready);
    RememberSets();
    return ok;
  }
  const std::string& ReadyLine() const { return readyLine_; }

  // Forwards args to the running agent; returns the forwarder's exit value.
  int Forward(const std::vector<std::string>& args, std::string* output = nullptr) {
    return Run(args, output);
  }

  // Notes the semaphore sets of the key files that exist now.
  void RememberSets() { NoteObjects(); }

  // True when no key file of the prefix exists and no remembered semaphore
  // set is left.
  bool NothingLeft() const { return KeyFiles().empty() && SemaphoreSetsLeft().empty(); }

 private:
  std::string readyLine_;
};

#endif  // ZEB_TESTS_STARTUP_AGENT_SANDBOX_H_
