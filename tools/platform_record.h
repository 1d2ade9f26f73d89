// The stand-in platform process's record command: a record of any type whose
// bytes the script gives in hexadecimal, handed to the exit's entry point of
// that type, so that a script can make the exit write any record that it
// can write: events with times and names of its choosing, alerts with
// chosen data bytes, records of no events.
//
//   record TYPE HEX...
//
// TYPE is perf, ete, inflight, workflow or alert, or the record type's
// number (3, 1, 2, 5, 4). HEX is the record as the agent reads it from the
// data queue (foundation/dataqueue/zeb_queue_records.h), in hexadecimal digits that
// may be split over several words. The exit writes performance, end-to-end,
// in-flight and workflow records as the platform hands them over, and
// composes an alert record from the platform's error detail; a record that
// the exit would write other than as given is refused with the reason: a
// length other than its count gives, an alert whose pointer slots are not 0,
// whose text is not one NUL-terminated text at its end. The exit's own rules
// still apply: it writes no in-flight record without a return address.
#ifndef ZEB_TOOLS_PLATFORM_RECORD_H_
#define ZEB_TOOLS_PLATFORM_RECORD_H_

#include <cstdint>

#include "exit/exit_platform.h"
#include "tools/script_lines.h"

// Sends the record that words (the command line) give through exit; the
// entry point's result. A bad line ends the script.
uint32_t SendRecord(const WYDEXITFUNCS& exit, WYDYDTL* ctl, const ScriptWords& words);

#endif  // ZEB_TOOLS_PLATFORM_RECORD_H_
