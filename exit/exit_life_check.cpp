// The period of the agent's life check in the exit library. Alone in its
// file, so that a test build's own AgentLifeCheck takes its place.
#include "exit/exit_anchor.h"

std::chrono::milliseconds AgentLifeCheck() { return std::chrono::milliseconds{100}; }
