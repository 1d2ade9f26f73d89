// Process identity, process records and their owner tokens.
#include "foundation/process/zeb_proc.h"

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/process/zeb_boot_time.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

// Packs process identities into the bytes of a ZebId, tests whether they are the same or still
// running, and ties a queued start command to its answer. Tokens live outside the records, in one
// mutex-guarded registry keyed by the record's address, so copying a record does not copy its
// token. For an answer, FromToken or IsHandleSame finds the waiting record; CompleteId then fills
// in the identity and frees the token.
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
  // Never deleted, so code that runs while static objects are destroyed still finds the registry.
  static TokenRegistry* registry = new TokenRegistry;
  return *registry;
}

// Equal names of a record: both compared within the field width.
int NamesEqual(const char* field, const char* name) {
  // Without regard to case, as a subsystem is found for its commands: a
  // record whose names differ only in case is that subsystem's.
  return strncasecmp(field, name != nullptr ? name : "", ZEB_SUBSYSTEM_NAME_SIZE) == 0;
}

}  // namespace

int32_t PidOf(const ZebId* id) {
  int32_t pid;
  memcpy(&pid, id->ProcessId, sizeof pid);
  return pid;
}

int IsSameProcess(const ZebId* a, const ZebId* b) {
  return memcmp(a->ProcessId, b->ProcessId, ZEB_PROCESS_ID_COMPARED) == 0;
}

ZebId UnixId(const ProcessIdentity& process) {
  ZebId id;
  memset(&id, 0, sizeof id);
  id.IdType = ZebIdUnix;
  UnixProcessId fields = {};
  fields.pid = process.pid;
  // Each 64-bit value is split in halves: a start of 4294967301 gives startLow 5 and startHigh 1,
  // which IdentityIn joins again.
  fields.startLow = static_cast<uint32_t>(process.start);
  fields.startHigh = static_cast<uint32_t>(process.start >> 32);
  fields.bootLow = static_cast<uint32_t>(process.boot);
  fields.bootHigh = static_cast<uint32_t>(process.boot >> 32);
  memcpy(id.ProcessId, &fields, sizeof fields);
  return id;
}

ProcessIdentity IdentityIn(const ZebId* id) {
  UnixProcessId fields;
  memcpy(&fields, id->ProcessId, sizeof fields);
  return {fields.pid, static_cast<uint64_t>(fields.startHigh) << 32 | fields.startLow,
          static_cast<uint64_t>(fields.bootHigh) << 32 | fields.bootLow};
}

void SetId(ZebId* id, const char*, const char*) { *id = UnixId(OwnIdentity()); }

int IsProcessActive(const ZebId* id, int isChild) {
  pid_t pid = PidOf(id);
  // 0 and negative ids name groups of processes, never one process.
  if (pid <= 0) {
    ZEB_FLOW("%d not Active", static_cast<int>(pid));
    return 0;
  }
  if (isChild) {
    // Does not block: a child still running gives 0 and one already reaped gives ECHILD, and both
    // go on to the liveness test below.
    pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) {
      ZEB_FLOW("%d not Active", static_cast<int>(pid));
      return 0;
    }
    if (reaped < 0 && errno != ECHILD)
      ZEB_FLOW("waitpid on pid %d failed, errno = %d", static_cast<int>(pid), errno);
  }
  // A Unix identity carries start and boot, which tell the process from a later one with the same
  // pid; other types are tested by pid alone.
  const int active = id->IdType == ZebIdUnix ? IdentityRuns(IdentityIn(id)) : IsPidActive(pid);
  if (active) {
    ZEB_FLOW("%d Active", static_cast<int>(pid));
    return 1;
  }
  ZEB_FLOW("%d not Active", static_cast<int>(pid));
  return 0;
}

void ProcInfo::Clear() { memset(static_cast<void*>(this), 0, sizeof *this); }

ProcInfo::ProcInfo() {
  Clear();
  // No destructor releases tokens, so a deleted record at this same address may have left one that
  // would otherwise count as this record's.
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
  // With null, id stays all zero, so its pid is 0 and the liveness test reports it not active.
  Clear();
  GetTime(&InitTime);
}

int ProcInfo::IsProcessActive() {
  if (IdPending || IsSubsystem) return 1;
  int active = ::IsProcessActive(&id, static_cast<int>(IsChild));
  // Once the child is reaped its pid may go to another process, so later calls must not wait for
  // it as a child.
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
  // The matched record takes over the start time and the flag, so a later IsSame between the two
  // goes through IsIdSame and finds equal times.
  other->InitTime = InitTime;
  other->TimeIsCreation = 1;
  return 1;
}

void ProcInfo::CompleteId(const ZebHandle* handle) {
  id = handle->id;
  IdPending = 0;
  // With the token gone, a second handle with the same owner no longer matches this record in
  // IsHandleSame.
  ReleaseToken();
}

int ProcInfo::IsHandleSame(const ZebHandle* handle) const {
  uint32_t token = Token();
  // A handle with owner 0 must not match a record that has no token.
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
    // After 4294967295 the counter wraps to 0, which is skipped because 0 means no token; 1 comes
    // next, and is passed over too if a record still holds it.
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
  // The lock ends with this call, so the caller must keep the record from being deleted while it
  // uses the pointer.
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
    // The precision ends the output at the field's width even when the name fills it without a
    // NUL.
    ZEB_FLOW("Subsystem = %.*s", static_cast<int>(ZEB_SUBSYSTEM_NAME_SIZE), Subsystem);
    ZEB_FLOW("SubsystemId = %.*s", static_cast<int>(ZEB_SUBSYSTEM_NAME_SIZE), SubsystemId);
  }
  ZEB_FLOW("IdPending = %u", IdPending);
  TRC1_Dump(zebTraceUnit, __LINE__, "ProcessId", id.ProcessId, ZEB_PROCESS_ID_COMPARED);
}
