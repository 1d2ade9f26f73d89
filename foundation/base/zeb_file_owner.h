// Whose a file is: the test that a name holds a file of this process's user
// and no link, FIFO, device or other user's file planted there, and the
// words that name what stands there instead.
#ifndef ZEB_FOUNDATION_BASE_ZEB_FILE_OWNER_H_
#define ZEB_FOUNDATION_BASE_ZEB_FILE_OWNER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// "" when file (lstat or fstat of path) is a file of ours: a regular file of
// this user with one link; else what it is, e.g. "PATH is a FIFO of user
// NAME".
std::string NotOwnFile(const char* path, const struct stat& file);

// The name of user uid, or #uid.
std::string ZebUserName(uid_t uid);

#endif  // ZEB_FOUNDATION_BASE_ZEB_FILE_OWNER_H_
