// The debugger that holds a process: a process in a tracing stop is
// continued by its tracer, not by SIGCONT, so whoever names a stopped
// process names its tracer too.
#ifndef ZEB_FOUNDATION_PROCESS_ZEB_TRACER_H_
#define ZEB_FOUNDATION_PROCESS_ZEB_TRACER_H_

#include <sys/types.h>

#include <string>

// The process that traces process pid (its TracerPid); 0 for none, or when
// /proc does not show it.
pid_t TracerOf(pid_t pid);

// The name of the program of process pid as the kernel keeps it; "" when it
// is not shown.
std::string CommandOf(pid_t pid);

#endif  // ZEB_FOUNDATION_PROCESS_ZEB_TRACER_H_
