// The bounded wait for an flock that names and looks at its holder.
#include "foundation/startup/zeb_flock_wait.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "foundation/process/zeb_flock_holder.h"
#include "platform/jol/agent_processes.h"

// Tries an flock without blocking, over and over, until it is taken, it fails or its holder is
// given up on, and turns the outcome into text. Each failed round of WaitForFlock records the
// holder and the latest look at it in the FlockWait. Named and GiveUpText build their messages
// from those fields later, so they tell of the holder as it was last seen.
std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

std::string FlockWait::Named(const std::string& who) const {
  return holder != 0 ? who + " (process " + std::to_string(holder) + ")" : who;
}

std::string FlockWait::GiveUpText(const std::string& holding, const std::string& then) const {
  if (outcome == Outcome::kStopped)
    return holding + " and " + jol::StoppedText(look) + ": " + jol::ContinueAdvice(look) +
           (then.empty() ? "" : ", then " + then);
  const std::string state = holder != 0 ? " (" + jol::StateText(look) + ")" : "";
  return holding + state + " after " + DurationText(wait) +
         (then.empty() ? "" : ": " + then + " once it has ended");
}

FlockWait WaitForFlock(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  FlockWait result;
  result.wait = wait;
  std::optional<jol::StoppedWatch> watch;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      result.outcome = FlockWait::Outcome::kFailed;
      result.error = errno;
      return result;
    }
    struct stat file;
    result.holder = fstat(fd, &file) == 0 ? FlockHolder(file) : 0;
    // A new holder gets a new watch, so that the time one process stayed stopped is not counted
    // against the next.
    if (!watch || watch->pid() != result.holder) watch.emplace(result.holder);
    const bool stopped = result.holder != 0 && watch->StayedStopped();
    result.look = watch->last();
    if (stopped) {
      result.outcome = FlockWait::Outcome::kStopped;
      return result;
    }
    // The bound is checked only after a failed try, so a wait of 0 still tries the lock once.
    if (Clock::now() >= deadline) {
      result.outcome = FlockWait::Outcome::kTimedOut;
      return result;
    }
    std::this_thread::sleep_for(jol::kAgentStartPoll);
  }
  return result;
}
