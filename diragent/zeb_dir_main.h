// The directory agent's main module: the framework loader and its
// identity, the Initialization thread, the automation command callback and
// the shutdown after the framework's main loop. The foundation's hooks
// zeb_main, AgentCommandHandler and Print are declared in
// foundation/startup/zeb_program.h.
#ifndef ZEB_DIRAGENT_ZEB_DIR_MAIN_H_
#define ZEB_DIRAGENT_ZEB_DIR_MAIN_H_

class QnuvoAutomationCapsule;

// Pause of the Initialization thread before it releases the framework log,
// in framework seconds (the framework's time scale shortens it).
inline constexpr double ZEB_DIR_INITIALIZATION_PAUSE = 20;

// The loader, called once by the framework inside jolmain: sets the
// identity, discovers and connects the servers, opens the trace files,
// registers the tables and starts Initialization. Returns 0.
int MyLoadAgents();

// Thread routine: after the pause (cut short by shutdown) it releases the
// framework log, which replays the messages queued so far, and logs the
// completion message. Returns null.
void* Initialization(void*);

// Automation commands for product code "EB": the words after the text's
// first three characters go to AgentCommandHandler, whose value (1)
// becomes the command's result (10 when the text cannot be copied).
// Returns 0.
int EBCommandCallback(QnuvoAutomationCapsule* capsule);

// After the framework's main loop: ends the framework's shutdown requests,
// ends Initialization, cancels every server's timer, waits for the timers'
// samples and deletes the servers.
void Terminate();

#endif  // ZEB_DIRAGENT_ZEB_DIR_MAIN_H_
