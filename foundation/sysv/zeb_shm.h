// Shm: one System V shared-memory segment as this process sees it, created
// by its owner under a key file or attached from the ShmInfo that the owner
// published. All Shm objects of a process that name one segment share one
// attachment (one address), which is detached when the last of them goes.
// Every segment ends with a mark that says that it is ours and who made it.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_SHM_H_
#define ZEB_FOUNDATION_SYSV_ZEB_SHM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/process/zeb_identity.h"
#include "foundation/sysv/zeb_kept_mark.h"
#include "foundation/sysv/zeb_key.h"

// The last 32 bytes of every segment we make: they say that it is ours, who
// made it, under which key file, and how many bytes from its start its
// users have. Keys take 16 bits of a key file's inode, and a key kept in
// shared memory may name a segment made since under a reused inode: a
// segment is attached or removed as ours only when its mark names the
// process that the kernel records as its creator, and as a key file's only
// when it names that file (or when that file confirms a mark that another
// process changed in one word, IsSegmentOfKeyFile). Any process of the
// agent's group may write the mark, as it may write the rest: what it says
// is checked against the segment's size, and its maker puts it back
// (zeb_kept_mark.h).
struct SegmentMark {
  uint32_t mark;       // ZEB_SEGMENT_MARK
  uint32_t bytes;      // what the segment's users have, from its start
  int32_t pid;         // the maker
  uint32_t startLow;   // the maker's start in clock ticks since the boot
  uint32_t startHigh;
  uint32_t bootLow;    // the boot (ProcessIdentity::boot)
  uint32_t bootHigh;
  uint32_t file;       // the low 32 bits of the key file's inode
};
static_assert(sizeof(SegmentMark) == 32);
static_assert(offsetof(SegmentMark, mark) == 0);
static_assert(offsetof(SegmentMark, bytes) == 4);
static_assert(offsetof(SegmentMark, pid) == 8);
static_assert(offsetof(SegmentMark, startLow) == 12);
static_assert(offsetof(SegmentMark, startHigh) == 16);
static_assert(offsetof(SegmentMark, bootLow) == 20);
static_assert(offsetof(SegmentMark, bootHigh) == 24);
static_assert(offsetof(SegmentMark, file) == 28);
inline constexpr uint32_t ZEB_SEGMENT_MARK = 0x5A534547;
// The mark starts at the first multiple of 8 from the users' bytes on.
inline constexpr unsigned long ZEB_SEGMENT_MARK_ALIGN = 8;

// 1 when a segment of segmentBytes bytes at address, whose creator the
// kernel records as creator, carries our mark naming that creator and the
// key file of inode file (any file when file is 0: a key kept in shared
// memory, whose file is not known): *maker is then the maker with its
// start, *bytes what its users have.
int ReadSegmentMark(const void* address, unsigned long segmentBytes, pid_t creator, uint64_t file,
                    ProcessIdentity* maker, unsigned long* bytes);
// The same for the segment shmid, attached for the moment to read it.
int SegmentMaker(int shmid, uint64_t file, ProcessIdentity* maker);
// 1 when the segment shmid is one that maker made under the key file of
// inode file, as that key file, which names maker, confirms: the kernel
// records maker's pid as its creator, and its mark names maker (pid, start
// and boot) and the file, whole or but for one of its words. So a segment
// whose mark another process changed is still known as ours. *bytes
// receives what its users have (all but the mark when the mark's count is
// the word changed).
int IsSegmentOfKeyFile(int shmid, const ProcessIdentity& maker, uint64_t file,
                       unsigned long* bytes);

class Shm {
 public:
  // size above 0: creates a new segment of size bytes and the mark under a
  // new key file (owner). size 0: attaches the existing segment of the key file (used
  // with KeyCommonRef).
  Shm(KeyTypes type, unsigned long size);
  // Attaches the segment named by a stored ShmInfo (referrer), when it
  // carries our mark (else ENOENT, and NotOurs tells it).
  explicit Shm(const ShmInfo* stored);
  // Clean, then the key: an owner's key file goes with it.
  ~Shm();
  Shm(const Shm&) = delete;
  Shm& operator=(const Shm&) = delete;

  // Ends this object's use of the attachment; the last user of the process
  // detaches. An owner removes the segment: it stays usable wherever it is
  // still attached, and the kernel frees it at its last detach, even when
  // that is the end of a crashed process.
  void Clean();

  void* address(unsigned long offset) const { return static_cast<char*>(pShm) + offset; }
  // Bytes of the attached segment that its users have (the mark's bytes
  // are not theirs), 0 when not attached.
  unsigned long Size() const { return size; }
  // 1 when a segment lay under the key that is not ours (no mark, or a
  // mark that names another process than its creator).
  int NotOurs() const { return notOurs; }
  // The process that created the segment and when, as the kernel recorded
  // them: no process that writes into the segment can change either. 0
  // when not attached.
  pid_t Creator() const { return creator; }
  time_t Created() const { return created; }
  // Copy between the segment and process memory: 1, or 0 (nothing copied)
  // when offset + length is not within the segment.
  int shmread(void* dest, unsigned long offset, unsigned long length) const;
  int shmwrite(const void* src, unsigned long offset, unsigned long length);

  // Copies the ShmInfo into a slot in shared memory.
  void make_ref(ShmInfo* slot) const;
  // 1 when stored names this segment (same key and type).
  int isSameInfo(const ShmInfo* stored) const;
  int IsInitialized() const { return initialized; }
  void Initialized() { initialized = 1; }
  int Valid(unsigned long& err) const {
    err = static_cast<unsigned long>(LastError);
    return valid;
  }
  void Print() const;

 private:
  void ShmCreate(unsigned long size);
  int Fits(unsigned long offset, unsigned long length) const;

  int valid = 0;
  Key info;
  int ShmReference = 1;
  int initialized = 0;
  int LastError = 0;
  int notOurs = 0;
  int shmid = -1;
  void* pShm = nullptr;
  unsigned long size = 0;
  pid_t creator = 0;
  time_t created = 0;
  KeptMark mark;  // an owner's copy of its segment's mark
};

// Replaces *shm by a new owner segment (KeyShm) of newSize bytes that starts
// with the first oldSize bytes of the old one (at most as many as it has),
// names the new one in *publish (when given) and then destroys the old Shm:
// a process that reads *publish and finds its segment gone then reads the
// new name there. Returns 1, or 0 when the new segment cannot be made (then
// *shm and its segment stay as they were).
int Expand(Shm*& shm, unsigned long oldSize, unsigned long newSize, ShmInfo* publish = nullptr);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_SHM_H_
