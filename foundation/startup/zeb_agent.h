// The life of an agent around its program's zeb_main: the log's message ids,
// the command thread that serves forwarded command lines, the diagnostics
// threads and the termination thread, and their orderly end.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_AGENT_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_AGENT_H_

// Runs the agent: starts the foundation's threads, calls zeb_main and ends
// the threads once it has returned. Returns zeb_main's result.
int uvo_main(int argc, char** argv);

// Carries out one forwarded command line: SHUTDOWN and ABEND request the
// agent's shutdown, TRACE a toggle of the dynamic trace, SNAPSHOT a snapshot
// (the words in any case); any other goes to AgentCommandHandler. Returns
// the command's result: 0 for the foundation's words, else the handler's.
int uvo_processCommand(int argc, char** argv);

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_AGENT_H_
