// Reading a performance record within its bytes.
#include "elements/perf_record.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint64_t kHeaderBytes = offsetof(WYDPERFDTL_4, Events);
constexpr uint64_t kEventBytes = sizeof(WYDPERFEVENT_4);

// Copies the value out instead of dereferencing a cast pointer, so a field may lie at any
// alignment within the record's bytes.
template <class T>
T Word(const unsigned char* at) {
  T value;
  memcpy(&value, at, sizeof value);
  return value;
}

// A text field's content, cut at its NUL or after 132 characters.
std::string_view Name(const char* field) {
  // strnlen stops at the limit, so a field that fills its space without a NUL is not read past its
  // end.
  return std::string_view(field, strnlen(field, ZEB_PERF_NAME_MAX));
}

}  // namespace

bool PerfRecord::Read(const void* data, uint64_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Must come first: it makes the Count field itself readable and guarantees room for one event.
  if (length < kHeaderBytes + kEventBytes) return false;
  const auto count = Word<uint32_t>(bytes + offsetof(WYDPERFDTL_4, Count));
  // kEventBytes is 64 bits wide, so the product cannot wrap as a 32-bit one would. Refusing 0 here
  // also keeps count - 1 below from wrapping.
  if (count == 0 || kHeaderBytes + count * kEventBytes > length) return false;
  const auto* record = static_cast<const WYDPERFDTL_4*>(data);
  const unsigned char* first = bytes + kHeaderBytes;
  // With a single event, last equals first and both times come from the same event.
  const unsigned char* last = first + (count - 1) * kEventBytes;
  themeId = record->ThemeId;
  firstTime = {Word<uint32_t>(first + offsetof(WYDPERFEVENT_4, TS)),
               Word<uint32_t>(first + offsetof(WYDPERFEVENT_4, TM))};
  lastTime = {Word<uint32_t>(last + offsetof(WYDPERFEVENT_4, TS)),
              Word<uint32_t>(last + offsetof(WYDPERFEVENT_4, TM))};
  kind = Word<uint32_t>(last + offsetof(WYDPERFEVENT_4, Kind));
  flags = Word<uint32_t>(last + offsetof(WYDPERFEVENT_4, Flags));
  applSize = Word<uint32_t>(last + offsetof(WYDPERFEVENT_4, ApplSize));
  msgSize = Word<uint32_t>(last + offsetof(WYDPERFEVENT_4, MsgSize));
  service = Name(record->Service);
  const auto* firstEvent = reinterpret_cast<const WYDPERFEVENT_4*>(first);
  businessService = Name(firstEvent->BusinessService);
  businessFlow = Name(firstEvent->BusinessFlow);
  return true;
}
