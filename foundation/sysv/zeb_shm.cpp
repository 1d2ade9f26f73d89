// Shared-memory segments and the per-process list of attachments.
#include "foundation/sysv/zeb_shm.h"

#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_locked_list.h"
#include "foundation/process/zeb_identity.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.shm")

namespace {

// One attached segment of this process and the number of Shm objects that
// use it.
struct ShmAttachment {
  int shmid;
  void* address;
  int uses;
  unsigned long size;
  pid_t creator;
  time_t created;
  GenericItem link;
};

// Never destroyed: segments may stay attached until the process ends. Made
// in static storage, so that no allocation can fail (the exit library runs
// inside foreign processes).
LockedList& ShmList() {
  alignas(LockedList) static unsigned char storage[sizeof(LockedList)];
  static LockedList* list = [] {
    auto* created = new (storage) LockedList;
    created->SetContainer(nullptr, "Shared Memory List");
    return created;
  }();
  return *list;
}

ShmAttachment* FindAttachment(int shmid) {
  for (auto* a = static_cast<ShmAttachment*>(ShmList().First()); a != nullptr;
       a = static_cast<ShmAttachment*>(a->link.Next())) {
    if (a->shmid == shmid) return a;
  }
  return nullptr;
}

// Where the mark of a segment whose users have bytes starts.
unsigned long MarkAt(unsigned long bytes) {
  return (bytes + ZEB_SEGMENT_MARK_ALIGN - 1) / ZEB_SEGMENT_MARK_ALIGN * ZEB_SEGMENT_MARK_ALIGN;
}

// The size of a segment whose users have bytes, mark included; 0 when the
// mark cannot say bytes.
unsigned long MarkedSize(unsigned long bytes) {
  return bytes <= UINT32_MAX ? MarkAt(bytes) + sizeof(SegmentMark) : 0;
}

// Makes a segment whose users have bytes under key, whose key file has
// inode file, never taking an existing one (EEXIST), and marks it as the
// calling process's before its key is told to anyone (under a fixed name,
// while its key file is held).
// Returns its id, or -1 with errno (a segment that cannot be marked is
// removed).
int MakeMarkedSegment(int32_t key, unsigned long bytes, uint64_t file) {
  const unsigned long total = MarkedSize(bytes);
  if (total == 0) return (errno = EINVAL, -1);
  const int id = shmget(key, total, IPC_CREAT | IPC_EXCL | ZEB_IPC_MODE);
  if (id < 0) return -1;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    shmctl(id, IPC_RMID, nullptr);
    errno = error;
    return -1;
  }
  const ProcessIdentity own = OwnIdentity();
  const SegmentMark mark = {ZEB_SEGMENT_MARK,
                            static_cast<uint32_t>(bytes),
                            own.pid,
                            static_cast<uint32_t>(own.start),
                            static_cast<uint32_t>(own.start >> 32),
                            static_cast<uint32_t>(own.boot),
                            static_cast<uint32_t>(own.boot >> 32),
                            static_cast<uint32_t>(file)};
  memcpy(static_cast<char*>(address) + MarkAt(bytes), &mark, sizeof mark);
  shmdt(address);
  return id;
}

// What a segment found under the common area's key is.
enum class Leftover {
  kGone,     // none is there (any more)
  kInUse,    // an area of ours whose agent runs, or that cannot be told
  kForeign,  // not an area of ours: another program's segment under the key
};

// The common area of an ended agent may still be attached by processes that
// have not noticed its end; a new agent takes its key over. A segment under
// the key is ours when it is this user's and its mark names its creator
// (the kernel's record of the pid that made it) with its start, and the
// key file keyFile: another agent's area under a key file whose key
// is the same is not ours (one whose mark another process changed is ours
// when its key file confirms the rest of it, IsSegmentOfKeyFile). Its creator
// has ended when no process of that identity runs (a pid reused, by this
// process too, is another process). A creator that this process cannot see
// (pid 0: another pid namespace's) is taken to run. An ended agent's area
// is removed: attached processes keep their view of it, in which the ended
// agent's identity is cleared first, so that they notice.
Leftover RemoveLeftover(int key, const Key& keyFile) {
  const uint64_t file = keyFile.FileInode();
  int id = shmget(key, 0, 0);
  struct shmid_ds ds;
  if (id < 0) return errno == ENOENT ? Leftover::kGone : Leftover::kInUse;
  if (shmctl(id, IPC_STAT, &ds) != 0) return errno == EINVAL || errno == EIDRM ? Leftover::kGone : Leftover::kInUse;
  if (ds.shm_perm.uid != geteuid() || ds.shm_perm.cuid != geteuid()) return Leftover::kForeign;
  if (ds.shm_cpid <= 0) return Leftover::kInUse;
  void* area = shmat(id, nullptr, 0);
  if (area == reinterpret_cast<void*>(-1)) return Leftover::kInUse;
  ProcessIdentity creator;
  unsigned long bytes = 0;
  Leftover found = Leftover::kForeign;
  if (ReadSegmentMark(area, ds.shm_segsz, ds.shm_cpid, file, &creator, &bytes) ||
      (keyFile.FileNames(&creator) && IsSegmentOfKeyFile(id, creator, file, &bytes))) {
    found = IdentityRuns(creator) ? Leftover::kInUse : Leftover::kGone;
    if (found == Leftover::kGone) RetireCommonArea(area, bytes);
  }
  shmdt(area);
  if (found != Leftover::kGone) {
    ZEB_FLOW("Shared memory id %d under the area's key is %s; kept", id,
             found == Leftover::kInUse ? "in use" : "no area of ours");
    return found;
  }
  ZEB_FLOW("Removing shared memory id %d left by ended process %d", id,
           static_cast<int>(ds.shm_cpid));
  return shmctl(id, IPC_RMID, nullptr) == 0 ? Leftover::kGone : Leftover::kInUse;
}


}  // namespace

