// The process-wide thread pool. A caller hands the pool a routine and its
// argument and gets a handle that names that one run of the routine. A pool
// thread whose routine has returned parks and is reused by the next start.
// Results are small numbers: ZEB_THREAD_OK (30) for success, the answers
// ZEB_THREAD_INVALID (33), ZEB_THREAD_STALE (34) and ZEB_THREAD_INACTIVE (37)
// for a handle, and the reported failures ZEBRC_THREAD_CREATE (38) and
// ZEBRC_THREAD_NO_ROOM (42).
#ifndef ZEB_FOUNDATION_BASE_ZEB_THREAD_POOL_H_
#define ZEB_FOUNDATION_BASE_ZEB_THREAD_POOL_H_

#include <pthread.h>

#include <condition_variable>
#include <cstdint>

#include "foundation/base/zeb_locked_list.h"
#include "foundation/base/zeb_reason.h"
#include "platform/wyd/wyd_types.h"

struct ThreadInfo;

// Names one routine run: filled by StartThreadX and ReturnHandle, owned by
// the caller. Runs are numbered across the process, so a handle is never
// taken for a later run of its thread, however close in time.
struct zebThreadHandle {
  ThreadInfo* pThread = nullptr;  // the pool thread's record; null: no thread
  WYDTIMESTAMP time = {0, 0};     // when the run was handed over
  pthread_t thread = 0;           // the pool thread
  uint64_t run = 0;               // number of the run

  // Traces the handle.
  void Print() const;
};

using ZebThreadRoutine = void* (*)(void*);

class SThreadImpl {
 public:
  // Starts routine(arg) on a parked pool thread, or on a new one, and fills
  // handle. file and line name the call site (for the snapshot), name the
  // routine (for the trace). Returns 30, 38 or 42; on failure the handle's
  // record is null.
  static int StartThreadX(zebThreadHandle& handle, ZebThreadRoutine routine,
                          void* arg, const char* file, int line,
                          const char* name);

  // Blocks until the handle's routine has finished and returns 30; returns
  // at once with 33, 34 or 37 when it is not running. Any number of threads
  // may wait for one handle; a routine never waits for its own handle.
  static int WaitThread(const zebThreadHandle& handle);

  // The handle's state: 30 running, 33, 34 or 37.
  static int QueryHandle(const zebThreadHandle& handle);

  // Fills handle with the calling pool thread's current run; 30. 37 with the
  // record null when the caller is not a pool thread.
  static int ReturnHandle(zebThreadHandle& handle);

  // Puts mutex on the calling pool thread's "Mutex List"; 30. 37 when the
  // caller is not a pool thread or no pool exists.
  static int AddMutex(ZebMutex* mutex);

  // Takes mutex off its pool thread's "Mutex List"; 30.
  static int RemoveMutex(ZebMutex* mutex);

  // Ends every parked thread; 30.
  static int StopFreeThreads();

  // Ends every thread: parked ones at once, running ones when their routine
  // returns (a routine handed over but not yet begun runs first); the last
  // one to end frees the pool, or the last caller still in WaitThread does.
  // The pool's last operation in the life of the process; 30.
  static int StopAllThreads();

  // Snapshot of the pool's threads.
  static void Print();

 private:
  // The pool lock as a lockable for std::unique_lock.
  struct PoolLock {
    SThreadImpl* pool;
    void lock() { pool->threads_.LockSpecial(); }
    void unlock() { pool->threads_.UnlockSpecial(); }
  };

  SThreadImpl();
  static SThreadImpl* Create();
  static void Destroy(SThreadImpl* pool);
  static void* ThreadRoutine(void* record);

  // The caller holds the pool lock.
  int Check(const zebThreadHandle& handle);
  bool OnList(const ThreadInfo* record) const;
  ThreadInfo* FindCaller() const;

  LockedList threads_;  // "Thread List", one ThreadInfo per thread; its mutex is the pool lock
  std::condition_variable_any runEnded_;  // notified whenever a routine returns
  uint64_t runs_ = 0;                     // runs handed out so far
  int waiters_ = 0;                       // callers inside WaitThread
  bool ended_ = false;  // every thread has ended after StopAllThreads: the last waiter frees the pool
};

// Starts routine(arg) with this call site and the routine's name.
#define ZEB_START_THREAD(handle, routine, arg) \
  SThreadImpl::StartThreadX((handle), (routine), (arg), __FILE_NAME__, __LINE__, #routine)

#endif  // ZEB_FOUNDATION_BASE_ZEB_THREAD_POOL_H_
