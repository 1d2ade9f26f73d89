// The restart-file seam of zebapipe_stepped, the agent's test build: a slow
// disk, and an end at a step of a rewrite, as its environment asks (each
// read once):
//   ZEB_TEST_RESTART_SYNC_MS   every rewrite's new file takes this many
//                              milliseconds more to sync
//   ZEB_TEST_RESTART_KILL_STEP the step ("rewrite:written", "rewrite:synced"
//                              before the rename, "rewrite:renamed" after
//                              it) at which the agent kills itself (SIGKILL)
//   ZEB_TEST_RESTART_KILL_AT   at which passage of that step (default 1)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "elements/restart_file.h"

namespace {

long Number(const char* name, long fallback) {
  const char* text = getenv(name);
  return text != nullptr ? strtol(text, nullptr, 10) : fallback;
}

}  // namespace

void RestartFileStep(const char* step) {
  static const long syncMs = Number("ZEB_TEST_RESTART_SYNC_MS", 0);
  static const char* const killStep = getenv("ZEB_TEST_RESTART_KILL_STEP");
  static std::atomic<long> passagesLeft{Number("ZEB_TEST_RESTART_KILL_AT", 1)};
  if (strcmp(step, "rewrite:written") == 0 && syncMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(syncMs));
  if (killStep != nullptr && strcmp(step, killStep) == 0 && --passagesLeft == 0)
    kill(getpid(), SIGKILL);
}
