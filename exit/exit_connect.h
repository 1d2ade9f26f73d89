// The connection of a platform process to the agent, as the entry points
// use it: connect, write one record, fetch the controls, check for a
// terminate request, and end. A registration ends when its agent ends or is
// replaced, or when the agent ends the registration itself; the process then
// registers anew, with the same agent only in the last case.
#ifndef ZEB_EXIT_EXIT_CONNECT_H_
#define ZEB_EXIT_EXIT_CONNECT_H_

#include <cstdint>

#include "platform/wyd/wyd_smctrl.h"

class ExitInfo;

// A connection attempt: a new registration replaces the old anchor when it
// succeeds; a failed one never counts as a registration with its agent.
// One that the agent left unanswered for max_wait while it runs on (it is
// stopped, say) is kept: later attempts look for its answer without a wait
// until the answer comes or the agent drops the claim or ends, so that
// records written meanwhile are counted lost at once.
void exit_init(ExitInfo* exitInfo);
// Writes one record, connecting first when needed. A record that its
// registration refuses because the registration has ended goes once more
// through a new one. Without a connection it waits in the local cache of
// the last registration until the next registration takes it over, with
// the records that the ended agent left unread in its queue; a process
// that never registered drops it without a report. Records that the queue
// loses (a full local cache) are reported where they are lost; the
// connection stays.
void exit_data(ExitInfo* exitInfo, uint32_t type, const void* data, uint32_t length);
// Counts a record that a write with this result lost (none for 0 and 87),
// to be sent to the next agent that the process reaches in a DataLost
// record: ahead of its next record, or at its next control or terminate
// check, once its local cache is empty.
void exit_count_lost(ExitInfo* exitInfo, uint32_t result);
// Fill the SM control block or the terminate flag; both stay untouched
// when there is no connection.
void exit_controls(ExitInfo* exitInfo, WYDSMCTRL_3* ctl);
void exit_check_term(ExitInfo* exitInfo, uint32_t* terminate);
// Tells the agent that the process ends and drops the registration: the
// local cache goes out as far as the agent takes it within max_wait, and
// what is left is reported as lost. Records left in a queue that the agent
// closed after its last read go out through a new registration with it.
void exit_term(ExitInfo* exitInfo);

#endif  // ZEB_EXIT_EXIT_CONNECT_H_
