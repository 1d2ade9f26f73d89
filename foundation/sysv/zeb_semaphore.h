// Semaphore operations that resume after a signal, for the Lock and Notify
// objects, and the marks that say that a set is ours.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_SEMAPHORE_H_
#define ZEB_FOUNDATION_SYSV_ZEB_SEMAPHORE_H_

#include <sys/sem.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/process/zeb_identity.h"

// semop, repeated while a signal interrupts it. Returns 0, or -1 with errno.
int SemOp(int semid, struct sembuf* ops, size_t count);

// The CLOCK_MONOTONIC time seconds from now: a deadline for SemOpUntil.
// The seconds are divided by SemWaitScale().
struct timespec SemDeadline(unsigned long seconds);

// How many times shorter than asked the timed waits are (1 to 1000): 1 in
// the programs (zeb_wait_scale.cpp, a library member of its own). A test
// build that defines it in an object of its own replaces that one at link
// time, so that the max_wait waits of exits and data-queue writers take a
// fraction of their seconds.
long SemWaitScale();

// 1 when a process waits on one of the count semaphores of the set semid,
// for an increase or for zero: the set is in use.
int SemHasWaiters(int semid, unsigned long count);

// semop that gives up at deadline (EAGAIN); a signal does not end it, the
// wait goes on for the time that remains. Returns 0, or -1 with errno.
int SemOpUntil(int semid, struct sembuf* ops, size_t count, const struct timespec& deadline);

// Every set we make says that it is ours, of which kind, and who made it,
// in semaphores of its own after its working ones: its kind, then its
// maker's pid, its maker's start in clock ticks since the boot and the
// inode of the key file it was made under, 15 bits a semaphore (sets do not
// outlive the boot), then how many processes have it open by its key (each
// counts itself with undo, so that the kernel takes its count back when it
// ends, as it keeps a segment's attachments). Keys take 16 bits of a key
// file's inode, so another program's set, or a set of another agent's key
// file, may lie under one of our keys, and a key kept in shared memory may
// name a set made since under a reused inode: a set is opened, taken,
// raised or removed as ours only when its mark says so, and as a key
// file's only when it names that file (or when that file confirms a mark
// that another process changed in one word, IsSetOfKeyFile). The maker
// puts back a changed mark (zeb_kept_mark.h).
enum class SetKind : short {
  kLock = 0x5A4C,    // a Lock
  kNotify = 0x5A4E,  // a Notify
  kAlive = 0x5A41,   // the single-instance lock
  kArgs = 0x5A52,    // the forwarded-command notify
};
inline constexpr unsigned short ZEB_SET_MARK_SEMAPHORES = 10;
// The most working semaphores that a set of ours has.
inline constexpr unsigned short ZEB_SET_MOST_WORKING = 2;
// The bits of a key file's inode that a mark keeps.
inline constexpr uint64_t ZEB_SET_MARK_FILE_MASK = (uint64_t{1} << 45) - 1;

// The semaphore of a set with working semaphores that counts its users.
constexpr unsigned short UsersSemaphore(unsigned short working) {
  return static_cast<unsigned short>(working + ZEB_SET_MARK_SEMAPHORES - 1);
}

// What the mark of a set of ours says.
struct SetMark {
  SetKind kind;
  unsigned short working;  // the semaphores before the mark
  unsigned short users;    // the processes that have it open by its key
  uint64_t file;           // the key file's inode (ZEB_SET_MARK_FILE_MASK of it)
  ProcessIdentity maker;
};

// Makes a set of working semaphores and a mark of kind under key, whose
// key file has inode file, never taking an existing set (EEXIST), and marks
// it in one operation as the calling process's. Returns its id, or -1 with
// errno (a set that cannot be marked is removed).
int MakeMarkedSet(int32_t key, unsigned short working, SetKind kind, uint64_t file);
// 1 when the set semid carries a mark of ours, which *mark receives.
int ReadSetMark(int semid, SetMark* mark);
// 1 when the set semid is one of ours of kind with working semaphores, made
// under the key file of inode file (any file when file is 0: a key kept in
// shared memory, whose file is not known).
int IsMarkedSet(int semid, unsigned short working, SetKind kind, uint64_t file);
// 1 when a mark names the key file of inode file.
int NamesFile(const SetMark& mark, uint64_t file);
// 1 when the set semid carries the mark of a set that maker made under the
// key file of inode file, whole or but for one of its words (its kind, or a
// word of the maker's pid or start or of the file's inode): a key file that
// names maker confirms the rest, which no other program's set matches by
// chance, so a set whose mark another process changed is still known as
// ours. *mark receives it, with maker and file as the key file says.
int IsSetOfKeyFile(int semid, const ProcessIdentity& maker, uint64_t file, SetMark* mark);
// The id of the set under key's key when it is one of ours as IsMarkedSet
// judges it (made under key's file, when key has one), or one whose mark
// another process changed, of kind, that key's file confirms
// (IsSetOfKeyFile); -1 with errno ENOENT when there is none or it is another
// one. The calling process then counts among its users, *joined says (not
// when 32767 others do): LeaveSet ends that, and so does the process's end.
class Key;
int OpenMarkedSet(const Key& key, unsigned short working, SetKind kind, bool* joined);
// The calling process no longer counts among the users of the set semid,
// which it joined.
void LeaveSet(int semid, unsigned short working);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_SEMAPHORE_H_
