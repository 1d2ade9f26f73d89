// Process identities from /proc, their liveness and their text form.
#include "foundation/process/zeb_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// What /proc/PID/stat tells of a process.
struct ProcessStat {
  char state = 0;
  unsigned long flags = 0;
  long threads = 0;
  unsigned long long startTicks = 0;  // its start, in clock ticks since boot
};

// Reads up to size - 1 bytes of the file at path, NUL-terminated; the
// length, or -1.
ssize_t ReadSmallFile(const char* path, char* text, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, text, size - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  text[n > 0 ? n : 0] = '\0';
  return n;
}

// Reads /proc/PID/stat: false when the process is not there.
bool ReadStat(pid_t pid, ProcessStat* stat) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char line[1024];
  if (ReadSmallFile(path, line, sizeof line) <= 0) return false;
  // "pid (command) state ppid pgrp session tty tpgid flags ... num_threads
  // itrealvalue starttime": the command may hold blanks and brackets.
  const char* end = strrchr(line, ')');
  return end != nullptr &&
         sscanf(end + 1,
                " %c %*d %*d %*d %*d %*d %lu %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld %*d %llu",
                &stat->state, &stat->flags, &stat->threads, &stat->startTicks) == 4;
}

// The single-threaded process has ended, or is ending, but its parent has
// not yet reaped it: it no longer runs, although signals can still be sent
// to it. A dying process releases its semaphores before it becomes a
// zombie, so the process's kernel flag "exiting" counts too.
bool HasEnded(const ProcessStat& stat) {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return (stat.state == 'Z' || stat.state == 'X' || (stat.flags & kExiting) != 0) &&
         stat.threads <= 1;
}

// 1 when a signal reaches process pid (it exists, under any user).
int Signalable(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first 16 hexadecimal digits of the kernel's boot id; 1 when it cannot
// be read (every boot then looks the same).
uint64_t ReadBoot() {
  char text[64];
  uint64_t boot = 0;
  int digits = 0;
  if (ReadSmallFile("/proc/sys/kernel/random/boot_id", text, sizeof text) > 0) {
    for (const char* c = text; *c != '\0' && digits < 16; ++c) {
      const int value = HexDigit(*c);
      if (value < 0) continue;
      boot = boot << 4 | static_cast<uint64_t>(value);
      ++digits;
    }
  }
  return digits == 16 && boot != 0 ? boot : 1;
}

// Reads an unsigned decimal number of at most maxDigits digits at text;
// the digits taken, or 0.
size_t ReadDecimal(const char* text, size_t length, size_t maxDigits, uint64_t* value) {
  size_t digits = 0;
  *value = 0;
  while (digits < length && digits < maxDigits + 1 && text[digits] >= '0' && text[digits] <= '9')
    *value = *value * 10 + static_cast<uint64_t>(text[digits++] - '0');
  return digits <= maxDigits ? digits : 0;
}

}  // namespace

uint64_t ThisBoot() {
  static const uint64_t boot = ReadBoot();
  return boot;
}

bool IdentityOf(pid_t pid, ProcessIdentity* identity) {
  ProcessStat stat;
  if (pid <= 0 || !ReadStat(pid, &stat)) return false;
  *identity = {static_cast<int32_t>(pid), stat.startTicks, ThisBoot()};
  return true;
}

ProcessIdentity OwnIdentity() {
  static std::mutex mutex;
  static ProcessIdentity own;
  const pid_t pid = getpid();
  std::lock_guard<std::mutex> hold(mutex);
  if (own.pid != pid && !IdentityOf(pid, &own)) return {static_cast<int32_t>(pid), 0, 0};
  return own;
}

int IsPidActive(pid_t pid) {
  if (pid <= 0 || !Signalable(pid)) return 0;
  ProcessStat stat;
  return !ReadStat(pid, &stat) || !HasEnded(stat);
}

int IdentityRuns(const ProcessIdentity& identity) {
  if (identity.pid <= 0) return 0;
  if (!identity.HasStart()) return IsPidActive(identity.pid);
  if (identity.boot != ThisBoot()) return 0;
  ProcessStat stat;
  if (!ReadStat(identity.pid, &stat)) return Signalable(identity.pid);
  return stat.startTicks == identity.start && !HasEnded(stat);
}

int FormatIdentity(const ProcessIdentity& identity, char (&text)[ZEB_IDENTITY_TEXT_SIZE]) {
  return snprintf(text, sizeof text, "%d %" PRIu64 " %016" PRIx64 "\n",
                  static_cast<int>(identity.pid), identity.start, identity.boot);
}

bool ParseIdentity(const char* text, size_t length, ProcessIdentity* identity) {
  if (length > 0 && text[length - 1] == '\n') --length;
  uint64_t pid = 0;
  size_t at = ReadDecimal(text, length, 9, &pid);
  if (at == 0 || pid == 0) return false;
  *identity = {static_cast<int32_t>(pid), 0, 0};
  if (at == length) return true;
  uint64_t start = 0;
  size_t digits = at < length && text[at] == ' ' ? ReadDecimal(text + at + 1, length - at - 1, 20, &start) : 0;
  if (digits == 0) return false;
  at += 1 + digits;
  if (length - at != 17 || text[at] != ' ') return false;
  uint64_t boot = 0;
  for (size_t i = at + 1; i < length; ++i) {
    const int value = HexDigit(text[i]);
    if (value < 0) return false;
    boot = boot << 4 | static_cast<uint64_t>(value);
  }
  if (boot == 0) return false;
  identity->start = start;
  identity->boot = boot;
  return true;
}

bool ReadIdentity(int fd, ProcessIdentity* identity) {
  char text[ZEB_IDENTITY_TEXT_SIZE];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && n < static_cast<ssize_t>(sizeof text) &&
         ParseIdentity(text, static_cast<size_t>(n), identity);
}
