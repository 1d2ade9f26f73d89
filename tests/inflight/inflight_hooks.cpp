// The program hooks that the agent's foundation calls, for the tests that
// link the element registry and the in-flight tracking.
#include "agent/global_info.h"

void Print() { GInfo.Print(); }
