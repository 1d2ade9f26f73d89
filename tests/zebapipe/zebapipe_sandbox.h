// A sandbox for tests of the real zebapipe: a temporary folder that serves as
// BRUMEL_VESK_HOME (control socket, forwarded-command file), QNUVO_LOG_PATH
// (framework log, trace files) and the home of a copy of the example
// directory; a key-file prefix of its own; a fast framework time scale. It
// runs zebapipe, jolctl and stand-in platform processes with that
// environment, and checks that no key file and no System V object of the
// sandbox is left behind. Its programs key with a project id of its own.
#ifndef ZEB_TESTS_ZEBAPIPE_ZEBAPIPE_SANDBOX_H_
#define ZEB_TESTS_ZEBAPIPE_ZEBAPIPE_SANDBOX_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/line_process.h"
#include "tests/support/loopback.h"
#include "tests/support/sandbox.h"
#include "tests/support/text_search.h"

// One row of a jolctl answer: column name to value.
using Row = std::map<std::string, std::string>;

// The rows of a jolctl answer: a header of column names, then one
// tab-separated line per row.
inline std::vector<Row> ParseRows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> names;
  if (std::getline(in, line)) {
    std::istringstream header(line);
    for (std::string name; std::getline(header, name, '\t');) names.push_back(name);
  }
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    Row row;
    std::istringstream fields(line);
    std::string value;
    for (const std::string& name : names) {
      std::getline(fields, value, '\t');
      row[name] = value;
    }
    rows.push_back(row);
  }
  return rows;
}

// A stand-in platform process (tools/platform_process) that loads the exit
// library, driven line by line: each command gets one reply line.
using PlatformProcess = LineProcess;

class ZebapipeSandbox : public Sandbox {
 public:
  ZebapipeSandbox() : Sandbox("zp") {
    std::filesystem::create_directories(folder() / "mgmt/bin");
    std::filesystem::create_directories(folder() / "log");
    std::filesystem::copy_file(EXAMPLE_DIRECTORY, folder() / "directory.ldif");
    Set("ZEB_KEYFILEPREFIX", prefix());
    KeyWithAnIdOfItsOwn();
    Set("BRUMEL_VESK_HOME", folder().path());
    Set("QNUVO_LOG_PATH", folder() / "log");
    Set("WYDDIRURL", "FILE://" + (folder() / "directory.ldif"));
    Set("WYDNODENAME", "EXAMPLENODE");
    Set("JOL_HOSTNAME", "examplenode.example.lan");
    Set("JOL_TIME_SCALE", "1000");
    // The address list names loopback only and looks no name up; the HTTP
    // server listens on loopback, on a port of its own.
    Set("NVO_INTERFACES", "lo");
    Set("NVO_NAMES", "off");
    Set("HXV_ADDRESS", "127.0.0.1");
    Set("HXV_PORT", std::to_string(FreeLoopbackPort()));
  }

  // Ends the platform processes still running; the sandbox ends the rest.
  ~ZebapipeSandbox() {
    for (const auto& platform : platforms_) platform->Kill();
  }

  // Starts program with args; its standard input comes from the file input
  // (none: /dev/null), its standard output and error go to a file that
  // Output(pid) reads.
  pid_t Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "/dev/null") {
    return Spawn(program, args, input);
  }

  pid_t StartAgent(const std::vector<std::string>& args = {}) { return Start(ZEBAPIPE_PATH, args); }

  // The platform processes started from now on load the exit library at
  // path (ZEBSPIPE_PATH, the shipped one, by default).
  void UseExitLibrary(const std::string& path) { exitLibrary_ = path; }

  // Starts a platform process for the named object (type business, bridge
  // or client) and waits until it has loaded the exit; null when it failed.
  PlatformProcess* StartPlatform(const std::string& type, const std::string& name) {
    const std::string errors = folder() / ("platform" + std::to_string(platforms_.size()) + ".err");
    platforms_.push_back(std::make_unique<PlatformProcess>(
        std::vector<std::string>{PLATFORM_PROCESS_PATH, exitLibrary_}, Environment(), errors));
    PlatformProcess* platform = platforms_.back().get();
    if (platform->ReadLine().rfind("ready", 0) != 0) return nullptr;
    if (platform->Call("element " + type + " " + name) != "element") return nullptr;
    if (platform->Call("node EXAMPLENODE") != "node") return nullptr;
    return platform;
  }

  // Runs program to its end; returns its exit value, its output in output.
  int Run(const std::string& program, const std::vector<std::string>& args,
          std::string* output = nullptr) {
    pid_t pid = Start(program, args);
    int result = Wait(pid);
    if (output != nullptr) *output = Output(pid);
    return result;
  }

  // Forwards args to the running agent through a second zebapipe; a
  // forward that fails shows what the forwarder said.
  int Forward(const std::vector<std::string>& args) {
    std::string said;
    const int result = Run(ZEBAPIPE_PATH, args, &said);
    if (result != 0) std::cerr << "zebapipe " << args[0] << " ended " << result << ":\n" << said;
    return result;
  }

  // Sends one request to the agent's control channel; jolctl's exit value.
  int Jolctl(const std::vector<std::string>& request, std::string* output = nullptr) {
    std::vector<std::string> args = {"-a", "zebapipe"};
    args.insert(args.end(), request.begin(), request.end());
    return Run(JOLCTL_PATH, args, output);
  }

  // The exit value of pid, or 128 + the signal that ended it. Waits at most
  // two minutes; then the process is killed and -1 returned.
  int Wait(pid_t pid) { return WaitAtMost(pid, std::chrono::seconds(120)); }

  std::string FrameworkLog() const { return ReadFile(folder() / "log/zebapipe.log"); }

  // Waits until the framework log holds text at least count times.
  bool WaitForLog(const std::string& text, int count = 1) {
    return WaitFor([&] { return CountOf(FrameworkLog(), text) >= count; });
  }
  // Waits until the output of pid holds text at least count times.
  bool WaitForOutput(pid_t pid, const std::string& text, int count = 1) {
    return WaitFor([&] { return CountOf(Output(pid), text) >= count; });
  }
  // Waits until the agent has completed its initialisation for the
  // starts-th time and the framework's control channel answers (the
  // framework opens it once the agent's loader has returned, not in step
  // with the completion message); then notes its System V objects. False
  // when the agent ended.
  bool WaitUntilServing(pid_t agent, int starts = 1) {
    if (!WaitForLog("Initialization Complete", starts)) return false;
    if (!WaitFor([&] { return !Running(agent) || Jolctl({"identity"}) == 0; }) || !Running(agent))
      return false;
    NoteObjects();
    return true;
  }
  // Starts the agent and waits until it serves; -1 when it ended.
  pid_t StartServingAgent() {
    pid_t agent = StartAgent();
    return WaitUntilServing(agent) ? agent : -1;
  }

  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    return WaitUntil(condition, limit);
  }

 private:
  std::string exitLibrary_ = ZEBSPIPE_PATH;
  std::vector<std::unique_ptr<PlatformProcess>> platforms_;
};

#endif  // ZEB_TESTS_ZEBAPIPE_ZEBAPIPE_SANDBOX_H_
