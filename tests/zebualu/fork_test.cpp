// The children of an audited process, with the real programs: a child
// forked while another thread is inside the plug-in, and children made
// without fork's handlers, append beside their parent, and every record is
// in the log once and whole.
#include <map>

#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

// A plug-in's record as the tests read it: its data holds the platform's
// pattern (byte i is i * 7 + 3) from its first byte to its last, so that a
// record finished with another's bytes shows; a child's records carry the
// tag "forked".
struct Record {
  uint32_t data;
  uint32_t tag;
  bool whole;
};

Record Read(const Bytes& record) {
  const size_t at = 36 + size_t(auditfix::WordAt(record, 24));
  const uint32_t data = auditfix::WordAt(record, 28), tag = auditfix::WordAt(record, 32);
  bool whole = at + data + tag == record.size();
  for (size_t i = 0; whole && i < data; ++i) whole = record[at + i] == static_cast<unsigned char>(i * 7 + 3);
  return {data, tag, whole};
}

constexpr uint32_t kForkedTag = 6;  // "forked"

class ForkTest : public ZebualuTest {
 protected:
  // Every record of the log is whole; how many carry the child's tag and
  // how many not. PRINT reads them all, and nothing cut short.
  std::map<bool, size_t> CheckLog(const std::string& log, size_t records) {
    std::map<bool, size_t> byChild;
    for (const Bytes& bytes : Split(FileBytes(log))) {
      const Record record = Read(bytes);
      EXPECT_TRUE(record.whole) << "a record of " << record.data << " bytes of data is not whole";
      ++byChild[record.tag == kForkedTag];
    }
    const std::string printed = RunOk("PRINT PFILE(eb.log) COUNT\n");
    EXPECT_TRUE(Contains(printed, "PRINT record count: " + std::to_string(records) + ".")) << printed;
    EXPECT_FALSE(Contains(printed, "ZEBU2033")) << printed;
    return byChild;
  }
};

// A thread appends without pause while the main thread forks again and
// again: each child appends a record at once and ends (a lock of the
// plug-in copied held into the child would hang it for good: it is killed
// after 10 s and no further child is made).
TEST_F(ForkTest, AForkBesideAThreadInsideThePlugInLeavesTheChildAbleToAppend) {
  constexpr int kChildren = 20;
  const std::string log = Path("eb.log");
  AuditElement(log);
  for (const char* call : {"outbound", "inbound"}) {
    SCOPED_TRACE(call);
    WriteFile(log, "");
    auto plugin = StartPlugin();
    const std::string reply =
        plugin->Call("forkbusy " + std::to_string(kChildren) + " " + call + " data 256 persistence 1 format 2");
    std::istringstream words(reply);
    std::string name;
    size_t children = 0, ok = 0, sent = 0;
    words >> name >> children >> ok >> sent;
    ASSERT_EQ(name, "forkbusy") << reply;
    EXPECT_EQ(children, size_t{kChildren}) << "a child hung or refused its record";
    EXPECT_EQ(ok, sent) << reply;
    EXPECT_TRUE(plugin->TakeErrors().empty());
    const std::map<bool, size_t> byChild = CheckLog(log, ok + children);
    EXPECT_EQ(byChild.count(true) != 0 ? byChild.at(true) : 0, children);
    EXPECT_EQ(byChild.count(false) != 0 ? byChild.at(false) : 0, ok);
  }
}

// A child that fork's handlers never see (glibc's _Fork, the clone system
// call without CLONE_VM) gets the parent's open file of the log, its offset
// and its lock: it appends through an open file of its own, so the log's
// lock keeps it and its parent apart while both append, and each of their
// records is in the log once and whole, with no record cut short. (A child
// made by fork: AForkedWorkerAndItsParentAppendThroughOpenFilesOfTheirOwn.)
TEST_F(ForkTest, ChildrenMadeWithoutForksHandlersAppendThroughOpenFilesOfTheirOwn) {
  constexpr int kRecords = 1000;
  const std::string log = Path("eb.log");
  AuditElement(log);
  for (const char* how : {"_Fork", "clone"}) {
    SCOPED_TRACE(how);
    WriteFile(log, "");
    auto plugin = StartPlugin();
    EXPECT_EQ(plugin->Call("inbound data 1 persistence 1 format 2"), "inbound 1");  // the log is open
    const std::string count = std::to_string(kRecords);
    EXPECT_EQ(plugin->Call(std::string("fork by ") + how + " " + count + " inbound data 1024 persistence 1 format 2"),
              "fork " + count + " " + count);
    EXPECT_TRUE(plugin->TakeErrors().empty());
    const std::map<bool, size_t> byChild = CheckLog(log, 2 * kRecords + 1);
    EXPECT_EQ(byChild.count(true) != 0 ? byChild.at(true) : 0, size_t{kRecords});
    EXPECT_EQ(byChild.count(false) != 0 ? byChild.at(false) : 0, size_t{kRecords} + 1);
  }
}

}  // namespace
}  // namespace zebutest
