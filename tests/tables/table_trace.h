// Collects what the tables write to the trace facility: while an object
// lives, the units of the tables ("ZEB.table.") have the given level and
// their records (without the record header) are kept.
#ifndef ZEB_TESTS_TABLES_TABLE_TRACE_H_
#define ZEB_TESTS_TABLES_TABLE_TRACE_H_

#include <cstring>
#include <mutex>
#include <string>

#include "platform/fep/trc1.h"

class TableTrace {
 public:
  explicit TableTrace(uint32_t level) {
    TRC1_SetStoreClass("FEP_TRC1", 8, 0);  // keep standard error quiet
    TRC1_RegisterStore("TABLES", 6, this, Write, -1);
    TRC1_NewFilter(&filter_, level, {kUnits, sizeof kUnits - 1, 0}, 1, 0, nullptr);
  }
  ~TableTrace() {
    TRC1_SuspendFilter(filter_);
    TRC1_SetStoreClass("TABLES", 6, 0);
  }
  TableTrace(const TableTrace&) = delete;
  TableTrace& operator=(const TableTrace&) = delete;

  // The texts written since the last call, one after the other.
  std::string Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::move(text_);
  }

 private:
  static constexpr char kUnits[] = "ZEB.table.";

  // A record is "<date> <time> <thread> <component>:<line> <text>".
  static void Write(void* handle, char* record, unsigned length, ...) {
    auto* self = static_cast<TableTrace*>(handle);
    std::string line(record, length);
    size_t unit = line.find(kUnits);
    if (unit == std::string::npos) return;
    size_t text = line.find(' ', unit);
    if (text == std::string::npos) return;
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->text_ += line.substr(text + 1);
  }

  TRC1_FilterHandle filter_ = -1;
  std::mutex mutex_;
  std::string text_;
};

#endif  // ZEB_TESTS_TABLES_TABLE_TRACE_H_
