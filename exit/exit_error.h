// Error reports of the exit library. The exit's zebError traces every
// report and passes errors (not warnings) to the platform's error callback
// when its process's exit runs in blocking mode.
#ifndef ZEB_EXIT_EXIT_ERROR_H_
#define ZEB_EXIT_EXIT_ERROR_H_

#include "foundation/zeb_error.h"

// Reports code (a ZebReason enumerator, whose name becomes the detail) for
// object, the process's ExitInfo or null.
#define EXIT_ERROR(object, function, code, reason, severity)                                 \
  zebError((object), 10000 + static_cast<unsigned long>(code), 100, (reason), 0, (severity), \
           __LINE__, (function), ZEB_VERSION, __FILE_NAME__, #code)

#endif  // ZEB_EXIT_EXIT_ERROR_H_
