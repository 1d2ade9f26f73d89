// A bounded wait for an exclusive flock that another process of ours may
// hold (the command folder's, the start lock's). The waiter names the holder
// from the kernel's table of locks and looks at it while it waits: a holder
// that stays stopped (Ctrl-Z, SIGSTOP, a debugger) would never let go, so
// the wait gives up once it has stayed stopped jol::kStoppedGiveUp, and on
// any other holder once the wait's bound has passed. The result says who
// held the lock, how, and what the user does about it.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_FLOCK_WAIT_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_FLOCK_WAIT_H_

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/jol/stopped_process.h"

// A bound for a message: "60 s", or "20 ms" when it is no whole number of
// seconds.
std::string DurationText(std::chrono::milliseconds duration);

struct FlockWait {
  enum class Outcome {
    kTaken,     // the lock is held through the descriptor
    kFailed,    // flock failed otherwise (error)
    kStopped,   // the holder stayed stopped
    kTimedOut,  // the holder kept the lock past the bound
  };
  Outcome outcome = Outcome::kTaken;
  int error = 0;                       // kFailed: flock's errno
  pid_t holder = 0;                    // the holder seen last; 0 when the table names none
  jol::ProcessLook look;               // what the last look at the holder saw
  std::chrono::milliseconds wait{0};   // the bound

  bool Taken() const { return outcome == Outcome::kTaken; }
  // who, then " (process N)" when the holder is known.
  std::string Named(const std::string& who) const;
  // For a wait that gave up on its holder: holding (who holds what), then
  // "and is stopped (Ctrl-Z or SIGSTOP): continue it with kill -CONT N, ...,
  // then <then>", or for a stopped one that a debugger holds the debugger
  // and its advice; for a holder past the bound "(state S (sleeping)) after
  // 10 s: <then> once it has ended". An empty then ends the text at the
  // advice.
  std::string GiveUpText(const std::string& holding, const std::string& then) const;
};

// Takes an exclusive flock on fd, waiting at most wait for another holder,
// and looking again every jol::kAgentStartPoll.
FlockWait WaitForFlock(int fd, std::chrono::milliseconds wait);

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_FLOCK_WAIT_H_
