// zebualu for the crash tests: the same run, linked with a zebuStep of its
// own that ends the process (SIGKILL) at the n-th passage of a named step.
//   ZEBU_TEST_KILL_STEP  the step's name
//   ZEBU_TEST_KILL_AT    which passage (default 1)
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "auditlog/zebu_steps.h"
#include "utility/zebu_qim.h"

namespace {

const char* killStep = nullptr;
long killAt = 1;

}  // namespace

void zebuStep(const char* step) {
  if (killStep == nullptr || strcmp(step, killStep) != 0 || --killAt != 0) return;
  fflush(stdout);
  kill(getpid(), SIGKILL);
}

int main(int, char** argv) {
  killStep = getenv("ZEBU_TEST_KILL_STEP");
  if (const char* at = getenv("ZEBU_TEST_KILL_AT")) killAt = strtol(at, nullptr, 10);
  zebuQIM qim;
  return qim.run(argv);
}
