// The marks that a maker keeps of its objects, and their restore.
#include "foundation/sysv/zeb_kept_mark.h"

#include <sys/sem.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/sysv/zeb_shm.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.keptmark")

static_assert(sizeof(SegmentMark) == 32);

namespace {

// The kept marks of the process, newest first. Fixed storage: the exit
// library runs inside foreign processes, where an allocation may fail.
std::mutex& KeptMutex() {
  static std::mutex mutex;
  return mutex;
}
KeptMark* keptHead = nullptr;

const char* WordOf(int32_t type) {
  switch (type) {
    case KeyCommon:
      return "mark of the area";
    case KeyShm:
      return "mark of a segment";
    case KeyLock:
      return "mark of a lock's set";
    case KeyNotify:
      return "mark of a notify's set";
    case KeyAlive:
    case KeyAliveRef:
      return "mark of the single-instance lock's set";
    case KeyArgs:
    case KeyArgsRef:
      return "mark of the forwarded-command notify's set";
    default:
      return "mark of an object";
  }
}

}  // namespace

void KeptMark::KeepSet(int semid, unsigned short working, int32_t type) {
  Forget();
  unsigned short values[ZEB_SET_MOST_WORKING + ZEB_SET_MARK_SEMAPHORES];
  if (working > ZEB_SET_MOST_WORKING || semctl(semid, 0, GETALL, values) != 0) return;
  memcpy(words_, values + working, sizeof words_);
  semid_ = semid;
  first_ = working;
  type_ = type;
  Join();
}

void KeptMark::KeepSegment(void* mark, int32_t type) {
  Forget();
  segmentMark_ = static_cast<unsigned char*>(mark);
  memcpy(bytes_, segmentMark_, sizeof bytes_);
  type_ = type;
  Join();
}

void KeptMark::Join() {
  std::lock_guard<std::mutex> hold(KeptMutex());
  next_ = keptHead;
  if (keptHead != nullptr) keptHead->prev_ = this;
  keptHead = this;
  kept_ = true;
}

void KeptMark::Forget() {
  std::lock_guard<std::mutex> hold(KeptMutex());
  if (!kept_) return;
  if (prev_ != nullptr) prev_->next_ = next_;
  else keptHead = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  kept_ = false;
  semid_ = -1;
  segmentMark_ = nullptr;
}

int KeptMark::Restore(char (&detail)[kDetailSize]) const {
  if (segmentMark_ != nullptr) {
    if (memcmp(segmentMark_, bytes_, sizeof bytes_) == 0) return 0;
    memcpy(segmentMark_, bytes_, sizeof bytes_);
    snprintf(detail, sizeof detail, "ZEBRC_FAILED_SHM_READ %s changed by another process; restored",
             WordOf(type_));
    return 1;
  }
  unsigned short values[ZEB_SET_MOST_WORKING + ZEB_SET_MARK_SEMAPHORES];
  // A set removed meanwhile (by its maker, or by hand) has nothing to restore.
  if (semctl(semid_, 0, GETALL, values) != 0) return 0;
  int restored = 0;
  for (unsigned i = 0; i < kSetWords; ++i) {
    const int semaphore = first_ + static_cast<int>(i);
    if (values[semaphore] == words_[i]) continue;
    ZEB_FLOW("Set %d: mark semaphore %d was %u, restored to %u", semid_, semaphore,
             values[semaphore], words_[i]);
    // No process holds an undo of a mark's word: setting it takes none back.
    if (semctl(semid_, semaphore, SETVAL, static_cast<int>(words_[i])) == 0) ++restored;
  }
  if (restored == 0) return 0;
  snprintf(detail, sizeof detail,
           "ZEBRC_FAILED_SHM_READ %s %d changed by another process in %d semaphores; restored",
           WordOf(type_), semid_, restored);
  return 1;
}

int RestoreKeptMarks(MarkRepairReport report, void* context) {
  // Reported once the marks are let go: a report may make objects of its own.
  std::vector<std::pair<const char*, std::string>> restored;
  {
    std::lock_guard<std::mutex> hold(KeptMutex());
    for (const KeptMark* kept = keptHead; kept != nullptr; kept = kept->next_) {
      char detail[KeptMark::kDetailSize];
      if (!kept->Restore(detail)) continue;
      ZEB_FLOW("%s", detail);
      restored.emplace_back(WordOf(kept->type_), detail);
    }
  }
  if (report != nullptr)
    for (const auto& [word, detail] : restored) report(context, word, detail.c_str());
  return static_cast<int>(restored.size());
}
