// Error reports of the exit library. The exit's zebError traces every
// report and passes errors (not warnings) to the platform's error callback
// when its process's exit runs in blocking mode.
#ifndef ZEB_EXIT_EXIT_ERROR_H_
#define ZEB_EXIT_EXIT_ERROR_H_

#include "foundation/base/zeb_error.h"

// Reports code (a ZebReason enumerator, whose name becomes the detail) for
// object, the process's ExitInfo or null, from the place where.
#define EXIT_ERROR_AT(where, object, function, code, reason, severity)                      \
  zebError((object), 10000 + static_cast<unsigned long>(code), 100, (reason), 0, (severity), \
           (where).line, (function), ZEB_VERSION, (where).file, #code)

// The same from this line.
#define EXIT_ERROR(object, function, code, reason, severity) \
  EXIT_ERROR_AT(ZEB_HERE, object, function, code, reason, severity)

#endif  // ZEB_EXIT_EXIT_ERROR_H_
