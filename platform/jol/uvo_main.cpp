// The main loop: loader, control channel, and the shutdown sequence.
#include "platform/jol/uvo_main.h"

#include <errno.h>
#include <strings.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/jol/control_protocol.h"
#include "platform/jol/control_server.h"
#include "platform/jol/jol_codes.h"
#include "platform/jol/qnra_timer.h"
#include "platform/jol/requests.h"
#include "platform/jol/table_manager.h"
#include "platform/jol/uvo_log.h"
#include "platform/jol/uvo_subnode.h"

namespace {

// Runs the agent on the thread that calls jolmain, from the loader to an orderly end.
// UVO_RegisterAgentLoader stores the loader in the shared state; jolmain runs it, starts the
// control server and sleeps on wake until UVO_Shutdown sets the flag. The mutex guards these
// fields but is free while the loader and ShutDown run, so either may call UVO_Shutdown.
struct MainState {
  std::mutex mutex;
  std::condition_variable wake;
  bool shutdown_requested = false;
  bool running = false;
  int (*loader)() = nullptr;
};

MainState& Main() {
  static MainState& state = *new MainState;  // usable from static destructors
  return state;
}

void Log(const char* text, const std::string& detail) {
  QNUVO_insert_log("JOLMAIN", text, detail.c_str());
}

// A loader that fails or throws is only logged; jolmain goes on to serve.
void RunLoader(int (*loader)()) {
  try {
    int result = loader();
    if (result != 0) Log("Agent loader returned", std::to_string(result));
  } catch (const std::exception& error) {
    Log("Agent loader failed:", error.what());
  } catch (...) {
    Log("Agent loader failed", "");
  }
}

void ShutDown(jol::ControlServer& server) {
  // New requests are refused before the open ones are ended, so that none slips in behind;
  // accepting is switched on again last, for a later jolmain in the same process.
  jol::SetAcceptingRequests(false);
  server.Stop();
  for (TableManager* manager : jol::RegisteredTables()) manager->Shutdown(0);
  jol::CancelAllTimers();
  jol::ClearSubnodes();
  jol::SetAcceptingRequests(true);
}

}  // namespace

int UVO_RegisterAgentLoader(int (*loader)()) {
  if (!loader) return JOL_BAD_ARGUMENT;
  MainState& state = Main();
  std::lock_guard<std::mutex> hold(state.mutex);
  state.loader = loader;
  return JOL_OK;
}

int jolmain(int argc, char** argv) {
  MainState& state = Main();
  int (*loader)() = nullptr;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    // Testing and setting running under one lock lets only one of several callers through.
    if (state.running) return JOL_BUSY;
    state.running = true;
    loader = state.loader;
  }
  for (int i = 1; i < argc; ++i)
    if (!argv[i] || strcasecmp(argv[i], "fast") != 0)
      Log("Argument ignored:", argv[i] ? argv[i] : "");

  if (loader) RunLoader(loader);
  jol::ControlServer server;
  const std::string socket = jol::SocketPath(program_invocation_short_name);
  // A failed start does not end the agent: it still waits below for UVO_Shutdown.
  jol::Status status = server.Start(socket);
  // The user who started the agent learns where jolctl reaches it, or why
  // it cannot.
  if (status.ok()) {
    fprintf(stderr, "%s: control socket %s\n", program_invocation_short_name,
            std::filesystem::absolute(socket).lexically_normal().c_str());
  } else {
    Log("No control channel:", status.message());
    fprintf(stderr, "%s: no control socket, jolctl cannot reach the agent: %s\n",
            program_invocation_short_name, status.message().c_str());
  }
  fflush(stderr);

  {
    std::unique_lock<std::mutex> hold(state.mutex);
    // The flag is tested before sleeping, so a shutdown asked for during the loader is not lost.
    state.wake.wait(hold, [&] { return state.shutdown_requested; });
  }
  ShutDown(server);

  std::lock_guard<std::mutex> hold(state.mutex);
  // Cleared only after ShutDown, so requests repeated meanwhile count as this one and do not end
  // the next run.
  state.shutdown_requested = false;
  state.running = false;
  return 0;
}

int UVO_Shutdown(int) {
  MainState& state = Main();
  std::lock_guard<std::mutex> hold(state.mutex);
  state.shutdown_requested = true;
  state.wake.notify_all();
  return JOL_OK;
}
