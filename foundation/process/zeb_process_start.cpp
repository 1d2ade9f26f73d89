// The start constructor of process records: a process started directly, or
// queued as a start command for a platform subsystem.
#include <strings.h>

#include <cstring>
#include <new>

#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_time.h"

namespace {

// Copies at most max characters of text into a zeroed field.
void CopyField(char* field, const char* text, size_t max) {
  if (text != nullptr) memcpy(field, text, strnlen(text, max));
}

}  // namespace

ProcInfo::ProcInfo(const char* program, const char* args, const char* subsystem,
                   const char* subsystemId) {
  Clear();
  ReleaseToken();
  GetTime(&InitTime);
  TimeIsCreation = 1;
  if (subsystem != nullptr && subsystem[0] != '\0' && strcasecmp(subsystem, "NONE") != 0) {
    IdPending = 1;
    IsSubsystem = 1;
    CopyField(Subsystem, subsystem, ZEB_SUBSYSTEM_NAME_SIZE - 1);
    CopyField(SubsystemId, subsystemId, ZEB_SUBSYSTEM_NAME_SIZE - 1);
    auto* command = new (std::nothrow) ZebCommand;
    if (command == nullptr) {
      StartReason = ZEBRC_FAILED_ALLOCATION;
      return;
    }
    memset(command, 0, sizeof *command);
    command->owner = IssueToken();
    CopyField(command->Name, program, ZEB_COMMAND_TEXT_SIZE - 2);
    CopyField(command->Parameters, args, ZEB_COMMAND_TEXT_SIZE - 2);
    StartReason = static_cast<uint32_t>(
        StartProcessOnSubsystem(subsystem, subsystemId != nullptr ? subsystemId : "", command));
    if (StartReason != 0) {
      delete command;
      ReleaseToken();
    }
    return;
  }
  StartErrno = static_cast<uint32_t>(StartProcess(&id, program, args));
  if (StartErrno == 0)
    IsChild = 1;
  else
    StartReason = ZEB_START_FAILED;
}
