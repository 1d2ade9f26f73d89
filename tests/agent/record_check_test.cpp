// The cache thread's record checks: smallest lengths, counts against the
// bytes present, and unknown types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/record_dispatch.h"
#include "tests/foundation/test_support.h"

namespace {

// A record of length bytes with the u32 value at offset (when it fits) and a
// NUL as its last byte.
std::vector<unsigned char> Record(uint32_t length, uint32_t offset = 0, uint32_t value = 0) {
  // Filled with x, so that a text in the record ends nowhere before the last byte.
  std::vector<unsigned char> bytes(length, 'x');
  if (offset + 4 <= length) memcpy(bytes.data() + offset, &value, 4);
  // Comes after the value, and is skipped for an empty record, where back() is undefined.
  if (length > 0) bytes.back() = '\0';
  return bytes;
}

struct CheckCase {
  const char* what;
  uint32_t type;
  uint32_t length;
  uint32_t countOffset;
  uint32_t count;
  bool passes;
  const char* trace;  // expected trace when refused
};

// Lengths follow from a fixed part plus a size per item: type 1 is 172 + 1020 per event (three
// need 3232), type 3 is 168 + 560 per event, type 5 is 2344 + 944 per route. Type 4 has 36 bytes,
// then count data bytes, then a text with its NUL: 36 + 10 + 4 = 50 passes, while 14 data bytes
// fill all 50 and leave no room for the NUL. A record below its type's smallest length is reported
// as too short, not for its count.
const CheckCase kCases[] = {
    {"end-to-end, one event", 1, 1192, 32, 1, true, nullptr},
    {"end-to-end, three events", 1, 3232, 32, 3, true, nullptr},
    {"end-to-end, one byte short", 1, 1191, 32, 1, false, "Too little data for data type 1"},
    {"end-to-end, count beyond the record", 1, 3231, 32, 3, false, "Count 3 of data type 1"},
    {"in-flight", 2, 1532, 0, 0, true, nullptr},
    {"in-flight, short", 2, 1531, 0, 0, false, "Too little data for data type 2"},
    {"performance, one event", 3, 728, 28, 1, true, nullptr},
    {"performance, short", 3, 727, 28, 1, false, "Too little data for data type 3"},
    {"performance, two events", 3, 1288, 28, 2, true, nullptr},
    {"performance, two events one byte short", 3, 1287, 28, 2, false, "Count 2 of data type 3"},
    {"performance, huge count", 3, 728, 28, 0xFFFFFFFF, false, "Count 4294967295 of data type 3"},
    {"alert, 10 data bytes and a 3-character text", 4, 50, 32, 10, true, nullptr},
    {"alert, 10 data bytes without text", 4, 47, 32, 10, true, nullptr},
    {"alert, header only", 4, 36, 32, 0, false, "Count 0 of data type 4"},
    {"alert, data beyond the record", 4, 50, 32, 14, false, "Count 14 of data type 4"},
    {"alert, short", 4, 35, 32, 0, false, "Too little data for data type 4"},
    {"workflow, no route", 5, 2344, 1536, 0, true, nullptr},
    {"workflow, two routes", 5, 4232, 1536, 2, true, nullptr},
    {"workflow, three routes in the room of two", 5, 4232, 1536, 3, false, "Count 3 of data type 5"},
    {"workflow, short", 5, 2343, 1536, 0, false, "Too little data for data type 5"},
};

TEST(RecordCheckTest, LengthsAndCounts) {
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TraceCapture trace("ZEB.agent.dispatch");
    std::vector<unsigned char> bytes = Record(c.length, c.countOffset, c.count);
    EXPECT_EQ(RecordIsComplete(c.type, bytes.data(), c.length), c.passes ? 1 : 0);
    if (c.trace != nullptr) {
      bool found = false;
      for (const std::string& r : trace.Records()) found |= r.find(c.trace) != std::string::npos;
      EXPECT_TRUE(found) << c.trace;
    }
  }
}

TEST(RecordCheckTest, AlertTextMustEndInTheRecord) {
  std::vector<unsigned char> bytes = Record(50, 32, 10);
  // The same record passes in the table; with its last NUL gone, bytes 46 to 49 hold a text that
  // would run past the end.
  bytes.back() = 'z';
  TraceCapture trace("ZEB.agent.dispatch");
  EXPECT_EQ(RecordIsComplete(4, bytes.data(), 50), 0);
  EXPECT_TRUE(trace.Has("Text of data type 4 is not terminated"));
}

TEST(RecordCheckTest, OtherTypesAreUnrecognized) {
  // Longer than the smallest length of types 1 to 5, so the refusal comes from the type and not
  // from missing bytes.
  std::vector<unsigned char> bytes = Record(4096);
  for (uint32_t type : {0u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
    TraceCapture trace("ZEB.agent.dispatch");
    EXPECT_EQ(RecordIsComplete(type, bytes.data(), 4096), 0) << type;
    char expected[64];
    // The type is traced in hexadecimal: 10 appears as A and 12 as C.
    snprintf(expected, sizeof expected, "Unrecognized data type %X", type);
    EXPECT_TRUE(trace.Has(expected)) << type;
  }
}

}  // namespace
