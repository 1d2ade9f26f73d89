// What a child of an audited process gets of the plug-in: no lock held, and
// no open log shared with its parent.
//
// Locks: fork copies a mutex as it is, so a mutex that another thread held
// at the fork stays locked in the child for good. Every lock of the plug-in
// is therefore a zebuCallsLock, and fork's handlers take them all before
// the fork (a fork waits for the calls under way to end, and calls that
// begin meanwhile wait for it, so that appending threads cannot starve it)
// and let them go in parent and child. A fork from inside a call of the
// plug-in (a callback that forks) does not wait for the locks that its own
// thread holds: the child's only thread holds them, and lets them go as
// the call returns.
//
// Open logs: a child shares its parent's open files: one file offset, and
// one kernel lock (flock belongs to the open file), so the log's lock would
// keep neither out while both append, and a child that outlived a parent
// killed inside its append would hold the lock for as long as it lives. A
// child made by fork therefore closes its copies of the open logs'
// descriptors as it is made (a fork handler), and each writer opens its log
// anew, through an open file of its own, before the child's first record.
// A child made without fork's handlers (_Fork, clone without CLONE_VM)
// keeps its copies: its writers see that their process is not the one that
// opened the log, and close and open it anew too.
#ifndef ZEB_AUDITSVC_ZEBU_FORKS_H_
#define ZEB_AUDITSVC_ZEBU_FORKS_H_

#include <atomic>
#include <cstdint>
#include <mutex>

// A mutex that no child made by fork gets held (BasicLockable: use it with
// std::lock_guard). Its thread takes it once at a time, never twice.
class zebuCallsLock {
 public:
  zebuCallsLock();
  ~zebuCallsLock();
  zebuCallsLock(const zebuCallsLock&) = delete;
  zebuCallsLock& operator=(const zebuCallsLock&) = delete;

  void lock();
  void unlock();

 private:
  friend struct zebuForkLocks;

  std::mutex mutex_;
  std::atomic<const void*> holder_{nullptr};  // the holding thread's mark
  bool takenForFork_ = false;                 // taken by the fork under way
  zebuCallsLock* next_ = nullptr;             // the registry, in the order of making
  zebuCallsLock* previous_ = nullptr;
};

// Counts the forks that made this process (0 in a process that no fork of
// an open log's holder made).
uint64_t zebuForkGeneration();

// The descriptor of an open log, closed in every child made by fork from
// now on until it is let go. false when too many are open to be followed:
// the child then keeps its copy (the writer still opens the log anew).
bool zebuFollowAcrossForks(int fd);
void zebuLetGoAcrossForks(int fd);

#endif  // ZEB_AUDITSVC_ZEBU_FORKS_H_
