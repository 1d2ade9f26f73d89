// Process identity, process records and their owner tokens.
#include "foundation/startup/zeb_proc.h"

#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "foundation/sysv/zeb_platform.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.proc")

namespace {

// Maps owner tokens to the records that issued them and back. Tokens are
// never 0 and not reused while their record holds them.
struct TokenRegistry {
  std::mutex mutex;
  std::unordered_map<const ProcInfo*, uint32_t> tokenOf;
  std::unordered_map<uint32_t, ProcInfo*> ownerOf;
  uint32_t next = 1;
};

TokenRegistry& Tokens() {
  static TokenRegistry* registry = new TokenRegistry;
  return *registry;
}

// Equal names of a record: both compared within the field width.
int NamesEqual(const char* field, const char* name) {
  // Without regard to case, as a subsystem is found for its commands: a
  // record whose names differ only in case is that subsystem's.
  return strncasecmp(field, name != nullptr ? name : "", ZEB_SUBSYSTEM_NAME_SIZE) == 0;
}

// What /proc/PID/stat tells of a process.
struct ProcessStat {
  char state = 0;
  unsigned long flags = 0;
  long threads = 0;
  unsigned long long startTicks = 0;  // its start, in clock ticks since boot
};

// Reads /proc/PID/stat: false when the process is not there.
bool ReadStat(pid_t pid, ProcessStat* stat) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = fopen(path, "re");
  if (file == nullptr) return false;
  char line[1024];
  const bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  // "pid (command) state ppid pgrp session tty tpgid flags ... num_threads
  // itrealvalue starttime": the command may hold blanks and brackets.
  const char* end = read ? strrchr(line, ')') : nullptr;
  return end != nullptr &&
         sscanf(end + 1,
                " %c %*d %*d %*d %*d %*d %lu %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld %*d %llu",
                &stat->state, &stat->flags, &stat->threads, &stat->startTicks) == 4;
}

// 1 when the single-threaded process pid has ended, or is ending, but its
// parent has not yet reaped it: it no longer runs, although signals can
// still be sent to it. A dying process releases its semaphores before it
// becomes a zombie, so the process's kernel flag "exiting" counts too.
int HasEnded(pid_t pid) {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  ProcessStat stat;
  if (!ReadStat(pid, &stat)) return 0;
  return (stat.state == 'Z' || stat.state == 'X' || (stat.flags & kExiting) != 0) &&
         stat.threads <= 1;
}

}  // namespace

int IsPidActive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM) && !HasEnded(pid);
}

int StartedAfter(pid_t pid, time_t when) {
  ProcessStat stat;
  struct timespec now, sinceBoot;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (pid <= 0 || !ReadStat(pid, &stat) || ticksPerSecond <= 0 ||
      clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
    return 0;
  // The start is counted in clock ticks since the boot; the real-time clock
  // less the time since the boot places it. when is a whole second, as the
  // kernel records a making: whatever was made then was made before when + 1,
  // and a second more covers the clocks' roundings.
  const long double started = now.tv_sec + now.tv_nsec / 1e9L -
                              (sinceBoot.tv_sec + sinceBoot.tv_nsec / 1e9L) +
                              static_cast<long double>(stat.startTicks) / ticksPerSecond;
  return started > static_cast<long double>(when) + 2;
}

int IsCreatorActive(pid_t pid, time_t created) {
  return IsPidActive(pid) && !StartedAfter(pid, created);
}

int32_t PidOf(const ZebId* id) {
  int32_t pid;
  memcpy(&pid, id->ProcessId, sizeof pid);
  return pid;
}

int IsSameProcess(const ZebId* a, const ZebId* b) {
  return memcmp(a->ProcessId, b->ProcessId, ZEB_PROCESS_ID_COMPARED) == 0;
}

void SetId(ZebId* id, const char*, const char*) {
  memset(id, 0, sizeof *id);
  id->IdType = ZebIdUnix;
  int32_t pid = static_cast<int32_t>(getpid());
  memcpy(id->ProcessId, &pid, sizeof pid);
}

int IsProcessActive(const ZebId* id, int isChild) {
  pid_t pid = PidOf(id);
  // 0 and negative ids name groups of processes, never one process.
  if (pid <= 0) {
    ZEB_FLOW("%d not Active", static_cast<int>(pid));
    return 0;
  }
  if (isChild) {
    pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) {
      ZEB_FLOW("%d not Active", static_cast<int>(pid));
      return 0;
    }
    if (reaped < 0 && errno != ECHILD)
      ZEB_FLOW("waitpid on pid %d failed, errno = %d", static_cast<int>(pid), errno);
  }
  if (IsPidActive(pid)) {
    ZEB_FLOW("%d Active", static_cast<int>(pid));
    return 1;
  }
  ZEB_FLOW("%d not Active", static_cast<int>(pid));
  return 0;
}

