// Cutting an audit log file back to a record boundary without ever making
// it longer.
//
// A writer cuts back what lies behind the last whole record (a record cut
// short, another program's bytes) or its own part of a write that failed.
// Another program may cut the file shorter at any moment, so a plain
// ftruncate to an offset found a moment before could fill the file up to
// that offset with zeros. The cut is made instead by a short-lived child
// whose file-size limit (RLIMIT_FSIZE) lies below the offset: the kernel
// checks the file's size and moves it under the file's own lock, so a cut
// that would make the file longer fails (EFBIG) and leaves it as it is.
//
// When no child can be made (the process is at its task limit, or out of
// memory), the bytes can instead be blanked: turned into zero bytes in
// place (a hole punched with the file's size kept), which never lengthens
// the file either, and which readers skip between records.
#ifndef ZEB_AUDITFILE_AUDIT_CUT_BACK_H_
#define ZEB_AUDITFILE_AUDIT_CUT_BACK_H_

#include <cstdint>

// Cuts the file open as fd back to its first `to` bytes when it holds more.
// 0 (also when it holds exactly `to`); ESTALE when it holds fewer (another
// program cut it meanwhile; nothing was changed); ECHILD when no process
// could be made for the cut; EPERM when the file refuses cuts (the
// append-only attribute); else the error. Given blanked, a cut that no
// process could be made for blanks the bytes from `to` to the file's end
// instead, and *blanked tells how many (0: cut, or nothing done).
int auditCutBack(int fd, uint64_t to, uint64_t* blanked = nullptr);

#endif  // ZEB_AUDITFILE_AUDIT_CUT_BACK_H_