int ReadSegmentMark(const void* address, unsigned long segmentBytes, pid_t creator, uint64_t file,
                    ProcessIdentity* maker, unsigned long* bytes) {
  if (address == nullptr || segmentBytes < sizeof(SegmentMark) || creator <= 0) return 0;
  SegmentMark mark;
  memcpy(&mark, static_cast<const char*>(address) + segmentBytes - sizeof mark, sizeof mark);
  if (mark.mark != ZEB_SEGMENT_MARK || mark.pid != creator ||
      (file != 0 && mark.file != static_cast<uint32_t>(file)) ||
      MarkedSize(mark.bytes) != segmentBytes)
    return 0;
  *maker = {mark.pid, static_cast<uint64_t>(mark.startHigh) << 32 | mark.startLow,
            static_cast<uint64_t>(mark.bootHigh) << 32 | mark.bootLow};
  *bytes = mark.bytes;
  return 1;
}

int IsSegmentOfKeyFile(int shmid, const ProcessIdentity& maker, uint64_t file,
                       unsigned long* bytes) {
  struct shmid_ds ds;
  if (maker.pid <= 0 || shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_cpid != maker.pid ||
      ds.shm_segsz < sizeof(SegmentMark))
    return 0;
  const void* address = shmat(shmid, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return 0;
  SegmentMark mark;
  memcpy(&mark, static_cast<const char*>(address) + ds.shm_segsz - sizeof mark, sizeof mark);
  shmdt(address);
  const bool sized = MarkedSize(mark.bytes) == ds.shm_segsz;
  const int differing = (mark.mark != ZEB_SEGMENT_MARK) + !sized + (mark.pid != maker.pid) +
                        (mark.startLow != static_cast<uint32_t>(maker.start)) +
                        (mark.startHigh != static_cast<uint32_t>(maker.start >> 32)) +
                        (mark.bootLow != static_cast<uint32_t>(maker.boot)) +
                        (mark.bootHigh != static_cast<uint32_t>(maker.boot >> 32)) +
                        (mark.file != static_cast<uint32_t>(file));
  if (differing > 1) return 0;
  *bytes = sized ? mark.bytes : ds.shm_segsz - sizeof mark;
  return 1;
}

int SegmentMaker(int shmid, uint64_t file, ProcessIdentity* maker) {
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) return 0;
  const void* address = shmat(shmid, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return 0;
  unsigned long bytes = 0;
  const int marked = ReadSegmentMark(address, ds.shm_segsz, ds.shm_cpid, file, maker, &bytes);
  shmdt(address);
  return marked;
}

Shm::Shm(KeyTypes type, unsigned long bytes) : info(type) {
  ZEB_ENTRY("Shm::Shm");
  ZEB_FLOW("Creating Shared Memory Type %d, Size %lu", static_cast<int>(type), bytes);
  ShmCreate(bytes);
}

Shm::Shm(const ShmInfo* stored) : info(stored->key.key, stored->key.type) {
  ZEB_ENTRY("Shm::Shm");
  ZEB_FLOW("Locating Shared Memory");
  ShmCreate(0);
}

Shm::~Shm() { Clean(); }

void Shm::ShmCreate(unsigned long bytes) {
  if (bytes == 0) {
    ShmReference = 1;
    initialized = 1;
    shmid = info.get() >= 1 ? shmget(info.get(), 0, ZEB_IPC_MODE) : (errno = ENOENT, -1);
  } else {
    ShmReference = 0;
    initialized = 0;
    const bool area = info.Type() == KeyCommon;
    bool foreign = false;
    auto create = [this, bytes, area, &foreign](int k) {
      const uint64_t file = info.FileInode();
      int id = MakeMarkedSegment(k, bytes, file);
      if (id >= 0 || errno != EEXIST || !area) return id;
      const Leftover found = RemoveLeftover(k, info);
      if (found == Leftover::kGone) return MakeMarkedSegment(k, bytes, file);
      foreign = found == Leftover::kForeign;
      errno = EEXIST;
      return -1;
    };
    // Another program's segment holds the key: a new key file gives a new
    // key, which every process of ours reads from the file.
    shmid = info.CreateObjectUnderFreeKey(create,
                                          [&foreign] { return std::exchange(foreign, false); });
  }
  if (shmid < 0) {
    LastError = errno;
    ZEB_FLOW("FAILED_SHMGET, %d", LastError);
    return;
  }

  LockedList& list = ShmList();
  list.Lock();
  ShmAttachment* a = FindAttachment(shmid);
  if (a != nullptr) {
    ++a->uses;
    ZEB_FLOW("shm: Found current shared memory id %d pointed to by %p", shmid, a->address);
  } else {
    struct shmid_ds ds;
    void* address = shmctl(shmid, IPC_STAT, &ds) == 0 ? shmat(shmid, nullptr, 0) : nullptr;
    if (address != nullptr && address != reinterpret_cast<void*>(-1)) {
      ProcessIdentity maker;
      unsigned long usable = 0;
      // A mark that another process changed: the key file names the maker
      // and confirms the rest.
      if (ReadSegmentMark(address, ds.shm_segsz, ds.shm_cpid, info.FileInode(), &maker, &usable) ||
          (info.FileInode() != 0 && info.FileNames(&maker) &&
           IsSegmentOfKeyFile(shmid, maker, info.FileInode(), &usable))) {
        a = new (std::nothrow) ShmAttachment{shmid, address, 1, usable, ds.shm_cpid, ds.shm_ctime, {}};
        if (a == nullptr) errno = ENOMEM;
      } else {
        ZEB_FLOW("Shared memory id %d under key %#x is not ours", shmid, info.get());
        notOurs = 1;
        errno = ENOENT;
      }
      if (a == nullptr) shmdt(address);
    }
    if (a == nullptr) {
      LastError = errno;
      list.Unlock();
      ZEB_FLOW("FAILED_SHMAT, %d", LastError);
      // A new segment that cannot be attached is of no use to anyone.
      if (!ShmReference) shmctl(shmid, IPC_RMID, nullptr);
      shmid = -1;
      return;
    }
    a->link.AddToList(&list, 1, a);
    ZEB_FLOW("shm: Added shared memory id %d pointed to by %p", shmid, address);
  }
  pShm = a->address;
  size = a->size;
  creator = a->creator;
  created = a->created;
  list.Unlock();
  if (!ShmReference) mark.KeepSegment(address(MarkAt(size)), info.Type());
  valid = 1;
}

void Shm::Clean() {
  mark.Forget();
  if (!valid) return;
  LockedList& list = ShmList();
  list.Lock();
  ShmAttachment* a = FindAttachment(shmid);
  if (a == nullptr) {
    ZEB_FLOW("shm: Failed to find current shared memory id %d pointed to by %p", shmid, pShm);
  } else {
    ZEB_FLOW("Detaching shared memory at %p\n", pShm);
    // The owner removes the segment as it lets go: the kernel keeps it for
    // whoever still has it attached, in this process or another, and frees
    // it at the last detach, also when that is a crash. Its key file goes
    // with the Key.
    if (!ShmReference) {
      ZEB_FLOW("deleting shared memory id: %d\n", shmid);
      if (shmctl(shmid, IPC_RMID, nullptr) != 0) LastError = errno;
    }
    if (--a->uses == 0) {
      a->link.RemoveFromList();
      if (shmdt(a->address) != 0) LastError = errno;
      delete a;
    }
  }
  list.Unlock();
  valid = 0;
  pShm = nullptr;
  size = 0;
  creator = 0;
  created = 0;
}

int Shm::Fits(unsigned long offset, unsigned long length) const {
  return valid && offset <= size && length <= size - offset;
}

int Shm::shmread(void* dest, unsigned long offset, unsigned long length) const {
  if (!Fits(offset, length)) return 0;
  memcpy(dest, address(offset), length);
  return 1;
}

int Shm::shmwrite(const void* src, unsigned long offset, unsigned long length) {
  if (!Fits(offset, length)) return 0;
  memcpy(address(offset), src, length);
  return 1;
}

void Shm::make_ref(ShmInfo* slot) const { memcpy(&slot->key, &info.Record(), sizeof slot->key); }

int Shm::isSameInfo(const ShmInfo* stored) const {
  if (ZEB_DUMPING()) {
    stored->key.Print("shm");
    info.Record().Print("local");
  }
  return stored->key.key == info.get() && stored->key.type == info.Type();
}

void Shm::Print() const {
  ZEB_FLOW("Shm: valid = %d, ShmReference = %d, initialized = %d, shmid = %d, pShm = %p, "
           "size = %lu, LastError = %d",
           valid, ShmReference, initialized, shmid, pShm, size, LastError);
  info.Print();
}

int Expand(Shm*& shm, unsigned long oldSize, unsigned long newSize, ShmInfo* publish) {
  Shm* bigger = new (std::nothrow) Shm(KeyShm, newSize);
  unsigned long err;
  if (bigger == nullptr) return 0;
  if (!bigger->Valid(err)) {
    delete bigger;
    return 0;
  }
  unsigned long copied = std::min({oldSize, shm->Size(), newSize});
  if (copied > 0) memcpy(bigger->address(0), shm->address(0), copied);
  if (publish != nullptr) bigger->make_ref(publish);
  delete shm;
  shm = bigger;
  return 1;
}
