// The process-wide thread pool.
#include "foundation/base/zeb_thread_pool.h"

#include <atomic>
#include <mutex>
#include <new>

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_event.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

// Runs callers' routines on threads that park on an event between runs and are used again.
// StartThreadX gives a routine to a parked thread or creates one; ThreadRoutine runs it, marks the
// thread free and wakes those in WaitThread. A handle names a record, a thread and a run number,
// which Check compares with the listed records under the pool lock. After StopAllThreads the pool
// is deleted by whoever leaves it last, a thread or a waiter.
ZEB_TRACE_UNIT("ZEB.pool")

// One pool thread. Created by StartThreadX, deleted by its own thread when
// it ends. Every field is guarded by the pool lock.
struct ThreadInfo {
  explicit ThreadInfo(SThreadImpl* owner) : pool(owner) {
    mutexList.SetContainer(this, "Mutex List");
  }

  // Holds the creator's id until StartThreadX stores the new thread's, within the same hold of the
  // pool lock.
  pthread_t thread = pthread_self();
  int active = 0;     // a routine runs on the thread
  int free = 1;       // parked, may be handed a routine
  int stop = 0;       // told to end
  int stopAll = 0;    // ended by StopAllThreads
  // Made by StartThreadX and deleted by the thread itself as it ends.
  ZebEvent* wake = nullptr;  // the thread parks on it
  WYDTIMESTAMP startTime = {0, 0};
  uint64_t run = 0;       // the current run
  uint64_t firstRun = 0;  // the thread's first run: older handles name other threads
  ZebThreadRoutine routine = nullptr;
  void* argument = nullptr;
  const char* file = nullptr;
  int line = 0;
  GenericItem link;      // on the "Thread List"
  GenericList mutexList;  // mutexes registered by AddMutex
  SThreadImpl* pool;
};

namespace {

// The pool, null until the first start and after the last thread has ended
// following StopAllThreads. Created and freed under poolCreation.
std::atomic<SThreadImpl*> Thread{nullptr};
// Separate from the pool lock, which lives in the pool and so cannot guard its creation and
// deletion.
std::mutex poolCreation;

void* ThreadId(pthread_t thread) { return reinterpret_cast<void*>(thread); }

}  // namespace

SThreadImpl::SThreadImpl() { threads_.SetContainer(this, "Thread List"); }

// Returns null when the allocation fails; Thread then stays null and the next start tries again.
SThreadImpl* SThreadImpl::Create() {
  std::lock_guard<std::mutex> hold(poolCreation);
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) {
    pool = new (std::nothrow) SThreadImpl;
    Thread.store(pool);
  }
  return pool;
}

void SThreadImpl::Destroy(SThreadImpl* pool) {
  std::lock_guard<std::mutex> hold(poolCreation);
  if (Thread.load() == pool) Thread.store(nullptr);
  delete pool;
}

// Compares addresses only and never reads through record, so it may be asked about a record
// already deleted. The caller holds the pool lock.
bool SThreadImpl::OnList(const ThreadInfo* record) const {
  for (auto* r = static_cast<ThreadInfo*>(threads_.First()); r != nullptr;
       r = static_cast<ThreadInfo*>(r->link.Next())) {
    if (r == record) return true;
  }
  return false;
}

ThreadInfo* SThreadImpl::FindCaller() const {
  pthread_t self = pthread_self();
  for (auto* r = static_cast<ThreadInfo*>(threads_.First()); r != nullptr;
       r = static_cast<ThreadInfo*>(r->link.Next())) {
    if (pthread_equal(r->thread, self)) return r;
  }
  return nullptr;
}

// Needs the pool lock. OnList comes before any read through the handle's record pointer, which may
// be long deleted. For a thread whose first run was 3 and whose current run is 7, a handle of run
// 2 is invalid, one of run 3 is stale, and one of run 7 is judged by the flags.
int SThreadImpl::Check(const zebThreadHandle& handle) {
  ThreadInfo* r = handle.pThread;
  const void* h = &handle;
  // The record pointer and the thread id may have been reused by a later
  // thread; the run number tells an older handle apart.
  if (r == nullptr || !OnList(r) || !pthread_equal(r->thread, handle.thread) ||
      handle.run < r->firstRun) {
    ZEB_FLOW("Thread Handle Invalid: Handle = %p", h);
    return ZEB_THREAD_INVALID;
  }
  if (r->run != handle.run) {
    ZEB_FLOW("User routine inactive (handle old): Handle = %p", h);
    return ZEB_THREAD_STALE;
  }
  if (r->free) {
    ZEB_FLOW("User routine inactive and thread avail.: Handle = %p", h);
    return ZEB_THREAD_INACTIVE;
  }
  if (r->active) {
    ZEB_FLOW("User routine active: Handle = %p", h);
    return ZEB_THREAD_OK;
  }
  ZEB_FLOW("User routine inactive: Handle = %p", h);
  return ZEB_THREAD_INACTIVE;
}

