// The process entry of an agent program (library foundation_agent_main).
#include "foundation/startup/zeb_startup.h"

int main(int argc, char** argv) { return distributed_main(argc, argv); }
