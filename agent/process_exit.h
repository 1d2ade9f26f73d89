// The end of the agent process after a failure that leaves it unable to serve
// its registrations: a trace, the operator message "Process Exiting <status>"
// and an immediate exit with a non-zero status, without the shutdown sequence.
#ifndef ZEB_AGENT_PROCESS_EXIT_H_
#define ZEB_AGENT_PROCESS_EXIT_H_

inline constexpr int ZEB_FAILURE_EXIT_STATUS = 1;

[[noreturn]] void EndAgentProcess();

#endif  // ZEB_AGENT_PROCESS_EXIT_H_
