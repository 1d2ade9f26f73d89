// The connection of a platform process to the agent, as the entry points
// use it: connect (and reconnect only to a new agent instance), write one
// record, fetch the controls, check for a terminate request, and end.
#ifndef ZEB_EXIT_EXIT_CONNECT_H_
#define ZEB_EXIT_EXIT_CONNECT_H_

#include <cstdint>

#include "platform/wyd/wyd_smctrl.h"

class ExitInfo;

// A connection attempt: a new registration replaces the old anchor when it
// succeeds; a failed one never counts as a registration with its agent.
void exit_init(ExitInfo* exitInfo);
// Writes one record, connecting first when needed; dropped without a
// report when there is no connection.
void exit_data(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length);
// Fill the SM control block or the terminate flag; both stay untouched
// when there is no connection.
void exit_controls(ExitInfo* exitInfo, WYDSMCTRL_3* ctl);
void exit_check_term(ExitInfo* exitInfo, uint32_t* terminate);
// Tells the agent that the process ends and drops the registration.
void exit_term(ExitInfo* exitInfo);

#endif  // ZEB_EXIT_EXIT_CONNECT_H_
