// What a benchmark leaves when SIGINT (Ctrl-C) or SIGTERM ends it: nothing.
// The temporary folders, servers and child processes that it makes register
// their clean-up here while they live; once the program has asked for it
// (OnSignals), the first of those signals runs the clean-ups registered
// then, the latest first, and the program ends by that signal. A program
// that has not asked (a test, which forks children that start threads of
// their own) keeps the signals' defaults and no thread of this.
//
// The signal handler does only what a handler may: it hands the signal to a
// thread of its own, through a pipe. The program goes on meanwhile (no
// thread is held where it might hold a lock that the clean-ups need), but
// whatever would make or give up something to clean up, or end the program
// (exit, or a return from main, whose objects then give up theirs), waits
// for the clean-ups, which end it; what is made meanwhile is cleaned up at
// once. Something that takes long to make (a server) is made under a
// Making, which the clean-ups wait for. A process forked from the program
// ends by the signal as before.
#ifndef ZEB_TESTKIT_INTERRUPT_CLEANUP_H_
#define ZEB_TESTKIT_INTERRUPT_CLEANUP_H_

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class CleanUpOnInterrupt {
 public:
  // Makes the first SIGINT or SIGTERM run the clean-ups of this process.
  static void OnSignals() {
    Registry& registry = Shared();
    const std::lock_guard<std::mutex> hold(registry.mutex);
    registry.wanted = true;
    Watch(registry);
  }

  explicit CleanUpOnInterrupt(std::function<void()> cleanup) {
    const std::unique_lock<std::mutex> hold = Enter(cleanup);
    Registry& registry = Shared();
    id_ = registry.next++;
    registry.cleanups.emplace(id_, std::move(cleanup));
  }
  ~CleanUpOnInterrupt() {
    Registry& registry = Shared();
    std::unique_lock<std::mutex> hold(registry.mutex);
    // Taken by the clean-ups, it may be running: what it cleans up stays.
    if (registry.closed) {
      hold.unlock();
      WaitForTheEnd();
    }
    registry.cleanups.erase(id_);
  }
  CleanUpOnInterrupt(const CleanUpOnInterrupt&) = delete;
  CleanUpOnInterrupt& operator=(const CleanUpOnInterrupt&) = delete;

  // While one lives, something is being made whose clean-up is registered
  // before it ends: the clean-ups wait for it. Once they have begun, none
  // is made (the program waits for its end).
  class Making {
   public:
    Making() {
      const std::unique_lock<std::mutex> hold = Enter([] {});
      ++Shared().making;
    }
    ~Making() {
      Registry& registry = Shared();
      std::lock_guard<std::mutex> hold(registry.mutex);
      --registry.making;
      registry.made.notify_all();
    }
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;
  };

 private:
  struct Registry {
    std::mutex mutex;
    std::map<long, std::function<void()>> cleanups;
    long next = 0;
    int making = 0;  // Making objects alive
    std::condition_variable made;
    bool closed = false;  // the clean-ups have begun
    bool wanted = false;  // the program asked for the clean-ups on a signal
    pid_t owner = 0;      // the process whose clean-ups these are
    int pipe[2] = {-1, -1};
    volatile sig_atomic_t signalled = 0;
  };

  static Registry& Shared() {
    static Registry& registry = *new Registry;
    return registry;
  }

  static constexpr int kSignals[] = {SIGINT, SIGTERM};

  // The clean-ups end the process.
  [[noreturn]] static void WaitForTheEnd() {
    for (;;) pause();
  }

  // The registry, locked, once this process watches for the signals. Once
  // the clean-ups have begun, runs late instead (for what the caller made
  // meanwhile) and waits for the end.
  static std::unique_lock<std::mutex> Enter(const std::function<void()>& late) {
    Registry& registry = Shared();
    std::unique_lock<std::mutex> hold(registry.mutex);
    Watch(registry);
    if (registry.closed) {
      hold.unlock();
      late();
      WaitForTheEnd();
    }
    return hold;
  }

  static void Handle(int signal) {
    Registry& registry = Shared();
    const char number = static_cast<char>(signal);
    if (getpid() == registry.owner && write(registry.pipe[1], &number, 1) == 1) {
      registry.signalled = 1;
      return;
    }
    // A forked process, or no thread to hand the signal to: it ends by the
    // signal once this handler returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
  }

  // At exit: a program that ends once a signal has come waits for the
  // clean-ups; they end it.
  static void HoldExit() {
    if (Shared().signalled != 0 && getpid() == Shared().owner) WaitForTheEnd();
  }

  // Runs the clean-ups once a signal has come, then ends the process by it.
  static void RunOnSignal() {
    Registry& registry = Shared();
    char number = 0;
    while (read(registry.pipe[0], &number, 1) != 1) {
      if (errno == EINTR) continue;
      registry.owner = -1;  // the handler ends the process by the signal then
      return;
    }
    std::map<long, std::function<void()>> cleanups;
    {
      std::unique_lock<std::mutex> hold(registry.mutex);
      registry.closed = true;
      registry.made.wait(hold, [&registry] { return registry.making == 0; });
      cleanups.swap(registry.cleanups);
    }
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) it->second();
    const int signal = static_cast<unsigned char>(number);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), signal);
    WaitForTheEnd();
  }

  // Installs the handler and starts the thread that runs the clean-ups,
  // once per process. A signal that the program ignores (started in the
  // background by a shell, say) stays ignored.
  static void Watch(Registry& registry) {
    if (!registry.wanted || registry.owner == getpid()) return;
    if (registry.owner != 0 || pipe2(registry.pipe, O_CLOEXEC) != 0) {
      registry.owner = -1;  // a forked process, or no pipe: nothing is cleaned up
      return;
    }
    registry.owner = getpid();
    atexit(HoldExit);
    // The thread never takes the signals itself: it waits for the handler.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread(RunOnSignal).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (int signal : kSignals) {
      struct sigaction action = {}, old = {};
      action.sa_handler = Handle;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaction(signal, &action, nullptr);
    }
  }

  long id_ = 0;
};

// Ends the child process pid and reaps it: SIGTERM, then SIGKILL when it
// has not ended within 10 s. A child that another wait reaped meanwhile
// counts as ended.
inline void EndChild(pid_t pid) {
  if (pid <= 0 || kill(pid, SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

#endif  // ZEB_TESTKIT_INTERRUPT_CLEANUP_H_
