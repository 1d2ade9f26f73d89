// The agent's automation command interface as the main module registers it:
// the framework's command callback for product code "EB". Forwarded command
// lines reach the foundation's hook AgentCommandHandler
// (foundation/startup/zeb_program.h).
#ifndef ZEB_AGENT_ZEB_AUTOMATION_H_
#define ZEB_AGENT_ZEB_AUTOMATION_H_

class QnuvoAutomationCapsule;

// Carries out the capsule's command; the command result goes back through
// the capsule. Returns 0.
long EBCommandCallback(QnuvoAutomationCapsule* capsule);

// The command words of AgentCommandHandler, on one line for a user.
const char* AgentCommandWords();

// The options that AgentCommandHandler's words take, as getopt takes them
// ("a:c:d..."): a forwarded command line may begin with any of them.
const char* AgentCommandOptions();

#endif  // ZEB_AGENT_ZEB_AUTOMATION_H_
