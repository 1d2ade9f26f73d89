// The thread that takes an agent's stop signals.
#include "foundation/startup/zeb_stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.signals")

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Waits for a stop signal or the end: the signal's number, or 0 at the end.
// Signals that came before the end are taken first, also when this thread
// is slow to see them: each one is logged, however fast the shutdown went.
int NextSignal(int signals, int ended) {
  for (;;) {
    pollfd ready[2] = {{signals, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ZEB_FLOW("Waiting for stop signals failed, errno = %d", errno);
      return 0;
    }
    signalfd_siginfo info;
    ssize_t n = read(signals, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (ready[1].revents != 0) return 0;
      continue;
    }
    ZEB_FLOW("Reading a stop signal failed, errno = %d", errno);
    return 0;
  }
}

}  // namespace

StopSignals::StopSignals(void (*stop)()) : stop_(stop) {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  ended_ = eventfd(0, EFD_CLOEXEC);
  int started = signals_ >= 0 && ended_ >= 0 ? ZEB_START_THREAD(thread_, Serve, this) : 0;
  if (started != ZEB_THREAD_OK) {
    // Without the thread the signals end the agent at once, as the default
    // action does.
    ZEB_ERROR("StopSignals", ZEBRC_FAILED_THREAD, static_cast<unsigned long>(started),
              ZEB_SEVERITY_ERROR);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

StopSignals::~StopSignals() {
  if (ended_ >= 0) {
    uint64_t one = 1;
    if (write(ended_, &one, sizeof one) == sizeof one) SThreadImpl::WaitThread(thread_);
    close(ended_);
  }
  if (signals_ >= 0) close(signals_);
}

void* StopSignals::Serve(void* arg) {
  ZEB_ENTRY("StopSignals::Serve");
  auto* self = static_cast<StopSignals*>(arg);
  int taken = 0;
  while (int signal = NextSignal(self->signals_, self->ended_)) {
    char text[96];
    snprintf(text, sizeof text, "Signal SIG%s received, %s", sigabbrev_np(signal),
             taken++ == 0 ? "shutting down" : "shutdown in progress");
    ZEB_FLOW("%s", text);
    zebLog(0, text, "");
    self->stop_();
  }
  return nullptr;
}
