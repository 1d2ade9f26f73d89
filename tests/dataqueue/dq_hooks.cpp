// The data queue's program hooks for the tests.
#include "tests/dataqueue/dq_hooks.h"

#include <mutex>
#include <new>
#include <utility>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/dataqueue/zeb_dq_steps.h"
#include "foundation/base/zeb_error.h"

namespace {

// Guards reports only; failAllocItems and the two actions are read and written without it.
std::mutex reportMutex;
std::vector<unsigned long> reports;
int failAllocItems = 0;
std::function<void()> atFoundRoom;
std::function<void()> atGiveBack;

// Runs action once, if there is one.
void RunOnce(std::function<void()>& action) {
  if (!action) return;
  std::function<void()> once = std::move(action);
  // A moved-from function has no specified state, so it is emptied here, before the call: an
  // action that reaches the same point again does not rerun, and one it sets for next time is
  // kept.
  action = nullptr;
  once();
}

}  // namespace

void zebError(void*, unsigned long retCode, unsigned long, unsigned long, unsigned long,
              unsigned long, unsigned long, const char*, const char*, const char*,
              const char*) {
  std::lock_guard<std::mutex> hold(reportMutex);
  reports.push_back(retCode);
}

std::vector<unsigned long> TakeReports() {
  std::lock_guard<std::mutex> hold(reportMutex);
  std::vector<unsigned long> taken;
  // Taking and clearing under one lock loses no code reported meanwhile.
  taken.swap(reports);
  return taken;
}

// Replaces any remaining count; 0 cancels it.
void FailNextAllocItems(int n) { failAllocItems = n; }

// Replaces an action that has not run; null cancels it.
void AtWriterFoundRoom(std::function<void()> action) { atFoundRoom = std::move(action); }

void AtReaderGivesBack(std::function<void()> action) { atGiveBack = std::move(action); }

void DqWriterFoundRoom() { RunOnce(atFoundRoom); }

void DqReaderGivesBack() { RunOnce(atGiveBack); }

SingleUserItem* AllocItem() {
  if (failAllocItems > 0) {
    --failAllocItems;
    return nullptr;
  }
  // Real exhaustion also gives null, like a forced failure, instead of throwing.
  return new (std::nothrow) SingleUserItem;
}

