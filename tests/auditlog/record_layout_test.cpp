// The audit record's words lie in host byte order: the type word and the
// eye-catchers are stored as integers, so a little-endian host stores
// " GET" as 54 45 47 20.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "auditfile/audit_record.h"

namespace {

std::string BytesOf(uint32_t word) {
  unsigned char bytes[4];
  std::memcpy(bytes, &word, 4);
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

TEST(RecordLayout, WordsAreStoredInHostOrder) {
  LOGHDR hdr{};
  hdr.type = LOG_TYPE_GET;
  LOGPUTDTL put{};
  put.common.msg.eyeCatcher = WYD_EYE_MSG;
  const bool little = std::endian::native == std::endian::little;
  EXPECT_EQ(BytesOf(hdr.type), little ? std::string("TEG ") : std::string(" GET"));
  EXPECT_EQ(BytesOf(put.common.msg.eyeCatcher), little ? std::string("DMBE") : std::string("EBMD"));
  unsigned char raw[sizeof put];
  std::memcpy(raw, &put, sizeof put);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw) + 424, 4), BytesOf(WYD_EYE_MSG));
}

TEST(RecordLayout, LengthsDoNotOverflow) {
  LOGHDR hdr{};
  hdr.ulSizeDtlHdr = 0xFFFFFFFF;
  hdr.ulSizeUserMsg = 0xFFFFFFFF;
  hdr.ulSizeTagMsg = 0xFFFFFFFF;
  EXPECT_EQ(logRecordLength(hdr), 36 + 3 * uint64_t(0xFFFFFFFF));
  EXPECT_EQ(logWorkflowLength(5, 0xFFFFFFFF), 812 + 944 * uint64_t(0xFFFFFFFF));
  EXPECT_EQ(logWorkflowLength(3, 2), 412 + 2 * 408u);
}

}  // namespace
