// Starting a program directly: fork, new session, exec, with the failure of
// the exec reported back to the starter.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.exec")

namespace {

// Program, words and the terminating null.
constexpr int kVectorSize = ZEB_MAX_ARGUMENTS + 2;

void SetPid(ZebId* id, int32_t pid) { memcpy(id->ProcessId, &pid, sizeof pid); }

unsigned CountWords(const std::string& text) {
  unsigned words = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++words;
  }
  return words;
}

// The child between fork and exec: only async-signal-safe calls. Signals
// are blocked on entry (the parent blocked them around fork).
[[noreturn]] void ExecChild(const char* program, char* const argv[], int errorFd, long maxFd) {
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int s = 1; s < NSIG; ++s) sigaction(s, &standard, nullptr);
  setsid();
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < maxFd; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(program, argv);
  int error = errno;
  ssize_t written = write(errorFd, &error, sizeof error);
  (void)written;
  _exit(127);
}

}  // namespace

int StartProcess(ZebId* id, const char* program, const char* args) {
  ZEB_ENTRY("StartProcess");
  memset(id, 0, sizeof *id);
  id->IdType = ZebIdUnix;
  SetPid(id, -1);
  if (program == nullptr) program = "";
  // Only a full path names one program, whatever the agent's folder.
  if (program[0] != '/') {
    ZEB_FLOW("Program %s is not an absolute path", program);
    return EINVAL;
  }
  std::string words = args != nullptr ? args : "";
  if (CountWords(words) > ZEB_MAX_ARGUMENTS) {
    ZEB_FLOW("More than %u arguments for %s", ZEB_MAX_ARGUMENTS, program);
    return E2BIG;
  }
  char* argv[kVectorSize];
  ConstructArgs(words.data(), program, argv, kVectorSize);
  ZEB_FLOW("Starting %s with %s\n", program, args != nullptr ? args : "");

  // The child reports a failed exec through this pipe; a successful exec
  // closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    ZEB_FLOW("FAILED_PIPE, %d", error);
    return error;
  }
  long maxFd = sysconf(_SC_OPEN_MAX);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) ExecChild(program, argv, report[1], maxFd);
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    ZEB_FLOW("FAILED_FORK, %d", forkError);
    return forkError;
  }

  const int execError = AwaitExec(report[0], pid);
  if (execError == 0) {
    // The child stays until this process reaps it, so its start can be read
    // now whatever it does meanwhile.
    ProcessIdentity child;
    if (IdentityOf(pid, &child))
      *id = UnixId(child);
    else
      SetPid(id, pid);
    return 0;
  }
  ZEB_FLOW("FAILED_EXEC, %d", execError);
  return execError;
}

int AwaitExec(int reportFd, pid_t pid) {
  int execError = 0;
  ssize_t n;
  do {
    n = read(reportFd, &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  close(reportFd);
  if (n != sizeof execError) return 0;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return execError != 0 ? execError : ENOEXEC;
}
