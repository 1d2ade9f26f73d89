// The event records that the exit writes into its data queue: their lengths,
// taken from the counts in the platform's records, and the two records that
// the exit composes itself (in-flight with workflow, alert).
#ifndef ZEB_EXIT_EXIT_RECORDS_H_
#define ZEB_EXIT_EXIT_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "exit/exit_platform.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/dataqueue/zeb_queue_records.h"

// The longest record the exit writes: the data queue can always take a
// record of this size, directly or through the writer's local cache.
inline constexpr uint32_t ZEB_EXIT_RECORD_MAX = DQ_LOCAL_CACHE_LIMIT;

// In-flight event type: the theme is closed.
inline constexpr uint32_t ZEB_INFLIGHT_CLOSE_THEME = 23;

// A record composed by the exit; no data when memory ran short.
struct ComposedRecord {
  std::unique_ptr<unsigned char[]> data;
  uint32_t length = 0;
};

// The lengths of the records by the counts in the platform's blocks, or 0
// when a count makes the record longer than ZEB_EXIT_RECORD_MAX:
// an end-to-end record, a performance record, an in-flight record followed
// by a workflow block and its routes, an alert record.
uint32_t EteRecordLength(const WYDETEDTL_5* record);
uint32_t PerfRecordLength(const WYDPERFDTL_4* record);
uint32_t WorkflowRecordLength(const WYDWFLOW_5* workflow);
uint32_t AlertRecordLength(const WYDERRORDTL* detail);

// The records that the exit composes, of the length computed above: the
// in-flight record followed by the workflow block, and the alert record
// (whose data pointer must be set when it announces data).
ComposedRecord ComposeWorkflowRecord(const WYDINFLIGHT_4* record, const WYDWFLOW_5* workflow,
                                     uint32_t length);
ComposedRecord ComposeAlertRecord(const WYDERRORDTL* detail, uint32_t length);

#endif  // ZEB_EXIT_EXIT_RECORDS_H_
