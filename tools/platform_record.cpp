// The record command of the stand-in platform process.
#include "tools/platform_record.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dataqueue/zeb_queue_records.h"

namespace {

// Turns one script line into a call of an exit entry point. SendRecord resolves the type word and
// joins the remaining words into a byte buffer. Alerts branch off to SendAlert, which rebuilds an
// error detail from the flat record; the other types are checked against their queue layout and
// passed as platform structures laid over the buffer. The checks run before the exit is called,
// and nothing is kept between calls.
struct RecordType {
  const char* word;
  uint32_t type;
};

constexpr RecordType kRecordTypes[] = {
    {"ete", DataETE},     {"inflight", DataInFlight}, {"perf", DataPerf},
    {"alert", DataError}, {"workflow", DataWFlow},
};

uint32_t TypeOf(const std::string& word) {
  // Both forms are compared as exact text, so "3" selects the same type as "perf" while "03" or
  // "0x3" matches nothing.
  for (const RecordType& known : kRecordTypes)
    if (word == known.word || word == std::to_string(known.type)) return known.type;
  ScriptError("no record type " + word + " (perf, ete, inflight, workflow, alert, or 1 to 5)");
}

uint32_t U32At(const std::vector<unsigned char>& bytes, size_t offset) {
  uint32_t value;
  // Copying avoids an unaligned read. There is no bounds check here, so the caller must first make
  // sure that four bytes exist at offset.
  memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A record of layout must be of the length that its count gives: the exit
// writes that many bytes.
void NeedCountedLength(const QueueRecordLayout& layout, const std::vector<unsigned char>& bytes) {
  const std::string name = layout.name;
  // Has to precede U32At: with a count at offset 8, for example, anything under 12 bytes is
  // refused.
  if (bytes.size() < layout.countOffset + sizeof(uint32_t))
    ScriptError(name + " record of " + std::to_string(bytes.size()) +
                " bytes is too short to hold its count");
  const uint64_t length = layout.Length(U32At(bytes, layout.countOffset));
  if (length != bytes.size())
    ScriptError(name + " record with count " + std::to_string(U32At(bytes, layout.countOffset)) +
                " is " + std::to_string(length) + " bytes long, not " +
                std::to_string(bytes.size()) + ": the exit writes the length its count gives");
}

uint32_t SendAlert(const WYDEXITFUNCS& exit, WYDYDTL* ctl,
                   const std::vector<unsigned char>& bytes) {
  ZebAlertHeader header;
  // The extra byte is the NUL of an empty text. This minimum also keeps the unsigned subtractions
  // below from wrapping.
  if (bytes.size() < sizeof header + 1)
    ScriptError("an alert record has a 36-byte header and a NUL at least");
  memcpy(&header, bytes.data(), sizeof header);
  if (header.UserText != 0 || header.Data != 0)
    ScriptError("the exit writes the alert header's text and data slots (offsets 16, 28) as 0");
  // In a 50-byte record at most 50 - 36 - 1 = 13 data bytes fit, which leaves one byte for the
  // NUL.
  if (header.DataLength > bytes.size() - sizeof header - 1)
    ScriptError("alert data of " + std::to_string(header.DataLength) + " bytes in a record of " +
                std::to_string(bytes.size()));
  const auto* data = bytes.data() + sizeof header;
  const char* text = reinterpret_cast<const char*>(data + header.DataLength);
  const size_t textBytes = bytes.size() - sizeof header - header.DataLength;
  // A missing NUL yields textBytes and an early one yields less than textBytes - 1, so both are
  // refused.
  if (strnlen(text, textBytes) != textBytes - 1)
    ScriptError("an alert record ends with its text and one NUL, and has no other NUL in its text");
  WYDERRORDTL detail{};
  detail.Signature = header.Signature;
  detail.Version = header.Version;
  detail.Severity = header.Severity;
  detail.Format = header.Format;
  // A lone NUL becomes a null pointer. Text and data point into bytes, which must outlive the
  // ReportError call.
  detail.UserText = textBytes > 1 ? text : nullptr;
  detail.DataStatus = header.DataStatus;
  detail.DataBufLen = header.DataBufLen;
  detail.Data = data;
  detail.DataLength = header.DataLength;
  return exit.ReportError(ctl, &detail);
}

}  // namespace

uint32_t SendRecord(const WYDEXITFUNCS& exit, WYDYDTL* ctl, const ScriptWords& words) {
  ScriptNeedWords(words, 3);
  const uint32_t type = TypeOf(words[1]);
  std::vector<unsigned char> bytes = ScriptHex(ScriptJoin(words, 2, ""));
  if (type == DataError) return SendAlert(exit, ctl, bytes);

  const QueueRecordLayout& layout = *QueueRecordLayoutOf(type);
  if (layout.countOffset != ZEB_NO_COUNT)
    NeedCountedLength(layout, bytes);
  else if (bytes.size() != layout.fixed)
    ScriptError(std::string(layout.name) + " record of " + std::to_string(bytes.size()) +
                " bytes: it has " + std::to_string(layout.fixed));
  // The exit reads the platform's blocks by their layouts: a record shorter
  // than its block (one of no events) is read from zeros beyond its end.
  bytes.resize(std::max<size_t>(bytes.size(), layout.minimum));
  // The casts take data() after the resize, which may have moved the buffer.
  switch (type) {
    case DataETE:
      return exit.ReportEte(ctl, reinterpret_cast<WYDETEDTL_5*>(bytes.data()));
    case DataPerf:
      return exit.ReportPerformance(ctl, reinterpret_cast<WYDPERFDTL_4*>(bytes.data()));
    case DataInFlight:
      return exit.ReportInFlight(ctl, reinterpret_cast<WYDINFLIGHT_4*>(bytes.data()), nullptr);
    default:  // DataWFlow: the in-flight record, then its workflow block
      return exit.ReportInFlight(
          ctl, reinterpret_cast<WYDINFLIGHT_4*>(bytes.data()),
          reinterpret_cast<WYDWFLOW_5*>(bytes.data() + sizeof(WYDINFLIGHT_4)));
  }
}
