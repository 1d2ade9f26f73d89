// Fork's handlers for the plug-in: its locks are free in every child, and
// the open logs' descriptors are closed there.
#include "auditsvc/zebu_forks.h"

#include <pthread.h>
#include <unistd.h>

namespace {

// Logs open at once in one process that a child closes: one per element
// that a process audits to a file is plenty.
constexpr int kFollowed = 64;

// Each slot holds a followed descriptor plus one; 0 is free.
std::atomic<int> followed[kFollowed];
std::atomic<uint64_t> generation{0};

// Forks that wait for the plug-in's locks: while there is one, a thread
// that holds none of them waits before it takes one.
std::atomic<uint32_t> forksWaiting{0};
// How many of the plug-in's locks this thread holds.
thread_local int heldHere = 0;
// Its address names this thread as a lock's holder.
thread_local const char threadMark = 0;

// The plug-in's locks, in the order they were made.
std::mutex registryLock;
zebuCallsLock* firstLock = nullptr;
zebuCallsLock* lastLock = nullptr;

}  // namespace

// The handlers, friends of zebuCallsLock.
struct zebuForkLocks {
  static void Add(zebuCallsLock* lock) {
    std::lock_guard<std::mutex> hold(registryLock);
    lock->previous_ = lastLock;
    (lastLock != nullptr ? lastLock->next_ : firstLock) = lock;
    lastLock = lock;
  }

  static void Remove(zebuCallsLock* lock) {
    std::lock_guard<std::mutex> hold(registryLock);
    (lock->previous_ != nullptr ? lock->previous_->next_ : firstLock) = lock->next_;
    (lock->next_ != nullptr ? lock->next_->previous_ : lastLock) = lock->previous_;
  }

  // Takes every lock that this thread does not hold, in the registry's
  // order, without waiting: null, or the first that another holds.
  static zebuCallsLock* TryAll() {
    for (zebuCallsLock* lock = firstLock; lock != nullptr; lock = lock->next_) {
      if (lock->holder_.load(std::memory_order_relaxed) == &threadMark) continue;  // forked from inside a call
      if (!lock->mutex_.try_lock()) return lock;
      lock->takenForFork_ = true;
    }
    return nullptr;
  }

  // Lets go the locks that the fork took.
  static void Release() {
    for (zebuCallsLock* lock = firstLock; lock != nullptr; lock = lock->next_) {
      if (!lock->takenForFork_) continue;
      lock->takenForFork_ = false;
      lock->mutex_.unlock();
    }
  }

  // Before fork: calls that begin from now on wait, and the fork waits for
  // those under way. It waits for one lock at a time, holding none of the
  // others: a call under way may take another lock before it ends.
  static void Prepare() {
    forksWaiting.fetch_add(1);
    registryLock.lock();
    for (zebuCallsLock* busy; (busy = TryAll()) != nullptr;) {
      Release();
      busy->mutex_.lock();
      busy->mutex_.unlock();
    }
  }

  static void Parent() {
    Release();
    registryLock.unlock();
    forksWaiting.fetch_sub(1);
    forksWaiting.notify_all();
  }

  // In the child, before fork returns there: its only thread is the one
  // that took the locks. Nothing but unlocks, atomic words and close, which
  // a handler after fork may call.
  static void Child() {
    Release();
    registryLock.unlock();
    forksWaiting.store(0);  // the forks of other threads are the parent's
    for (std::atomic<int>& slot : followed) {
      const int held = slot.exchange(0);
      if (held > 0) close(held - 1);
    }
    generation.fetch_add(1);
  }
};

namespace {

// Registered as the library is loaded, before any lock or log exists.
const int registered = pthread_atfork(zebuForkLocks::Prepare, zebuForkLocks::Parent, zebuForkLocks::Child);

}  // namespace

zebuCallsLock::zebuCallsLock() { zebuForkLocks::Add(this); }

zebuCallsLock::~zebuCallsLock() { zebuForkLocks::Remove(this); }

void zebuCallsLock::lock() {
  // A thread that holds a lock of the plug-in already goes on: the fork
  // waits for that lock.
  if (heldHere == 0) {
    for (uint32_t waiting; (waiting = forksWaiting.load(std::memory_order_acquire)) != 0;)
      forksWaiting.wait(waiting);
  }
  mutex_.lock();
  holder_.store(&threadMark, std::memory_order_relaxed);
  ++heldHere;
}

void zebuCallsLock::unlock() {
  --heldHere;
  holder_.store(nullptr, std::memory_order_relaxed);
  mutex_.unlock();
}

uint64_t zebuForkGeneration() { return generation.load(std::memory_order_relaxed); }

bool zebuFollowAcrossForks(int fd) {
  if (registered != 0) return false;
  for (std::atomic<int>& slot : followed) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return true;
  }
  return false;
}

void zebuLetGoAcrossForks(int fd) {
  for (std::atomic<int>& slot : followed) {
    int held = fd + 1;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}
