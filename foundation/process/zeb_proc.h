// Process identity and process records: the identity ZebId, the record
// ProcInfo with its start time and origin, the start command ZebCommand
// that a platform subsystem answers with a ZebHandle, liveness and sameness
// tests, and the two ways of starting a process (directly, or through a
// platform subsystem). All four records are fixed layouts that are copied
// byte for byte into shared memory, queues and the restart file.
#ifndef ZEB_FOUNDATION_PROCESS_ZEB_PROC_H_
#define ZEB_FOUNDATION_PROCESS_ZEB_PROC_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/process/zeb_identity.h"
#include "platform/wyd/wyd_types.h"

enum ZebIdTypes : uint32_t {
  ZebIdUnix = 1,  // a process id of this host
  ZebIdW32 = 2,
  ZebIdMvs = 3,
  ZebIdCics = 4,
};

inline constexpr unsigned ZEB_PROCESS_ID_SIZE = 40;
// Two identities are one process when this many leading bytes of ProcessId
// are equal.
inline constexpr unsigned ZEB_PROCESS_ID_COMPARED = 20;
inline constexpr unsigned ZEB_SUBSYSTEM_NAME_SIZE = 132;
inline constexpr unsigned ZEB_COMMAND_TEXT_SIZE = 256;
// Words of a start command line beyond the program itself.
inline constexpr unsigned ZEB_MAX_ARGUMENTS = 254;

struct ZebId {
  uint32_t IdType;  // ZebIdTypes
  // ZebIdUnix: a UnixProcessId; other types: the identity as the platform
  // subsystem reports it.
  unsigned char ProcessId[ZEB_PROCESS_ID_SIZE];
};
static_assert(sizeof(ZebId) == 44);
static_assert(offsetof(ZebId, IdType) == 0);
static_assert(offsetof(ZebId, ProcessId) == 4);

// The ProcessId of a ZebIdUnix identity: the process's exact identity
// (zeb_identity.h) in the compared bytes, so that two identities are one
// process only when pid, start and boot are all equal. Start and boot are 0
// in an identity written before identities carried them.
struct UnixProcessId {
  int32_t pid;
  uint32_t startLow;   // the start, in clock ticks since the boot
  uint32_t startHigh;
  uint32_t bootLow;    // the boot
  uint32_t bootHigh;
  unsigned char unused[20];  // zero
};
static_assert(sizeof(UnixProcessId) == ZEB_PROCESS_ID_SIZE);
static_assert(offsetof(UnixProcessId, pid) == 0);
static_assert(offsetof(UnixProcessId, startLow) == 4);
static_assert(offsetof(UnixProcessId, startHigh) == 8);
static_assert(offsetof(UnixProcessId, bootLow) == 12);
static_assert(offsetof(UnixProcessId, bootHigh) == 16);
static_assert(offsetof(UnixProcessId, unused) == ZEB_PROCESS_ID_COMPARED);

// A request to a platform subsystem to start a process.
struct ZebCommand {
  uint32_t owner;  // token of the issuing ProcInfo (ProcInfo::Token)
  char Name[ZEB_COMMAND_TEXT_SIZE];        // program path, NUL-terminated
  char Parameters[ZEB_COMMAND_TEXT_SIZE];  // argument string, NUL-terminated
};
static_assert(sizeof(ZebCommand) == 516);
static_assert(offsetof(ZebCommand, owner) == 0);
static_assert(offsetof(ZebCommand, Name) == 4);
static_assert(offsetof(ZebCommand, Parameters) == 260);

// A subsystem's answer that it started the process of a ZebCommand.
struct ZebHandle {
  uint32_t owner;  // the command's owner token
  ZebId id;        // the started process
};
static_assert(sizeof(ZebHandle) == 48);
static_assert(offsetof(ZebHandle, owner) == 0);
static_assert(offsetof(ZebHandle, id) == 4);

// The record of one process. Copied whole (340 bytes) with operator= or
// memcpy; no virtual functions, no destructor.
class ProcInfo {
 public:
  // The calling process, recorded now.
  ProcInfo();
  // A copy of other; from null an empty record recorded now.
  explicit ProcInfo(const ProcInfo* other);
  // Starts program with the blank-separated words of args: through the
  // platform subsystem named by subsystem (queued; the identity follows in
  // a ZebHandle), or directly when subsystem is null, empty or "NONE" in
  // any case.
  ProcInfo(const char* program, const char* args, const char* subsystem,
           const char* subsystemId);
  ProcInfo(const ProcInfo&) = default;
  ProcInfo& operator=(const ProcInfo&) = default;

