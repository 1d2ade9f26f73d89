// Stand-ins of the subsystem command queue, until the subsystem anchors
// arrive. The subsystem router refuses every registration for now, so no
// subsystem anchor exists: there is no queued command to send and no
// router to end.
#include "agent/zeb_subsystem_commands.h"

void SendQueuedCommands() {}

void TerminateSubsystems() {}