// The handle is filled in under the pool lock, and its pThread is null after every failure.
int SThreadImpl::StartThreadX(zebThreadHandle& handle, ZebThreadRoutine routine,
                              void* arg, const char* file, int line,
                              const char* name) {
  ZEB_ENTRY("SThreadImpl::StartThreadX");
  ZEB_ARGS("routine %s, arg %p, %s:%d", name, arg, file, line);
  handle.pThread = nullptr;
  SThreadImpl* pool = Create();
  if (pool == nullptr) {
    ZEB_ERROR("SThreadImpl::StartThread", ZEBRC_THREAD_NO_ROOM, 0, ZEB_SEVERITY_ERROR);
    return ZEBRC_THREAD_NO_ROOM;
  }
  PoolLock lock{pool};
  std::lock_guard<PoolLock> hold(lock);

  // Takes the first parked thread. One already told to stop is passed over though still listed, so
  // a new thread is made instead.
  ThreadInfo* r = static_cast<ThreadInfo*>(pool->threads_.First());
  while (r != nullptr && !(r->free && !r->stop)) r = static_cast<ThreadInfo*>(r->link.Next());
  bool reused = r != nullptr;
  if (reused) {
    ZEB_FLOW("Found a free thread = %p", static_cast<void*>(r));
  } else {
    ZEB_FLOW("Creating new thread, size = %zX", sizeof(ThreadInfo));
    r = new (std::nothrow) ThreadInfo(pool);
    if (r == nullptr) {
      ZEB_ERROR("SThreadImpl::StartThread", ZEBRC_THREAD_NO_ROOM, 0, ZEB_SEVERITY_ERROR);
      return ZEBRC_THREAD_NO_ROOM;
    }
    r->link.AddToList(&pool->threads_, 1, r);
  }

  handle.pThread = r;
  GetTime(&handle.time);
  // Numbers are drawn from one counter for the whole pool. A failed creation leaves a gap, which
  // does no harm: Check needs only that later runs have higher numbers.
  handle.run = ++pool->runs_;

  if (reused) {
    handle.thread = r->thread;
    r->wake->post();  // the thread needs the pool lock before it reads the routine
  } else {
    pthread_t thread;
    r->wake = new (std::nothrow) ZebEvent;
    // The new thread first waits for the pool lock, held here until return, so it cannot see the
    // record before the fields below are set. On failure the record is unlisted and deleted here,
    // as no thread exists to do it.
    if (r->wake == nullptr || pthread_create(&thread, nullptr, ThreadRoutine, r) != 0) {
      delete r->wake;
      r->link.RemoveFromList();
      delete r;
      handle.pThread = nullptr;
      ZEB_ERROR("SThreadImpl::StartThread", ZEBRC_THREAD_CREATE, 0, ZEB_SEVERITY_ERROR);
      return ZEBRC_THREAD_CREATE;
    }
    r->thread = thread;
    r->firstRun = handle.run;
    handle.thread = thread;
  }

  // Common to new and reused threads. Clearing free is what makes ThreadRoutine take the routine;
  // a wake-up alone would only park it again.
  r->routine = routine;
  r->argument = arg;
  r->active = 1;
  r->free = 0;
  r->startTime = handle.time;
  r->run = handle.run;
  r->file = file;
  r->line = line;
  ZEB_FLOW("pThread: %p, Handle: %p", static_cast<void*>(r), static_cast<void*>(&handle));
  ZEB_EXIT_WITH(ZEB_THREAD_OK);
  return ZEB_THREAD_OK;
}

