// The children of an audited process, with the real programs: a child
// forked while another thread is inside the plug-in, and children made
// without fork's handlers, append beside their parent, and every record is
// in the log once and whole.
#include <linux/kcmp.h>
#include <sys/syscall.h>

#include <filesystem>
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

// The descriptors of process pid that name the file at path.
std::vector<int> DescriptorsOf(pid_t pid, const std::string& path) {
  const std::filesystem::path file = std::filesystem::canonical(path);
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == file) fds.push_back(std::stoi(entry.path().filename()));
  }
  return fds;
}

// Whether two processes' descriptors are one open file (the kernel's
// comparison; -1 when it cannot tell).
int SameOpenFile(pid_t a, int fdA, pid_t b, int fdB) {
  const long order = syscall(SYS_kcmp, a, b, KCMP_FILE, fdA, fdB);
  return order < 0 ? -1 : order == 0;
}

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

// A fork from inside a call of the plug-in (the platform's error slot
// forks at the plug-in's first report, a warning as the log opens, while
// the call holds the instance's lock): the fork waits for no lock that its
// own thread holds, and parent and child each go on with the call, then
// append at once. The child's copy of the call writes its record too.
TEST_F(ForkTest, AForkFromInsideAPlugInCallLeavesParentAndChildAbleToAppend) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto plugin = StartPlugin({}, INLINE_PROCESS_PATH, {{"ZEBU_LOCK_WAIT", "soon"}});
  EXPECT_EQ(plugin->Call("forkinreport inbound data 5 persistence 1 format 2"), "forkinreport 1 1");
  EXPECT_EQ(plugin->Call("inbound data 7 persistence 1 format 2"), "inbound 1");
  const std::vector<std::string> errors = plugin->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);  // the setting refused, said by the parent
  EXPECT_EQ(ReplyValue(errors[0], "severity"), "1") << errors[0];
  const std::map<bool, size_t> byChild = CheckLog(log, 4);
  EXPECT_EQ(byChild.count(true) != 0 ? byChild.at(true) : 0, 1u);
  EXPECT_EQ(byChild.count(false) != 0 ? byChild.at(false) : 0, 3u);
}

// A child that has appended keeps no copy of its parent's open file of the
// log, however it was made: it appends through one of its own (a copy would
// share the parent's offset and lock, and keep that lock held for as long
// as the child lives, should the parent die inside its append).
TEST_F(ForkTest, AChildThatAppendedKeepsNoCopyOfItsParentsOpenLog) {
  const std::string log = Path("eb.log");
  AuditElement(log);
  auto plugin = StartPlugin();
  EXPECT_EQ(plugin->Call("inbound data 1 persistence 1 format 2"), "inbound 1");  // the log is open
  const std::vector<int> parents = DescriptorsOf(plugin->Pid(), log);
  ASSERT_EQ(parents.size(), 1u);
  for (const char* how : {"fork", "_Fork", "clone"}) {
    SCOPED_TRACE(how);
    const std::string reply = plugin->Call(std::string("fork by ") + how + " stay inbound data 9 persistence 1 format 2");
    std::istringstream words(reply);
    std::string name;
    pid_t child = 0;
    int ok = 0;
    words >> name >> child >> ok;
    ASSERT_EQ(name, "fork") << reply;
    ASSERT_GT(child, 0) << reply;
    EXPECT_EQ(ok, 1) << reply;
    const std::vector<int> childs = DescriptorsOf(child, log);
    EXPECT_EQ(childs.size(), 1u) << "the child's descriptors of the log";
    for (int fd : childs) EXPECT_EQ(SameOpenFile(plugin->Pid(), parents[0], child, fd), 0) << "the child's " << fd;
    EXPECT_EQ(kill(child, SIGKILL), 0);
  }
  EXPECT_TRUE(plugin->TakeErrors().empty());
  CheckLog(log, 4);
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
