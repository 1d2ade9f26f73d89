// The program hooks that the agent's main module supplies, for the tests of
// the directory client, which run without it.
#include "agent/global_info.h"
#include "foundation/zeb_program.h"
#include "foundation/zeb_proc.h"
#include "foundation/zeb_reason.h"

void Print() { GInfo.Print(); }

unsigned long StartProcessOnSubsystem(const char*, const char*, ZebCommand*) {
  return ZEB_NO_SUBSYSTEM;
}