  // Copies this record into a slot in shared memory.
  void make_ref(ProcInfo* slot) const { *slot = *this; }
  // StartReason, and StartErrno in err.
  unsigned long Valid(unsigned long& err) const {
    err = StartErrno;
    return StartReason;
  }
  // 1 for a pending or subsystem-run process (not testable here); else the
  // liveness test, which reaps an ended child and then clears IsChild.
  int IsProcessActive();
  // 1 for a subsystem-run process; else 1 when the identity was recorded
  // since the last boot (BootTime earlier than InitTime).
  int IsPidValid() const;
  // 1 when subsystem-run by these names and recorded before t (the time the
  // subsystem (re)connected). Subsystem names compare without regard to
  // case.
  int IsPidOld(const WYDTIMESTAMP* t, const char* subsystem, const char* subsystemId) const;
  // Subsystem-run: both names equal and the same process; otherwise the
  // same process.
  int IsIdSame(const ZebId* id, const char* subsystem, const char* subsystemId) const;
  // Same InitTime and IsIdSame with other's identity and names.
  int IsIdSame(const ProcInfo* other) const;
  // Matches a started-process record (this) with a connecting process's own
  // record (other) by the process (the connecting one does not know the
  // subsystem that started it); a match gives other this record's InitTime.
  // Records that are not such a pair match when they are the same record
  // (IsIdSame of two records).
  int IsSame(ProcInfo* other) const;
  // Takes the started process's identity from the subsystem's answer.
  void CompleteId(const ZebHandle* handle);
  // 1 when handle answers a command that this record issued.
  int IsHandleSame(const ZebHandle* handle) const;
  int Skip() const { return static_cast<int>(IdPending); }
  int IsProcessChild() const { return static_cast<int>(IsChild); }
  void NotChild() { IsChild = 0; }

  // The owner token of the start command that this record issued (0 when
  // none): a 32-bit number that maps back to this record while it waits for
  // its answer. The owner of a pending record calls ReleaseToken before it
  // deletes the record; CompleteId releases it too.
  uint32_t Token() const;
  void ReleaseToken() const;
  static ProcInfo* FromToken(uint32_t token);

  void Print() const;

 private:
  // Zeroes every field.
  void Clear();
  // A new token for this record, replacing any it had.
  uint32_t IssueToken();

 public:
  uint32_t IdPending;       // a subsystem start not answered yet
  uint32_t IsSubsystem;     // started through a platform subsystem
  uint32_t TimeIsCreation;  // InitTime is the start of the process
  uint32_t IsChild;         // forked by this process, to be reaped
  WYDTIMESTAMP InitTime;
  uint32_t StartErrno;   // errno of a failed direct start
  uint32_t StartReason;  // ZebReason of the start (0, 80, 88, 89)
  ZebId id;
  char Subsystem[ZEB_SUBSYSTEM_NAME_SIZE];
  char SubsystemId[ZEB_SUBSYSTEM_NAME_SIZE];
};
static_assert(sizeof(ProcInfo) == 340);
static_assert(offsetof(ProcInfo, IdPending) == 0);
static_assert(offsetof(ProcInfo, IsSubsystem) == 4);
static_assert(offsetof(ProcInfo, TimeIsCreation) == 8);
static_assert(offsetof(ProcInfo, IsChild) == 12);
static_assert(offsetof(ProcInfo, InitTime) == 16);
static_assert(offsetof(ProcInfo, StartErrno) == 24);
static_assert(offsetof(ProcInfo, StartReason) == 28);
static_assert(offsetof(ProcInfo, id) == 32);
static_assert(offsetof(ProcInfo, Subsystem) == 76);
static_assert(offsetof(ProcInfo, SubsystemId) == 208);

// The pid of a ZebIdUnix identity.
int32_t PidOf(const ZebId* id);
// 1 when the two identities are one process.
int IsSameProcess(const ZebId* a, const ZebId* b);

// A ZebIdUnix identity of process, and the process of one.
ZebId UnixId(const ProcessIdentity& process);
ProcessIdentity IdentityIn(const ZebId* id);

// The calling process's identity; the names do not enter it.
void SetId(ZebId* id, const char* subsystem, const char* subsystemId);

// 1 when the process runs (under any user), else 0: for a ZebIdUnix
// identity, IdentityRuns. isChild 1: the process is a child of this one,
// and an ended child (a zombie included) is reaped and reported gone.
int IsProcessActive(const ZebId* id, int isChild);

// Starts program (never through a shell) with the blank-separated words of
// args in a new session, with signals reset and only the standard
// descriptors inherited. Fills id (pid -1 when there is none). Returns 0,
// or the errno of the failure: a program that cannot be executed is a
// failed start (its child is reaped), and so are a program that is not an
// absolute path (EINVAL) and a line of more than 254 words (E2BIG).
int StartProcess(ZebId* id, const char* program, const char* args);

// The starter's side of an exec report: child pid writes its errno into
// the close-on-exec pipe whose read end is reportFd when its exec fails,
// and a successful exec closes the pipe. Returns 0 once the child runs its
// program, or the errno of the failed exec after reaping the child.
// Closes reportFd.
int AwaitExec(int reportFd, pid_t pid);

// Supplied by each program that links the start constructor: queues cmd
// for the named subsystem and takes it over (0), or returns 80 (no memory)
// or 88 (no such subsystem), leaving cmd to the caller.
unsigned long StartProcessOnSubsystem(const char* subsystem, const char* subsystemId,
                                      ZebCommand* cmd);

#endif  // ZEB_FOUNDATION_PROCESS_ZEB_PROC_H_
