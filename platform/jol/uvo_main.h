// The framework's main loop. An agent registers its loader (and its command
// callbacks) and hands its main thread to jolmain, which returns only when the
// agent is shut down.
#ifndef ZEB_PLATFORM_JOL_UVO_MAIN_H_
#define ZEB_PLATFORM_JOL_UVO_MAIN_H_

// Registers the agent's loader, which jolmain calls once. Returns 0, or
// JOL_BAD_ARGUMENT for a null loader.
int UVO_RegisterAgentLoader(int (*loader)());

// Runs the agent: calls the loader on the calling thread, opens the control
// channel and serves until UVO_Shutdown. Then it stops taking requests, waits
// for running samples and commands, deletes the table objects of open
// requests, cancels every timer and forgets the subnodes before it returns 0.
// The only argument it knows is "fast" (in any case); others are logged and
// ignored. Returns JOL_BUSY when jolmain already runs.
int jolmain(int argc, char** argv);

// Asks the main loop to end; may be repeated and called from any thread. A
// request made before jolmain runs ends its loop as soon as the loader has
// returned. Returns 0.
int UVO_Shutdown(int reason);

#endif  // ZEB_PLATFORM_JOL_UVO_MAIN_H_
