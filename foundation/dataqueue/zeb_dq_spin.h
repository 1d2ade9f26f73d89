// Spin, then sleep: a side of the data queue that would sleep until the
// other side acts (the reader for a record, the writer for room) first polls
// the shared header, but only while polling pays. It pays when the process
// may run on more than one CPU (on one CPU the other side cannot act while
// this one polls) and the other side has lately acted within a poll's time.
// How long a poll lasts depends on what the side waits for:
//   kRideOut, the reader waiting for records: up to kPoll, long enough to
//     ride out a pause of a streaming writer (an interrupt, a page fault, a
//     short preemption), which would otherwise cost both sides a sleep and a
//     wake-up, and on a virtual machine a wake-up can take as long; a sleep
//     counts as short below kQuickSleep, which allows for the wake-up's own
//     time.
//   kFollow, a writer waiting for room: about twice the time the reader
//     last took to give room back (between kMinPoll and kPoll), and a sleep
//     counts as short below kPoll. A writer that finds the ring full has a
//     reader behind it, which gives room back when it comes round to this
//     queue: a longer poll would only wait that out on the writer's CPU.
// A poll that runs out stops polling until short sleeps in a row show the
// other side quick again: two at first, twice as many after each poll that
// ran out (up to kMaxQuickSleeps), two again once a poll succeeds. One short
// sleep alone may be chance: a side that came late to its wait finds the
// other's next act near, however rare its acts. So while records stream,
// neither side sleeps and a record costs no system call; a queue with a
// record now and then costs no polling. The clock is a parameter so that
// tests can tell the time that polls and sleeps take.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_SPIN_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_SPIN_H_

#include <sched.h>

#include <algorithm>
#include <chrono>

template <class Clock>
class BasicDqSpin {
  using Duration = typename Clock::duration;
  using TimePoint = typename Clock::time_point;

 public:
  enum Patience { kRideOut, kFollow };
  static constexpr std::chrono::microseconds kMinPoll{2};
  static constexpr std::chrono::microseconds kPoll{50};
  static constexpr std::chrono::microseconds kQuickSleep{200};
  static constexpr int kMinQuickSleeps = 2;
  static constexpr int kMaxQuickSleeps = 64;

  explicit BasicDqSpin(Patience patience = kRideOut)
      : patience_(patience), budget_(SeveralCpus() ? kPoll : Duration::zero()) {}

  // Polls ready() for up to the current budget; true as soon as it holds,
  // false when the poll ran out or is not worth it now.
  template <class Ready>
  bool Poll(Ready ready) {
    if (budget_ == Duration::zero()) return false;
    const TimePoint start = Clock::now();
    const TimePoint end = start + budget_;
    do {
      if (ready()) {
        Learn(Clock::now() - start);
        quickSleepsNeeded_ = kMinQuickSleeps;
        return true;
      }
      Relax();
    } while (Clock::now() < end);
    budget_ = Duration::zero();
    quickSleeps_ = 0;
    quickSleepsNeeded_ = std::min(2 * quickSleepsNeeded_, kMaxQuickSleeps);
    return false;
  }

  // Brackets the sleep that follows a poll: enough short sleeps in a row
  // (the other side acted soon after all) make polling worth it again.
  void SleepBegins() { sleepStart_ = Clock::now(); }
  void SleepEnded() {
    const Duration slept = Clock::now() - sleepStart_;
    const Duration quick = patience_ == kRideOut ? kQuickSleep : kPoll;
    quickSleeps_ = slept < quick ? quickSleeps_ + 1 : 0;
    if (quickSleeps_ >= quickSleepsNeeded_ && SeveralCpus())
      Learn(slept);
    else
      budget_ = Duration::zero();
  }

  // The time the next poll may take (zero: it sleeps at once).
  std::chrono::nanoseconds Budget() const { return budget_; }

  // True when this thread may run on more than one CPU.
  static bool SeveralCpus() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
  }

 private:
  // The other side acted gap after this one began to wait.
  void Learn(Duration gap) {
    budget_ = patience_ == kRideOut ? Duration(kPoll)
                                    : std::clamp<Duration>(2 * gap, kMinPoll, kPoll);
  }

  // Tells the processor that this is a polling loop.
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  Patience patience_;
  Duration budget_;
  TimePoint sleepStart_;
  int quickSleeps_ = 0;                      // short sleeps in a row, the last one included
  int quickSleepsNeeded_ = kMinQuickSleeps;  // to poll again
};

using DqSpin = BasicDqSpin<std::chrono::steady_clock>;

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_SPIN_H_
