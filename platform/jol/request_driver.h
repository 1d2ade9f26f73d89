// The framework's own access to table objects and managers: sampling under the
// object's lock, publication of rows, the live-object lists and the cached
// table descriptions. Not for tables.
#ifndef ZEB_PLATFORM_JOL_REQUEST_DRIVER_H_
#define ZEB_PLATFORM_JOL_REQUEST_DRIVER_H_

#include <memory>
#include <mutex>

#include "platform/jol/qnuvo.h"
#include "platform/jol/row_buffer.h"
#include "platform/jol/status.h"
#include "platform/jol/table_info.h"
#include "platform/jol/table_manager.h"

namespace jol {

class RequestDriver {
 public:
  static void SetHandle(qnuvo* object, unsigned long handle) {
    object->handle_ = handle;
  }
  static std::shared_ptr<Publication> PublicationOf(qnuvo* object) {
    return object->publication_;
  }
  static bool CommandFinished(qnuvo* object, long* results) {
    *results = object->command_results_;
    return object->command_finished_;
  }

  // Empties the rows, runs TakeSample and publishes what it inserted. Sets
  // *rows to the number of rows; fails when TakeSample throws or the sample
  // reached the row limit (the rows up to the limit are published).
  static Status Sample(qnuvo* object, int* rows);
  // PrintSelf, while no sample runs.
  static void Print(qnuvo* object);

  // The manager's list of live objects.
  static void Link(TableManager* manager, qnuvo* object);
  static void Unlink(TableManager* manager, qnuvo* object);

  static std::mutex& DescribeMutex(TableManager* manager) {
    return manager->describe_mutex_;
  }
  static std::unique_ptr<TableInfo>& Described(TableManager* manager) {
    return manager->described_;
  }
};

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_REQUEST_DRIVER_H_
