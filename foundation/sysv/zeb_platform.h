// Process set-up for the System V objects: the key-file prefix and project
// id, the removal of objects left behind by ended processes, and the
// machine's boot time.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_PLATFORM_H_
#define ZEB_FOUNDATION_SYSV_ZEB_PLATFORM_H_

#include "foundation/process/zeb_boot_time.h"

// Once per process, before any Key is made and before threads that use
// them start. Sets KeyFileId (ZEB_KEYFILEID) and KeyFilePrefix (isVesk
// selects the "veskuvo" forms; ZEB_KEYFILEPREFIX replaces the leading dot),
// runs Gleen and reads BootTime. name is only traced. Returns 0, or
// ZEBRC_FAILED_CONFIG when ZEB_KEYFILEPREFIX is refused (it holds "/" or is
// too long): then no Key of the process is usable and nothing is cleaned.
unsigned PlatformInitialize(const char* name, int isVesk);

// Orphan clean-up of the key-file folder: removes each key file of the
// prefix, and its object, whose creator process has ended (its pid and
// start, compared exactly). Only regular files of ours that name a process
// (ParseIdentity) are judged. An object goes only when it is this user's,
// says that it is ours (its mark, zeb_semaphore.h and zeb_shm.h, or one that
// its key file confirms but for a word that another process changed) and
// names a maker that has ended (pid and start, compared exactly); a semaphore set
// that another process has open or waits on and a segment that is attached
// stay. A file
// whose key holds only an object that is not ours, or one of a live
// process, goes and leaves the object.
void Gleen();
// Remove the semaphore set or segment keyed to one orphan key file, as
// Gleen judges them, and the file. Return 1 when the file was removed.
int GleenSem(const char* path);
int GleenShm(const char* path);

// errno of the calling thread.
int GetLastError();

#endif  // ZEB_FOUNDATION_SYSV_ZEB_PLATFORM_H_
