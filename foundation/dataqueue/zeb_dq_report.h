// The data queue's failure report: zebError with the owner object that the
// caller passed in (the exit library's ExitInfo, or none), severity 2, the
// code's name as detail.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_REPORT_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_REPORT_H_

#include "foundation/base/zeb_error.h"

#define DQ_REPORT(obj, function, code, reason)                                          \
  zebError((obj), 10000 + static_cast<unsigned long>(code), 100,                        \
           static_cast<unsigned long>(reason), 0, ZEB_SEVERITY_ERROR, __LINE__, (function), \
           ZEB_VERSION, __FILE_NAME__, #code)

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_DQ_REPORT_H_
