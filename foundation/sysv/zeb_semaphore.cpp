// Semaphore operations that resume after a signal, and the marks of our
// sets.
#include "foundation/sysv/zeb_semaphore.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "foundation/sysv/zeb_key.h"

int SemOp(int semid, struct sembuf* ops, size_t count) {
  int rc;
  do {
    rc = semop(semid, ops, count);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int SemHasWaiters(int semid, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    const int semaphore = static_cast<int>(i);
    if (semctl(semid, semaphore, GETNCNT) > 0 || semctl(semid, semaphore, GETZCNT) > 0) return 1;
  }
  return 0;
}

struct timespec SemDeadline(unsigned long seconds) {
  constexpr long long kNanosecondsPerSecond = 1000000000;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long scale = SemWaitScale();
  deadline.tv_sec += static_cast<time_t>(seconds / scale);
  deadline.tv_nsec += static_cast<long>((seconds % scale) * kNanosecondsPerSecond / scale);
  if (deadline.tv_nsec >= kNanosecondsPerSecond) {
    deadline.tv_nsec -= kNanosecondsPerSecond;
    ++deadline.tv_sec;
  }
  return deadline;
}

int SemOpUntil(int semid, struct sembuf* ops, size_t count, const struct timespec& deadline) {
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000L;
      --left.tv_sec;
    }
    // Once the time has passed, one last try that does not wait.
    if (left.tv_sec < 0) left = {0, 0};
    if (semtimedop(semid, ops, count, &left) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

namespace {

constexpr int kBits = 15;
constexpr unsigned kMask = (1u << kBits) - 1;
// Within the mark: its kind, the maker's pid in two words, its start in
// three, the key file's inode in three, its users.
constexpr unsigned short kPidWord = 1;
constexpr unsigned short kStartWord = 3;
constexpr unsigned short kFileWord = 6;
constexpr unsigned short kUsersWord = 9;
static_assert(kStartWord == kPidWord + 2 && kFileWord == kStartWord + 3);
static_assert(kUsersWord == kFileWord + 3 && kUsersWord + 1 == ZEB_SET_MARK_SEMAPHORES);
static_assert(ZEB_SET_MARK_FILE_MASK == (uint64_t{1} << 3 * kBits) - 1);

bool IsKind(unsigned short value) {
  for (SetKind kind : {SetKind::kLock, SetKind::kNotify, SetKind::kAlive, SetKind::kArgs})
    if (value == static_cast<unsigned short>(kind)) return true;
  return false;
}

// The three 15-bit words of value from word first on, lowest first.
void PutWords(uint64_t value, unsigned short first, uint64_t* words) {
  for (unsigned short i = 0; i < 3; ++i) words[first + i] = value >> (i * kBits) & kMask;
}

uint64_t GetWords(const unsigned short* words, unsigned short first) {
  uint64_t value = 0;
  for (int i = 2; i >= 0; --i) value = value << kBits | words[first + i];
  return value;
}

// The words of the mark of a set of kind that maker makes under the key
// file of inode file, its count of users 0.
void MarkWords(SetKind kind, const ProcessIdentity& maker, uint64_t file,
               uint64_t (&words)[ZEB_SET_MARK_SEMAPHORES]) {
  words[0] = static_cast<uint64_t>(kind);
  words[kPidWord] = static_cast<uint64_t>(maker.pid) & kMask;
  words[kPidWord + 1] = static_cast<uint64_t>(maker.pid) >> kBits & kMask;
  PutWords(maker.start, kStartWord, words);
  PutWords(file & ZEB_SET_MARK_FILE_MASK, kFileWord, words);
  words[kUsersWord] = 0;
}

// The working semaphores of the set semid and all its values, as one
// operation left them; false when it is no set of our layout.
bool ReadSetValues(int semid, unsigned short* working,
                   unsigned short (&values)[ZEB_SET_MARK_SEMAPHORES + ZEB_SET_MOST_WORKING]) {
  struct semid_ds ds;
  if (semctl(semid, 0, IPC_STAT, &ds) != 0 || ds.sem_nsems < ZEB_SET_MARK_SEMAPHORES ||
      ds.sem_nsems > ZEB_SET_MARK_SEMAPHORES + ZEB_SET_MOST_WORKING)
    return false;
  *working = static_cast<unsigned short>(ds.sem_nsems - ZEB_SET_MARK_SEMAPHORES);
  return semctl(semid, 0, GETALL, values) == 0;
}

}  // namespace

int MakeMarkedSet(int32_t key, unsigned short working, SetKind kind, uint64_t file) {
  const int id =
      semget(key, working + ZEB_SET_MARK_SEMAPHORES, IPC_CREAT | IPC_EXCL | ZEB_IPC_MODE);
  if (id < 0) return -1;
  uint64_t words[ZEB_SET_MARK_SEMAPHORES];
  MarkWords(kind, OwnIdentity(), file, words);
  // A word of 0 is an operation too: a wait for zero, which a new set
  // passes at once.
  struct sembuf ops[ZEB_SET_MARK_SEMAPHORES];
  for (unsigned short i = 0; i < ZEB_SET_MARK_SEMAPHORES; ++i)
    ops[i] = {static_cast<unsigned short>(working + i), static_cast<short>(words[i]), 0};
  if (SemOp(id, ops, ZEB_SET_MARK_SEMAPHORES) == 0) return id;
  const int error = errno;
  semctl(id, 0, IPC_RMID);
  errno = error;
  return -1;
}

int ReadSetMark(int semid, SetMark* mark) {
  unsigned short working = 0;
  unsigned short values[ZEB_SET_MARK_SEMAPHORES + ZEB_SET_MOST_WORKING];
  if (!ReadSetValues(semid, &working, values)) return 0;
  const unsigned short* words = values + working;
  if (!IsKind(words[0])) return 0;
  for (unsigned short i = 1; i < kUsersWord; ++i)
    if (words[i] > kMask) return 0;
  const int32_t pid = static_cast<int32_t>(words[kPidWord] | words[kPidWord + 1] << kBits);
  if (pid <= 0) return 0;
  const uint64_t start = GetWords(words, kStartWord);
  // A start of 0: its maker could not read its own (no /proc), and it is
  // judged by its pid alone.
  *mark = {static_cast<SetKind>(words[0]), working, words[kUsersWord], GetWords(words, kFileWord),
           {pid, start, start != 0 ? ThisBoot() : 0}};
  return 1;
}

int NamesFile(const SetMark& mark, uint64_t file) {
  return mark.file == (file & ZEB_SET_MARK_FILE_MASK);
}

int IsSetOfKeyFile(int semid, const ProcessIdentity& maker, uint64_t file, SetMark* mark) {
  unsigned short working = 0;
  unsigned short values[ZEB_SET_MARK_SEMAPHORES + ZEB_SET_MOST_WORKING];
  if (maker.pid <= 0 || !ReadSetValues(semid, &working, values)) return 0;
  const unsigned short* words = values + working;
  uint64_t expected[ZEB_SET_MARK_SEMAPHORES];
  MarkWords(SetKind::kLock, maker, file, expected);
  // Any kind of ours is the kind: the key file does not say which.
  int differing = IsKind(words[0]) ? 0 : 1;
  for (unsigned short i = 1; i < kUsersWord; ++i) differing += words[i] != expected[i];
  if (differing > 1) return 0;
  *mark = {static_cast<SetKind>(words[0]), working, words[kUsersWord],
           file & ZEB_SET_MARK_FILE_MASK, maker};
  return 1;
}

int IsMarkedSet(int semid, unsigned short working, SetKind kind, uint64_t file) {
  SetMark mark;
  return ReadSetMark(semid, &mark) && mark.kind == kind && mark.working == working &&
         (file == 0 || NamesFile(mark, file));
}

namespace {

// A set under a key file's key whose mark another process changed: its key
// file names its maker and confirms the rest, of kind (when the kind is not
// the word changed) and with working semaphores.
bool IsChangedSetOfKeyFile(int semid, const Key& key, unsigned short working, SetKind kind) {
  ProcessIdentity maker;
  SetMark mark;
  return key.FileInode() != 0 && key.FileNames(&maker) &&
         IsSetOfKeyFile(semid, maker, key.FileInode(), &mark) && mark.working == working &&
         (mark.kind == kind || !IsKind(static_cast<unsigned short>(mark.kind)));
}

}  // namespace

int OpenMarkedSet(const Key& key, unsigned short working, SetKind kind, bool* joined) {
  *joined = false;
  const int id = key.get() >= 1 ? semget(key.get(), 0, 0) : (errno = ENOENT, -1);
  if (id < 0) return -1;
  if (!IsMarkedSet(id, working, kind, key.FileInode()) &&
      !IsChangedSetOfKeyFile(id, key, working, kind)) {
    errno = ENOENT;
    return -1;
  }
  struct sembuf join = {UsersSemaphore(working), 1, SEM_UNDO};
  *joined = SemOp(id, &join, 1) == 0;
  if (*joined || errno == ERANGE) return id;
  return errno == EINVAL || errno == EIDRM ? (errno = ENOENT, -1) : -1;
}

void LeaveSet(int semid, unsigned short working) {
  struct sembuf leave = {UsersSemaphore(working), -1, SEM_UNDO | IPC_NOWAIT};
  const int error = errno;
  SemOp(semid, &leave, 1);
  errno = error;
}
