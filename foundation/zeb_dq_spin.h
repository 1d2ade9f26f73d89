// Spin, then sleep: a side of the data queue that would sleep until the
// other side acts (the reader for a record, the writer for room) first polls
// the shared header for a short while, as long as recent waits show that the
// other side acts soon. While records stream, neither side then sleeps, and a
// record costs no system call; a wake-up from sleep costs tens of
// microseconds on a virtual machine. Once a poll runs out, the side sleeps at
// once until a sleep shows the traffic busy again, so that a quiet queue
// costs no polling.
#ifndef ZEB_FOUNDATION_ZEB_DQ_SPIN_H_
#define ZEB_FOUNDATION_ZEB_DQ_SPIN_H_

#include <chrono>

class DqSpin {
 public:
  // Longest poll, and the longest sleep that still counts as busy traffic.
  static constexpr std::chrono::microseconds kPoll{50};
  static constexpr std::chrono::microseconds kBusy{1000};

  // Polls ready() for up to kPoll; true as soon as it holds, false when the
  // poll ran out or is not worth it now.
  template <class Ready>
  bool Poll(Ready ready) {
    if (!worthIt_) return false;
    auto end = Clock::now() + kPoll;
    do {
      if (ready()) return true;
      Relax();
    } while (Clock::now() < end);
    worthIt_ = false;
    return false;
  }

  // Brackets the sleep that follows a poll.
  void SleepBegins() { sleepStart_ = Clock::now(); }
  void SleepEnded() { worthIt_ = Clock::now() - sleepStart_ < kBusy; }

 private:
  using Clock = std::chrono::steady_clock;

  // Tells the processor that this is a polling loop.
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  bool worthIt_ = true;
  Clock::time_point sleepStart_;
};

#endif  // ZEB_FOUNDATION_ZEB_DQ_SPIN_H_