// A routine once handed to the thread runs, even when the thread is told to
// stop before it has read it: its caller and its waiters count on the run.
// The thread ends only while it has no routine.
void* SThreadImpl::ThreadRoutine(void* record) {
  ThreadInfo* r = static_cast<ThreadInfo*>(record);
  SThreadImpl* pool = r->pool;
  PoolLock lock{pool};
  lock.lock();
  for (;;) {
    if (!r->free) {
      // Copied under the lock and run without it, so that the routine can itself call the pool and
      // other threads can go on meanwhile.
      ZebThreadRoutine routine = r->routine;
      void* argument = r->argument;
      ZEB_FLOW("Thread: pThread = %p, Identifier = %p", record, ThreadId(r->thread));
      lock.unlock();

      routine(argument);

      lock.lock();
      ZEB_FLOW("Thread: pThread = %p", record);
      r->active = 0;
      r->free = 1;
      // Waiters for different handles share this condition, so all are woken and each checks its
      // own handle.
      pool->runEnded_.notify_all();
      continue;
    }
    if (r->stop) break;
    lock.unlock();
    // A start request that came after the thread marked itself free left its
    // post pending, so it is not lost.
    r->wake->wait();
    // The post may mean a start or a stop; the loop tells them apart by looking at free first,
    // then at stop.
    lock.lock();
  }
  // The lock is held from the test of stop until the record is off the list, so no start can pick
  // this thread while it ends.
  delete r->wake;
  r->wake = nullptr;
  // The list goes with the record, so mutexes still on it are unlinked first; they are neither
  // unlocked nor deleted.
  while (auto* m = static_cast<ZebMutex*>(r->mutexList.First())) {
    m->link_.RemoveFromList();
    m->onThreadList_ = 0;
  }
  // From here on Check finds no such record, and handles to this thread are invalid.
  r->link.RemoveFromList();
  // The pool goes with its last thread, or with the last caller still
  // waiting in it.
  bool lastOfAll = r->stopAll && pool->threads_.NumItems() == 0;
  // A waiter woken by the last run may not have had the lock back yet. With one such waiter,
  // waiters_ is 1: ended_ is set here, and WaitThread brings the count to 0 and deletes the pool.
  // Threads ended by StopFreeThreads alone leave an empty pool for the next start.
  if (lastOfAll && pool->waiters_ != 0) {
    pool->ended_ = true;
    lastOfAll = false;
  }
  // Released first, because the lock is part of the pool that Destroy deletes.
  lock.unlock();
  if (lastOfAll) Destroy(pool);
  ZEB_FLOW("Thread Exit with %X", 0u);
  delete r;
  // Nothing joins a pool thread, so it detaches itself to have its resources freed at exit.
  pthread_detach(pthread_self());
  return nullptr;
}

// Blocks only while the handle's own run is active; otherwise it returns Check's result at once.
int SThreadImpl::WaitThread(const zebThreadHandle& handle) {
  ZEB_ENTRY("SThreadImpl::WaitThread");
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return ZEB_THREAD_INVALID;
  PoolLock lock{pool};
  std::unique_lock<PoolLock> hold(lock);
  int rc = pool->Check(handle);
  if (rc != ZEB_THREAD_OK) return rc;
  ++pool->waiters_;
  // Any result but ZEB_THREAD_OK ends the wait, so a thread already given a later run when the
  // waiter wakes (stale) counts as finished too.
  pool->runEnded_.wait(hold, [&] { return pool->Check(handle) != ZEB_THREAD_OK; });
  const bool last = --pool->waiters_ == 0 && pool->ended_;
  hold.unlock();
  if (last) Destroy(pool);
  return ZEB_THREAD_OK;
}

// The answer is a snapshot: the run may end as soon as the lock is released.
int SThreadImpl::QueryHandle(const zebThreadHandle& handle) {
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return ZEB_THREAD_INVALID;
  PoolLock lock{pool};
  std::lock_guard<PoolLock> hold(lock);
  int rc = pool->Check(handle);
  ZEB_EXIT_WITH(rc);
  return rc;
}

