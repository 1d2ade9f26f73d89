// Stand-ins of the automation command interface, until the command handler
// and the element list's command entry points arrive: every command is
// refused with ZEBRC_CMD_INVALID_COMMAND, reported as a warning so that the
// operator sees that it was not carried out.
#include "agent/zeb_automation.h"
#include "foundation/zeb_error.h"
#include "foundation/zeb_program.h"
#include "foundation/zeb_trace.h"
#include "platform/jol/automation.h"
#include "platform/jol/qnuvo.h"

ZEB_TRACE_UNIT("ZEB.agent.command")

namespace {

unsigned RefuseCommand(const char* function, const char* command) {
  ZEB_FLOW("Command not carried out: %s", command != nullptr ? command : "");
  ZEB_ERROR(function, ZEBRC_CMD_INVALID_COMMAND, 0, ZEB_SEVERITY_WARNING);
  return ZEBRC_CMD_INVALID_COMMAND;
}

}  // namespace

int AgentCommandHandler(int argc, char** argv) {
  ZEB_ENTRY("AgentCommandHandler");
  return static_cast<int>(RefuseCommand("AgentCommandHandler", argc > 1 ? argv[1] : nullptr));
}

long EBCommandCallback(QnuvoAutomationCapsule* capsule) {
  ZEB_ENTRY("EBCommandCallback");
  capsule->SetResults(RefuseCommand("EBCommandCallback", capsule->Command()));
  qnuvo::FinishedAutomationCommand(capsule->Request(), capsule);
  return 0;
}
