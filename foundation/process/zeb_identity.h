// The exact identity of a process of this host: its pid, its start in clock
// ticks since the boot (as /proc/PID/stat tells it) and the boot. A pid alone
// names no process for long: once a process ends, another may get its pid.
// With its start, compared exactly, it names that one process and no other.
// Objects that outlive their maker (key files, records, the marks of
// semaphore sets and segments) keep their maker's identity, so that
// whether it still runs is told without a window of time. The text form of a key file and liveness are
// here too.
#ifndef ZEB_FOUNDATION_PROCESS_ZEB_IDENTITY_H_
#define ZEB_FOUNDATION_PROCESS_ZEB_IDENTITY_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct ProcessIdentity {
  int32_t pid = 0;
  uint64_t start = 0;  // clock ticks from the boot to the process's start
  // The boot, as the first 8 bytes of its id; 0 when the start is not known
  // (an identity written before identities carried starts).
  uint64_t boot = 0;

  bool HasStart() const { return boot != 0; }
  bool operator==(const ProcessIdentity&) const = default;
};

// The boot that this process runs in (never 0).
uint64_t ThisBoot();

// The calling process (read again after a fork).
ProcessIdentity OwnIdentity();

// The process that has pid now: false when there is none, or when /proc
// does not show it.
bool IdentityOf(pid_t pid, ProcessIdentity* identity);

// 1 when process pid runs (under any user); 0 for no process, and for one
// that has ended but is not yet reaped by its parent (a zombie).
int IsPidActive(pid_t pid);

// 1 when the process of identity runs: of this boot, a process of its pid
// runs and started exactly then. A process that /proc hides (another
// user's, with hidepid) and that signals reach is taken to run. An identity
// without a start is judged by its pid alone.
int IdentityRuns(const ProcessIdentity& identity);

// The text of a key file: "PID START BOOT\n", BOOT in 16 hexadecimal
// digits. Returns its length.
inline constexpr size_t ZEB_IDENTITY_TEXT_SIZE = 64;
int FormatIdentity(const ProcessIdentity& identity, char (&text)[ZEB_IDENTITY_TEXT_SIZE]);
// Reads that text, or the "PID\n" of a key file of an earlier version (an
// identity without a start), each with or without its newline and nothing
// else: false for anything else, and for a pid that is not above 0.
bool ParseIdentity(const char* text, size_t length, ProcessIdentity* identity);
// Reads the text from the start of an open file: false when it holds no
// identity.
bool ReadIdentity(int fd, ProcessIdentity* identity);

#endif  // ZEB_FOUNDATION_PROCESS_ZEB_IDENTITY_H_
