// Checking a bind password against one stored userPassword value.
#ifndef ZEB_PLATFORM_PWCHECK_PASSWORD_CHECK_H_
#define ZEB_PLATFORM_PWCHECK_PASSWORD_CHECK_H_

#include <string_view>

// True when password matches the stored value: a value in clear, or a
// "{CRYPT}" value (any hash method of crypt(3): yescrypt, SHA-512, bcrypt...)
// that the password hashes to; compared in constant time. An empty or null
// password never matches; values of other schemes are passed over.
bool passwordMatches(std::string_view stored, const char* password);

#endif  // ZEB_PLATFORM_PWCHECK_PASSWORD_CHECK_H_
