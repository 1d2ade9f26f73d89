// What the main module uses of the platform subsystems' anchors: the queued
// process-start commands that the activity check sends, and the end of
// every subsystem router at shutdown.
#ifndef ZEB_AGENT_ZEB_SUBSYSTEM_COMMANDS_H_
#define ZEB_AGENT_ZEB_SUBSYSTEM_COMMANDS_H_

// Moves the queued commands of every subsystem into their entries' slots.
void SendQueuedCommands();

// Ends every subsystem router and waits for each; the list is empty after.
void TerminateSubsystems();

#endif  // ZEB_AGENT_ZEB_SUBSYSTEM_COMMANDS_H_
