// Waiting for a condition in tests: a guard against a hang, never a measure.
#ifndef ZEB_TESTKIT_WAIT_UNTIL_H_
#define ZEB_TESTKIT_WAIT_UNTIL_H_

#include <chrono>
#include <functional>
#include <thread>

// Polls condition until it holds (true) or limit has passed (false).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#endif  // ZEB_TESTKIT_WAIT_UNTIL_H_