// Gives a routine the handle of its own run. Called from a thread outside the pool, it leaves
// pThread null.
int SThreadImpl::ReturnHandle(zebThreadHandle& handle) {
  handle.pThread = nullptr;
  SThreadImpl* pool = Thread.load();
  ThreadInfo* r = nullptr;
  if (pool != nullptr) {
    PoolLock lock{pool};
    std::lock_guard<PoolLock> hold(lock);
    r = pool->FindCaller();
    if (r != nullptr) {
      handle.pThread = r;
      handle.time = r->startTime;
      handle.thread = r->thread;
      handle.run = r->run;
      return ZEB_THREAD_OK;
    }
  }
  ZEB_FLOW("No active thread with Identifier = %p", ThreadId(pthread_self()));
  return ZEB_THREAD_INACTIVE;
}

// Registers mutex with the calling pool thread, which unlinks it at its end if RemoveMutex has not
// done so before.
int SThreadImpl::AddMutex(ZebMutex* mutex) {
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return ZEB_THREAD_INACTIVE;
  PoolLock lock{pool};
  std::lock_guard<PoolLock> hold(lock);
  ThreadInfo* r = pool->FindCaller();
  if (r == nullptr) {
    mutex->onThreadList_ = 0;
    ZEB_FLOW("No active thread with Identifier = %p", ThreadId(pthread_self()));
    return ZEB_THREAD_INACTIVE;
  }
  mutex->link_.AddToList(&r->mutexList, 1, mutex);
  mutex->onThreadList_ = 1;
  return ZEB_THREAD_OK;
}

int SThreadImpl::RemoveMutex(ZebMutex* mutex) {
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return ZEB_THREAD_OK;
  PoolLock lock{pool};
  std::lock_guard<PoolLock> hold(lock);
  // The flag, not the caller, decides, so any thread may remove the mutex, and a second call does
  // nothing.
  if (mutex->onThreadList_) {
    mutex->link_.RemoveFromList();
    mutex->onThreadList_ = 0;
  }
  return ZEB_THREAD_OK;
}

// Tells the parked threads to end and returns without waiting for them; threads with a routine are
// left alone and stay in the pool.
int SThreadImpl::StopFreeThreads() {
  ZEB_ENTRY("SThreadImpl::StopFreeThreads");
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return ZEB_THREAD_OK;
  PoolLock lock{pool};
  std::lock_guard<PoolLock> hold(lock);
  for (auto* r = static_cast<ThreadInfo*>(pool->threads_.First()); r != nullptr;
       r = static_cast<ThreadInfo*>(r->link.Next())) {
    if (r->free && r->wake != nullptr) {
      r->stop = 1;
      r->wake->post();
    }
  }
  return ZEB_THREAD_OK;
}

int SThreadImpl::StopAllThreads() {
  ZEB_ENTRY("SThreadImpl::StopAllThreads");
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return ZEB_THREAD_OK;
  bool none;
  {
    PoolLock lock{pool};
    std::lock_guard<PoolLock> hold(lock);
    for (auto* r = static_cast<ThreadInfo*>(pool->threads_.First()); r != nullptr;
         r = static_cast<ThreadInfo*>(r->link.Next())) {
      // A busy thread is told as well, but sees stop only after its routine has returned; this
      // call does not wait for that.
      if (r->wake != nullptr) {
        r->stop = 1;
        r->stopAll = 1;
        r->wake->post();
      }
    }
    none = pool->threads_.NumItems() == 0;
  }
  if (none) Destroy(pool);
  return ZEB_THREAD_OK;
}

void SThreadImpl::Print() {
  SThreadImpl* pool = Thread.load();
  if (pool == nullptr) return;
  PoolLock lock{pool};
  std::lock_guard<PoolLock> hold(lock);
  ZEB_FLOW("this = %p", static_cast<void*>(pool));
  for (auto* r = static_cast<ThreadInfo*>(pool->threads_.First()); r != nullptr;
       r = static_cast<ThreadInfo*>(r->link.Next())) {
    void* p = r;
    if (r->free) {
      ZEB_FLOW("%p free", p);
    } else if (r->active) {
      ZEB_FLOW("%p started by %s:%d", p, r->file, r->line);
    } else {
      ZEB_FLOW("%p not active and not free yet", p);
    }
  }
}

// Prints the handle's own copies without following pThread or taking the lock, so it works for a
// handle whose thread has ended.
void zebThreadHandle::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("pThread = %p", static_cast<void*>(pThread));
  ZEB_FLOW("self = %p", ThreadId(thread));
  ZEB_FLOW("run = %llu", static_cast<unsigned long long>(run));
  TimePrint("time = %s", &time);
}
