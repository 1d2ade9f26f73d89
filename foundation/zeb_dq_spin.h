// Spin, then sleep: a side of the data queue that would sleep until the
// other side acts (the reader for a record, the writer for room) first polls
// the shared header, but only while polling pays. It pays when the process
// may run on more than one CPU (on one CPU the other side cannot act while
// this one polls) and the other side has lately acted within a poll's time.
// The poll lasts about twice the last gap, the time the other side took to
// act (between kMinPoll and kMaxPoll). A poll that runs out, or a sleep
// longer than kMaxPoll, stops polling until short sleeps in a row show the
// other side quick again: two at first, twice as many after each poll that
// ran out (up to kMaxQuickSleeps), two again once a poll succeeds. One short
// sleep alone may be chance: a side that came late to its wait finds the
// other's next act near, however rare its acts. So while records stream,
// neither side sleeps and a record costs no system call; a queue with a
// record now and then costs no polling.
#ifndef ZEB_FOUNDATION_ZEB_DQ_SPIN_H_
#define ZEB_FOUNDATION_ZEB_DQ_SPIN_H_

#include <sched.h>

#include <algorithm>
#include <chrono>

class DqSpin {
 public:
  static constexpr std::chrono::microseconds kMinPoll{2};
  static constexpr std::chrono::microseconds kMaxPoll{50};
  static constexpr int kMinQuickSleeps = 2;
  static constexpr int kMaxQuickSleeps = 64;

  DqSpin() : budget_(SeveralCpus() ? kMaxPoll : Clock::duration::zero()) {}

  // Polls ready() for up to the current budget; true as soon as it holds,
  // false when the poll ran out or is not worth it now.
  template <class Ready>
  bool Poll(Ready ready) {
    if (budget_ == Clock::duration::zero()) return false;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + budget_;
    do {
      if (ready()) {
        Learn(Clock::now() - start);
        quickSleepsNeeded_ = kMinQuickSleeps;
        return true;
      }
      Relax();
    } while (Clock::now() < end);
    budget_ = Clock::duration::zero();
    quickSleeps_ = 0;
    quickSleepsNeeded_ = std::min(2 * quickSleepsNeeded_, kMaxQuickSleeps);
    return false;
  }

  // Brackets the sleep that follows a poll: enough short sleeps in a row
  // (the other side acted soon after all) make polling worth it again.
  void SleepBegins() { sleepStart_ = Clock::now(); }
  void SleepEnded() {
    const Clock::duration slept = Clock::now() - sleepStart_;
    quickSleeps_ = slept < kMaxPoll ? quickSleeps_ + 1 : 0;
    if (quickSleeps_ >= quickSleepsNeeded_ && SeveralCpus())
      Learn(slept);
    else
      budget_ = Clock::duration::zero();
  }

  // The time the next poll may take (zero: it sleeps at once).
  std::chrono::nanoseconds Budget() const { return budget_; }

  // True when this thread may run on more than one CPU.
  static bool SeveralCpus() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Learn(Clock::duration gap) {
    budget_ = std::clamp<Clock::duration>(2 * gap, kMinPoll, kMaxPoll);
  }

  // Tells the processor that this is a polling loop.
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  Clock::duration budget_;
  Clock::time_point sleepStart_;
  int quickSleeps_ = 0;                      // short sleeps in a row, the last one included
  int quickSleepsNeeded_ = kMinQuickSleeps;  // to poll again
};

#endif  // ZEB_FOUNDATION_ZEB_DQ_SPIN_H_