void ProcInfo::Clear() { memset(static_cast<void*>(this), 0, sizeof *this); }

ProcInfo::ProcInfo() {
  Clear();
  ReleaseToken();
  SetId(&id, nullptr, nullptr);
  GetTime(&InitTime);
}

ProcInfo::ProcInfo(const ProcInfo* other) {
  ReleaseToken();
  if (other != nullptr) {
    *this = *other;
    return;
  }
  Clear();
  GetTime(&InitTime);
}

int ProcInfo::IsProcessActive() {
  if (IdPending || IsSubsystem) return 1;
  int active = ::IsProcessActive(&id, static_cast<int>(IsChild));
  if (!active) IsChild = 0;
  return active;
}

int ProcInfo::IsPidValid() const {
  return IsSubsystem || TimeCompare(&BootTime, &InitTime) < 0;
}

int ProcInfo::IsPidOld(const WYDTIMESTAMP* t, const char* subsystem,
                       const char* subsystemId) const {
  return IsSubsystem && NamesEqual(Subsystem, subsystem) && NamesEqual(SubsystemId, subsystemId) &&
         TimeCompare(&InitTime, t) < 0;
}

int ProcInfo::IsIdSame(const ZebId* other, const char* subsystem, const char* subsystemId) const {
  if (IsSubsystem && !(NamesEqual(Subsystem, subsystem) && NamesEqual(SubsystemId, subsystemId)))
    return 0;
  return IsSameProcess(&id, other);
}

int ProcInfo::IsIdSame(const ProcInfo* other) const {
  return TimeEqual(&InitTime, &other->InitTime) &&
         IsIdSame(&other->id, other->Subsystem, other->SubsystemId);
}

int ProcInfo::IsSame(ProcInfo* other) const {
  Print();
  other->Print();
  if (IdPending || other->IdPending) return 0;
  // A record read back from the restart file for a process that connected
  // before is the very record the process sends again.
  if (TimeIsCreation != 1 || other->TimeIsCreation != 0) return IsIdSame(other);
  // A connecting process does not know the subsystem that started it: the
  // process alone decides, for a subsystem-run record too.
  if (!IsSameProcess(&id, &other->id)) return 0;
  other->InitTime = InitTime;
  other->TimeIsCreation = 1;
  return 1;
}

void ProcInfo::CompleteId(const ZebHandle* handle) {
  id = handle->id;
  IdPending = 0;
  ReleaseToken();
}

int ProcInfo::IsHandleSame(const ZebHandle* handle) const {
  uint32_t token = Token();
  return token != 0 && handle->owner == token;
}

uint32_t ProcInfo::IssueToken() {
  TokenRegistry& registry = Tokens();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto old = registry.tokenOf.find(this);
  if (old != registry.tokenOf.end()) {
    registry.ownerOf.erase(old->second);
    registry.tokenOf.erase(old);
  }
  uint32_t token;
  do {
    token = registry.next++;
  } while (token == 0 || registry.ownerOf.count(token) != 0);
  registry.tokenOf[this] = token;
  registry.ownerOf[token] = this;
  return token;
}

uint32_t ProcInfo::Token() const {
  TokenRegistry& registry = Tokens();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto found = registry.tokenOf.find(this);
  return found != registry.tokenOf.end() ? found->second : 0;
}

void ProcInfo::ReleaseToken() const {
  TokenRegistry& registry = Tokens();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto found = registry.tokenOf.find(this);
  if (found == registry.tokenOf.end()) return;
  registry.ownerOf.erase(found->second);
  registry.tokenOf.erase(found);
}

ProcInfo* ProcInfo::FromToken(uint32_t token) {
  TokenRegistry& registry = Tokens();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto found = registry.ownerOf.find(token);
  return found != registry.ownerOf.end() ? found->second : nullptr;
}

void ProcInfo::Print() const {
  if (!zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("IdType = %u", id.IdType);
  ZEB_FLOW("TimeIsCreation = %u", TimeIsCreation);
  TimePrint("InitTime = %s", &InitTime);
  ZEB_FLOW("IsChild = %u", IsChild);
  ZEB_FLOW("IsSubsystem = %u", IsSubsystem);
  if (IsSubsystem) {
    ZEB_FLOW("Subsystem = %.*s", static_cast<int>(ZEB_SUBSYSTEM_NAME_SIZE), Subsystem);
    ZEB_FLOW("SubsystemId = %.*s", static_cast<int>(ZEB_SUBSYSTEM_NAME_SIZE), SubsystemId);
  }
  ZEB_FLOW("IdPending = %u", IdPending);
  TRC1_Dump(zebTraceUnit, __LINE__, "ProcessId", id.ProcessId, ZEB_PROCESS_ID_COMPARED);
}
