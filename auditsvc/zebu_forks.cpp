// The open logs' descriptors, closed in a child as fork makes it.
#include "auditsvc/zebu_forks.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Logs open at once in one process that a child closes: one per element
// that a process audits to a file is plenty.
constexpr int kFollowed = 64;

std::atomic<int> followed[kFollowed];
std::atomic<uint64_t> generation{0};
std::once_flag registered;

// In the child, before fork returns there: nothing but atomic words and
// close, which a handler after fork may call.
void CloseInChild() {
  for (std::atomic<int>& slot : followed) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) close(fd);
  }
  generation.fetch_add(1);
}

void Register() {
  for (std::atomic<int>& slot : followed) slot.store(-1);
  pthread_atfork(nullptr, nullptr, CloseInChild);
}

}  // namespace

uint64_t zebuForkGeneration() { return generation.load(std::memory_order_relaxed); }

bool zebuFollowAcrossForks(int fd) {
  std::call_once(registered, Register);
  for (std::atomic<int>& slot : followed) {
    int free = -1;
    if (slot.compare_exchange_strong(free, fd)) return true;
  }
  return false;
}

void zebuLetGoAcrossForks(int fd) {
  for (std::atomic<int>& slot : followed) {
    int held = fd;
    if (slot.compare_exchange_strong(held, -1)) return;
  }
}
