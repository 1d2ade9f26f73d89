// The program hooks that the agent's main module supplies, for the tests of
// the agent core, which run without it.
#include "agent/global_info.h"
#include "foundation/startup/zeb_program.h"

void Print() { GInfo.Print(); }

