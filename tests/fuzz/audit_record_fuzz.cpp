// Fuzz target of the audit record reader: any bytes are normalised, as a
// record of either byte order and character set, or refused. A readable
// record of an older layout is upgraded or refused; what comes out
// normalised, or upgraded, is a current record that reads back unchanged,
// and its data and tag lie within it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "auditlog/zebu_buffer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kTarget[] = "audit record";
constexpr int kCurrent = 1;  // translator states: -1 unreadable, 0 an older layout, 1 current
constexpr int kOlder = 0;

// A record that came out of the reader reads again as current and the same.
void ReadsBackTheSame(const zebuBuffer& buffer) {
  if (buffer.tagOffset() > buffer.length() || buffer.dataOffset() > buffer.tagOffset())
    FuzzFault(kTarget, "the data or the tag lies outside the record");
  const std::vector<unsigned char> record(buffer.data(), buffer.data() + buffer.length());
  zebuBuffer again;
  if (again.set(record.data(), record.size()) != 1) FuzzFault(kTarget, "a record read cannot be read again");
  if (again.translator().state() != kCurrent) FuzzFault(kTarget, "a record read is not current");
  if (again.length() != record.size() || memcmp(again.data(), record.data(), record.size()) != 0)
    FuzzFault(kTarget, "a record read changes when it is read again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zebuBuffer buffer;
  if (buffer.set(data, size) != 1) return 0;
  const int state = buffer.translator().state();
  if (state == kOlder && buffer.doUpgrade() == 1)
    ReadsBackTheSame(buffer);
  else if (state == kCurrent)
    ReadsBackTheSame(buffer);
  return 0;
}
