// Lengths and composition of the exit's event records.
#include "exit/exit_records.h"

#include <cstring>
#include <new>

#include "foundation/base/zeb_trace.h"

// Sizes and builds event records of variable length. A caller first asks for a length, which is 0
// when the counts are too large, then hands that same length to the matching compose function.
// Composing does not test the length again, so the caller must stop at 0 and the source record
// must not change in between.
ZEB_TRACE_UNIT("ZEBS.records")

namespace {

// The length of a record of type with count items, or 0 when that passes
// the longest record.
uint32_t CountedLength(uint32_t type, uint64_t count) {
  const QueueRecordLayout& layout = *QueueRecordLayoutOf(type);
  // Dividing the room left, rather than multiplying the count, cannot overflow: with 40 bytes left
  // and 16-byte items, 2 pass and 3 are refused.
  if (count > (ZEB_EXIT_RECORD_MAX - layout.fixed) / layout.itemSize) {
    ZEB_FLOW("%s record with count %llu is too long, not written", layout.name,
             static_cast<unsigned long long>(count));
    return 0;
  }
  return static_cast<uint32_t>(layout.Length(count));
}

ComposedRecord Allocate(uint32_t length) {
  ComposedRecord composed;
  composed.data.reset(new (std::nothrow) unsigned char[length]);
  if (composed.data) composed.length = length;
  return composed;
}

}  // namespace

uint32_t EteRecordLength(const WYDETEDTL_5* record) {
  return CountedLength(DataETE, record->Count);
}

uint32_t PerfRecordLength(const WYDPERFDTL_4* record) {
  return CountedLength(DataPerf, record->Count);
}

uint32_t WorkflowRecordLength(const WYDWFLOW_5* workflow) {
  return CountedLength(DataWFlow, workflow->SCN);
}

uint32_t AlertRecordLength(const WYDERRORDTL* detail) {
  // The text is read no further than any record could hold.
  uint64_t text = detail->UserText != nullptr ? strnlen(detail->UserText, ZEB_EXIT_RECORD_MAX) : 0;
  // The sum needs 64 bits: 0xFFFFFFFF data bytes plus 2 of text would wrap to 1 in 32 bits and
  // look short.
  return CountedLength(DataError, uint64_t{detail->DataLength} + text);
}

ComposedRecord ComposeWorkflowRecord(const WYDINFLIGHT_4* record, const WYDWFLOW_5* workflow,
                                     uint32_t length) {
  ComposedRecord composed = Allocate(length);
  if (!composed.data) return composed;
  memcpy(composed.data.get(), record, sizeof *record);
  // The routes are copied along with the block, so they must directly follow it in memory.
  memcpy(composed.data.get() + sizeof *record, workflow, length - sizeof *record);
  return composed;
}

ComposedRecord ComposeAlertRecord(const WYDERRORDTL* detail, uint32_t length) {
  ComposedRecord composed = Allocate(length);
  if (!composed.data) return composed;
  uint32_t dataLength = detail->DataLength;
  ZebAlertHeader header = {detail->Signature,
                           detail->Version,
                           detail->Severity,
                           detail->Format,
                           0,
                           detail->DataStatus,
                           detail->DataBufLen,
                           0,
                           dataLength};
  unsigned char* out = composed.data.get();
  memcpy(out, &header, sizeof header);
  out += sizeof header;
  if (dataLength != 0) memcpy(out, detail->Data, dataLength);
  out += dataLength;
  // With 10 data bytes and 16 bytes after the header, 16 - 10 - 1 leaves 5 characters of text.
  size_t textLength = length - sizeof header - dataLength - 1;
  // A null UserText was counted as length 0, so this test also keeps it out of memcpy.
  if (textLength != 0) memcpy(out, detail->UserText, textLength);
  out[textLength] = '\0';
  return composed;
}
