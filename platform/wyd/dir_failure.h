// A failed directory step: the return code and reason that reach the
// caller's error handler, and the detail text. Texts never hold a password.
#ifndef ZEB_PLATFORM_WYD_DIR_FAILURE_H_
#define ZEB_PLATFORM_WYD_DIR_FAILURE_H_

#include <cstdint>
#include <string>

struct DirFailure {
  uint32_t retCode = 0;
  uint32_t reason = 0;
  std::string text;
};

#endif  // ZEB_PLATFORM_WYD_DIR_FAILURE_H_
