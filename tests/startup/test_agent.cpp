// A small agent program for the start-up tests. Its hooks run the framework
// stand-in's main loop (the operator log goes to the framework log once the
// loader has run) and record what reaches them in files of the folder named
// by TEST_AGENT_OUTPUT:
//   ready     written once the loader has run: the argument count and the
//             arguments after the program's path, each in <>
//   commands  one such line per command line that reaches AgentCommandHandler;
//             the command "SLEEP ms" first writes the file sleeping and keeps
//             the command thread busy; "RESULT n" gives the result n (other
//             commands give 0)
// Further settings:
//   TEST_AGENT_HOLD_TRACE  set: the loader never releases the Trace mutex
//   TEST_AGENT_STUBBORN    set: the first end of the main loop is not
//                          acknowledged; the loop runs again until the
//                          foundation repeats its shutdown request
//   TEST_AGENT_RESULT      zeb_main's result, 0 by default
//   TEST_AGENT_TAKE_KEYS   "SUFFIX COUNT": as another program would, takes
//                          the keys of the first COUNT files that the agent
//                          makes to replace its key file of that suffix
//                          (".sem.args", ".sem.alive"), each with a set of
//                          one semaphore made before the agent looks at
//                          the key; their ids go to the file taken
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/startup/zeb_agent_state.h"
#include "foundation/startup/zeb_diagnostics.h"
#include "foundation/base/zeb_log.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/base/zeb_trace.h"
#include "foundation/sysv/zeb_key.h"
#include "platform/jol/uvo_main.h"

ZEB_TRACE_UNIT("ZEB.testagent")

namespace {

std::string commandLine;  // of the agent, for the ready file

std::string OutputPath(const char* name) {
  const char* folder = getenv("TEST_AGENT_OUTPUT");
  return std::string(folder != nullptr ? folder : ".") + "/" + name;
}

std::string Describe(int argc, char** argv) {
  std::string line = std::to_string(argc);
  for (int i = 1; i < argc; ++i) line += " <" + std::string(argv[i]) + ">";
  return line;
}

// TEST_AGENT_TAKE_KEYS: the suffix and how many keys are still to take.
std::string takenSuffix;
int keysToTake = 0;

void TakeKey(const char* path, int32_t key) {
  if (keysToTake == 0 || std::string(path).find(takenSuffix + ".") == std::string::npos) return;
  const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) return;  // taken already
  --keysToTake;
  std::ofstream(OutputPath("taken"), std::ios::app) << id << '\n';
}

// Installed before main: the agent makes its fixed key files before
// zeb_main runs.
const bool keysTaken = [] {
  const char* take = getenv("TEST_AGENT_TAKE_KEYS");
  if (take == nullptr || *take == '\0') return false;
  const std::string setting = take;
  takenSuffix = setting.substr(0, setting.find(' '));
  keysToTake = atoi(setting.c_str() + setting.find(' ') + 1);
  keyFileWatcher = TakeKey;
  return true;
}();

int Loader() {
  static bool loaded = false;
  if (loaded) return 0;
  loaded = true;
  DynamicTraceInit();
  SnapshotInit();
  zebLogOk();
  if (getenv("TEST_AGENT_HOLD_TRACE") == nullptr) TraceUnlock();
  // Written whole and renamed, so that a test never reads half of it.
  const std::string ready = OutputPath("ready");
  std::ofstream(ready + ".new") << commandLine << '\n';
  rename((ready + ".new").c_str(), ready.c_str());
  return 0;
}

}  // namespace

int zeb_main(int argc, char** argv) {
  commandLine = Describe(argc, argv);
  UVO_RegisterAgentLoader(Loader);
  jolmain(argc, argv);
  if (getenv("TEST_AGENT_STUBBORN") != nullptr) jolmain(argc, argv);
  TerminateInProgress = 0;
  const char* result = getenv("TEST_AGENT_RESULT");
  return result != nullptr ? atoi(result) : 0;
}

int AgentCommandHandler(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "SLEEP") {
    std::ofstream(OutputPath("sleeping")) << argv[2] << '\n';
    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[2])));
  }
  std::ofstream(OutputPath("commands"), std::ios::app) << Describe(argc, argv) << '\n';
  return argc >= 3 && std::string(argv[1]) == "RESULT" ? atoi(argv[2]) : 0;
}

void Print() { ZEB_FLOW("test agent snapshot: dynamic trace %d", Trace); }
