// The elements tests' own RestartFileStep: each step of a restart file's
// rewrite calls the handler that a test has set, and a gate built on it
// holds rewrites at one step, as a slow disk holds them in a sync or a
// rename, until the test lets them go on.
#ifndef ZEB_TESTS_ELEMENTS_RESTART_STEPS_H_
#define ZEB_TESTS_ELEMENTS_RESTART_STEPS_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

// The handler of every step from now on; null: none.
void SetRestartFileSteps(std::function<void(const char* step)> handler);

// Holds each rewrite that reaches step until the test releases it, or a
// minute has passed. Made before the threads whose rewrites it holds and
// ended after them: its end releases every rewrite.
class RewriteGate {
 public:
  explicit RewriteGate(std::string step);
  ~RewriteGate();
  RewriteGate(const RewriteGate&) = delete;
  RewriteGate& operator=(const RewriteGate&) = delete;

  // How many rewrites have reached the step.
  int Reached();
  // Waits until count rewrites have reached the step; false after a minute.
  bool WaitUntilReached(int count);
  // Lets the first count rewrites that reached the step go on.
  void Release(int count);
  // True unless a held rewrite went on because its minute had passed.
  bool ReleasedInTime();

 private:
  void Hold(const char* step);

  const std::string step_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0;
  int released_ = 0;
  bool timedOut_ = false;
};

#endif  // ZEB_TESTS_ELEMENTS_RESTART_STEPS_H_
