// The elements tests' RestartFileStep, which takes the place of the
// library's own, and the rewrite gate.
#include "tests/elements/restart_steps.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "elements/restart_file.h"

namespace {

// Guards stepHandler, which any thread's rewrite may read while a test replaces it.
std::mutex handlerMutex;
std::function<void(const char*)> stepHandler;

}  // namespace

void RestartFileStep(const char* step) {
  std::function<void(const char*)> handler;
  {
    // The lock covers only the copy. The handler runs after it is dropped, because a gate can keep
    // a step waiting for up to a minute, and other steps and SetRestartFileSteps must not wait
    // with it.
    std::lock_guard<std::mutex> hold(handlerMutex);
    handler = stepHandler;
  }
  if (handler) handler(step);
}

void SetRestartFileSteps(std::function<void(const char*)> handler) {
  std::lock_guard<std::mutex> hold(handlerMutex);
  stepHandler = std::move(handler);
}

RewriteGate::RewriteGate(std::string step) : step_(std::move(step)) {
  SetRestartFileSteps([this](const char* reached) { Hold(reached); });
}

RewriteGate::~RewriteGate() {
  // Exceeds any ticket a test can reach, so held rewrites wake and one that arrives before the
  // handler is cleared passes straight through.
  Release(1 << 30);
  SetRestartFileSteps(nullptr);
}

void RewriteGate::Hold(const char* step) {
  if (step_ != step) return;
  std::unique_lock<std::mutex> hold(mutex_);
  // Tickets count from 0: after Release(1), ticket 0 goes on and ticket 1 still waits.
  const int ticket = reached_++;
  changed_.notify_all();
  if (!changed_.wait_for(hold, std::chrono::minutes(1), [&] { return released_ > ticket; }))
    timedOut_ = true;
}

int RewriteGate::Reached() {
  std::lock_guard<std::mutex> hold(mutex_);
  return reached_;
}

bool RewriteGate::WaitUntilReached(int count) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::minutes(1), [&] { return reached_ >= count; });
}

void RewriteGate::Release(int count) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The count is a running total, so a smaller later one takes nothing back.
  if (count > released_) released_ = count;
  changed_.notify_all();
}

bool RewriteGate::ReleasedInTime() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !timedOut_;
}
