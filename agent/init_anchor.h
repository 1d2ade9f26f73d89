// InitAnchor: the agent's owner of the common shared-memory area. It creates
// and formats the area and its two entry tables, grows a table when a
// registering process finds it full, and in two wait passes takes over every
// newly claimed entry by starting its router thread. Any process of the
// agent's group can write the area: at every pass and every activity pass
// the agent checks the words that it owns (its identity, its settings, the
// tables' names, sizes and lists, its locks and Notifies, its address list)
// and the words of each registration that it accepted
// (agent/accepted_entries.h), restores each that another process changed
// and counts the repair in the operator log; its own decisions take its own
// settings, never the area's. So it does with the marks of every semaphore
// set and segment that the agent made (foundation/sysv/zeb_kept_mark.h),
// after each pass and at every activity pass: a changed mark would make the
// object another program's to every process.
//
// The application side's wait looks at those words at least every
// ZEB_REGISTRATION_PASS_SECONDS, so that a word that another process
// changed is restored within about that time even when no process can
// register meanwhile (it refuses an agent whose identity word is zero).
// The look compares, under the anchor lock, the area and every word of each
// entry that a pass restores (its links, flags, registration time and the
// registration record or subsystem's names) with what the last pass left,
// and makes a pass only when they differ: an idle agent wakes once a
// second, for three system calls and a comparison, and reads its sets'
// marks (one system call a set) at its activity pass alone. The subsystem
// side waits for registrations alone.
#ifndef ZEB_AGENT_INIT_ANCHOR_H_
#define ZEB_AGENT_INIT_ANCHOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/sysv/zeb_anchor.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_thread_pool.h"
#include "platform/wyd/wyd_types.h"

// Seconds between two reports of refused registrations.
inline constexpr uint32_t ZEB_NOROOM_REPORT_SECONDS = 300;
// Seconds between two looks at the area's words at most (see above).
inline constexpr uint32_t ZEB_REGISTRATION_PASS_SECONDS = 1;
// Entries by which a table grows.
inline constexpr uint32_t ZEB_APPLICATION_GROWTH = 10;
inline constexpr uint32_t ZEB_SUBSYSTEM_GROWTH = 2;

class InitAnchor : public Anchor {
 public:
  InitAnchor(uint32_t common_size, uint32_t entry_table_size, uint32_t subsystem_table_size,
             uint32_t dq_size, uint32_t applicationEntries, uint32_t subsystemEntries,
             uint32_t max_wait);
  // The locks and Notifies, then the area and both tables with their key files.
  ~InitAnchor() = default;
  InitAnchor(const InitAnchor&) = delete;
  InitAnchor& operator=(const InitAnchor&) = delete;

  uint32_t Valid() const { return valid; }
  uint32_t Reason() const { return reason.load(); }

  // One pass of waiting for registrations and serving them: 0 served (also
  // when none came), 3 terminate, otherwise the ZebReason of a failure. The
  // application side waits at most ZEB_REGISTRATION_PASS_SECONDS and then
  // looks at the area's words; the subsystem side waits for a registration
  // or the end. The anchor lock is waited for ZEB_ANCHOR_LOCK_SECONDS once
  // per hold (Lock::lock_bounded).
  uint32_t WaitForNewInlineService();
  uint32_t WaitForNewSubsystem();

  // Grow a table by n entries; the caller holds the anchor lock.
  uint32_t ExpandApplicationTable(uint32_t n);
  uint32_t ExpandSubsystemTable(uint32_t n);

  // The check of the agent's own words, under the anchor lock (the
  // activity pass). When another process holds the lock for longer than
  // ZEB_ANCHOR_LOCK_SECONDS, the check waits for the next pass.
  void CheckOwnWords();

  // Takes the agent's identity out of the area (skipped when another
  // process holds the anchor lock past its bound: the processes then learn
  // of the end from their queues), then ends both waits: each returns 3
  // without touching the area.
  void Terminate();

  void ReportRepair(const char* word, const char* detail) override;
  void Print() const;

  // Of the threads that run the two wait loops; filled by their starter.
  zebThreadHandle inlineServiceThread;
  zebThreadHandle subsystemThread;

 private:
  // What differs between the application side and the subsystem side.
  struct Side;
  uint32_t WaitPass(const Side& side);
  void ReportRefusals(const Side& side);
  uint32_t AnswerRoomRequest(const Side& side);
  uint32_t TakeOverNewEntries(const Side& side);
  // CheckOwnWords with the anchor lock held.
  void RestoreOwnWords();
  // The area's words that a look compares, each range in turn to
  // visit(bytes, size), which returns false to stop: the whole area, then,
  // unless visit stopped, each entry's list links, flags, registration time
  // and registration record or subsystem's names. With the anchor lock held.
  template <class Visit>
  void VisitWatchedWords(Visit visit);
  // The watched words differ from those the last pass left (watchedWords).
  bool WatchedWordsChanged();
  // Keeps the watched words as they are (watchedWords).
  void NoteWatchedWords();
  // At the end of a pass: NoteWatchedWords, then RestoreOwnWords, so that
  // a word changed while the pass ran is not taken for one it left.
  void EndPass();

  uint32_t valid = 0;
  std::atomic<uint32_t> reason{0};
  std::unique_ptr<Notify> newInlineService;
  std::unique_ptr<Notify> newSubsystem;
  std::unique_ptr<Lock> anchorLock;
  std::unique_ptr<Lock> expandLock;
  std::unique_ptr<Lock> subsystemLock;
  ProcInfo agentProc;
  uint32_t maxWait;
  // The area's words that the agent owns, as it wrote them.
  CommonArea ownWords{};
  // The watched words as the last pass left them.
  std::vector<unsigned char> watchedWords;
  std::atomic<uint32_t> TerminateFlag{0};
  uint32_t NoRoom = 0;
  uint32_t NoRoomSubsystem = 0;
  WYDTIMESTAMP noRoomTime = {0, 0};
  WYDTIMESTAMP noRoomSubsystemTime = {0, 0};
};

#endif  // ZEB_AGENT_INIT_ANCHOR_H_
