// The platform agent's main module: the loader that the framework calls, the
// initialisation thread that creates the shared-memory anchor and runs the
// two registration-wait threads, and the shutdown after the framework's main
// loop has ended. zeb_main and Print, the foundation's hooks, are declared in
// foundation/startup/zeb_program.h.
#ifndef ZEB_ZEBAPIPE_ZEB_MAIN_H_
#define ZEB_ZEBAPIPE_ZEB_MAIN_H_

#include <cstdint>

#include "foundation/sysv/zeb_common_area.h"

// Sizes of the first entry tables.
inline constexpr uint32_t ZEB_APPLICATION_TABLE_SIZE =
    ZEB_APPLICATION_ENTRIES * ZEB_APPLICATION_ENTRY_SIZE;
inline constexpr uint32_t ZEB_SUBSYSTEM_TABLE_SIZE = ZEB_SUBSYSTEM_ENTRIES * ZEB_SUBSYSTEM_ENTRY_SIZE;
static_assert(ZEB_APPLICATION_TABLE_SIZE == 21640);
static_assert(ZEB_SUBSYSTEM_TABLE_SIZE == 22200);

// Period of the "Activity" timer in seconds.
inline constexpr unsigned long ZEB_ACTIVITY_SECONDS = 60;

// The loader, called once by the framework inside jolmain: returns 0. When a
// step fails, the agent reports it and shuts down at once with a failure
// exit value.
int MyLoadAgents();

// Thread routines: the initialisation and the two registration-wait loops.
// The initialisation publishes the anchor and starts the wait loops under
// the anchor gate (zebapipe/zeb_anchor_gate.h), or gives start-up up once
// shutdown has been requested.
void* Initialization(void*);
void* WaitForNewInlineService(void*);
void* WaitForNewSubsystem(void*);

// The agent's part of the shutdown, after jolmain has returned: start-up is
// ended or abandoned, the anchor's waits end, the initialisation thread tears
// the anchor down and every timer thread has ended when it returns.
void Terminate();

// The agent's exit value: 0, or ZEB_EXIT_FAILURE once a failure was
// recorded (the agent could not start, or a registration wait loop failed).
int AgentExitValue();
void RecordFailure();
// RecordFailure, then asks for the agent's shutdown.
void ShutDownAfterFailure();

#endif  // ZEB_ZEBAPIPE_ZEB_MAIN_H_
