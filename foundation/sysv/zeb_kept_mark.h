// KeptMark: the copy that a maker keeps of the mark of a semaphore set or a
// segment of its own (zeb_semaphore.h, zeb_shm.h), and the restore of every
// such mark of the process. Any process of the agent's group can set a set's
// semaphores and write a segment's bytes: a mark changed there makes the
// object look like another program's to every process that looks for it
// (none could open the agent's lock, attach its area or raise its notify),
// so the maker puts its own copy back.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_KEPT_MARK_H_
#define ZEB_FOUNDATION_SYSV_ZEB_KEPT_MARK_H_

#include <cstddef>
#include <cstdint>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_semaphore.h"

// Told of each mark that RestoreKeptMarks put back: word names the mark
// ("mark of the area", "mark of a lock's set", ...), detail says what was
// done.
using MarkRepairReport = void (*)(void* context, const char* word, const char* detail);

class KeptMark {
 public:
  // Room for what a restore says: its word, its object and what it did.
  static constexpr size_t kDetailSize = 192;

  KeptMark() = default;
  ~KeptMark() { Forget(); }
  KeptMark(const KeptMark&) = delete;
  KeptMark& operator=(const KeptMark&) = delete;

  // Keeps the mark of the set semid, whose working semaphores come before
  // it, as it reads now (just made, or taken over with the object): its
  // kind, its maker and its key file; not its count of users, which
  // changes with them. type is the key type of the object.
  void KeepSet(int semid, unsigned short working, int32_t type);
  // Keeps the bytes of a segment's mark, which lies at mark in this
  // process's attachment of it.
  void KeepSegment(void* mark, int32_t type);
  // The object goes: its mark is no longer kept. Called before the object
  // is removed or detached.
  void Forget();

 private:
  friend int RestoreKeptMarks(MarkRepairReport report, void* context);
  // Puts the mark back where it differs from the copy; 1 when it did.
  int Restore(char (&detail)[kDetailSize]) const;
  void Join();

  static constexpr unsigned kSetWords = ZEB_SET_MARK_SEMAPHORES - 1;
  static constexpr unsigned kSegmentBytes = 32;
  int32_t type_ = 0;
  bool kept_ = false;
  // A set's: its id, its first mark semaphore and the words before its
  // count of users.
  int semid_ = -1;
  unsigned short first_ = 0;
  unsigned short words_[kSetWords] = {};
  // A segment's: where its mark lies, and its bytes.
  unsigned char* segmentMark_ = nullptr;
  unsigned char bytes_[kSegmentBytes] = {};
  KeptMark* prev_ = nullptr;
  KeptMark* next_ = nullptr;
};

// Puts back every mark of this process's objects that another process
// changed, and tells report of each. Returns how many. Costs one system
// call per semaphore set; a segment's mark is compared in memory.
int RestoreKeptMarks(MarkRepairReport report, void* context);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_KEPT_MARK_H_
