// Checking a bind password against an entry's userPassword values.
#ifndef ZEB_PLATFORM_WYD_DIR_PASSWORD_H_
#define ZEB_PLATFORM_WYD_DIR_PASSWORD_H_

#include "platform/wyd/dir_record.h"

// True when password equals one of the values: a value in clear, or a
// "{CRYPT}" value (any hash method of crypt(3): yescrypt, SHA-512, bcrypt...)
// that the password hashes to. An empty password never matches; values of
// other schemes are passed over.
bool dirPasswordMatches(const DirAttribute* userPassword, const char* password);

#endif  // ZEB_PLATFORM_WYD_DIR_PASSWORD_H_
