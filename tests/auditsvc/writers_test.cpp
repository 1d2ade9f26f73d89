// The writers beside other writers and under failures: several processes
// on one file, a file moved or removed, a full disk, a FIFO, the queue
// writer's units of work, and both plug-ins with the exit in one process.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "tests/auditsvc/audit_fixture.h"

namespace {

class Writers : public AuditTest {
 protected:
  void SetUp() override {
    AuditTest::SetUp();
    log_ = folder_ / "eb.log";
    AddEntries(AuditEntry("A_ALL", 1, 1, 0, -1) + "\n" +
               ElementEntry("BusinessElement", "EB",
                            "primaryLogFile: " + log_ + "\nprimaryLogQueue: EBQ\naudit: A_ALL"));
    ASSERT_EQ(Admin({"queue", "create", "EBQ"}), 0);
  }

  std::vector<Bytes> Records(const std::string& path) {
    std::vector<Bytes> records;
    EXPECT_TRUE(SplitRecords(FileBytes(path), &records)) << path;
    return records;
  }

  int Depth() {
    EXPECT_EQ(Admin({"queue", "depth", "EBQ"}), 0);
    return std::stoi(output_);
  }

  std::string log_;
};

TEST_F(Writers, EightProcessesAppendWholeRecords) {
  constexpr int kProcesses = 8, kEach = 40;
  std::vector<LineProcess*> processes;
  for (int i = 0; i < kProcesses; ++i)
    processes.push_back(&StartElement(ZEBUILSF_PATH, "business", "EB"));
  for (int i = 0; i < kProcesses; ++i)
    processes[i]->Send("repeat " + std::to_string(kEach) + " inbound data " +
                       std::to_string(1000 + 517 * i));
  for (LineProcess* process : processes)
    EXPECT_EQ(process->Reply(), "repeat " + std::to_string(kEach));
  std::map<uint32_t, int> perSize;
  for (const Bytes& record : Records(log_)) {
    uint32_t user = WordAt(record, 28);
    ++perSize[user];
    Bytes data(record.begin() + rec::kHeader + rec::kGetDetail, record.end());
    EXPECT_EQ(data, PatternRecord(user));
  }
  ASSERT_EQ(perSize.size(), size_t{kProcesses});
  for (const auto& [size, count] : perSize) EXPECT_EQ(count, kEach) << size;
}

TEST_F(Writers, AMovedOrRemovedFileIsOpenedAgainAtThePath) {
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  EXPECT_EQ(process.Call("inbound data 1"), "inbound 1");
  ASSERT_EQ(rename(log_.c_str(), (log_ + ".old").c_str()), 0);
  EXPECT_EQ(process.Call("inbound data 2"), "inbound 1");
  EXPECT_EQ(Records(log_ + ".old").size(), 1u);
  ASSERT_EQ(Records(log_).size(), 1u);
  ASSERT_EQ(unlink(log_.c_str()), 0);
  EXPECT_EQ(process.Call("inbound data 3"), "inbound 1");
  std::vector<Bytes> records = Records(log_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(WordAt(records[0], 28), 3u);
}

// Records of 1780 bytes fit below the limit; one of 5780 does not, and is
// cut back whole.
TEST_F(Writers, AFullDiskLeavesTheFileOnARecordBoundary) {
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  const uint32_t small = rec::kHeader + rec::kGetDetail;
  EXPECT_EQ(process.Call("filesize " + std::to_string(2 * small + 3000)), "filesize");
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  EXPECT_EQ(process.Call("inbound data 4000"), "inbound 0");
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  EXPECT_EQ(Records(log_).size(), 3u);
}

TEST_F(Writers, AFifoIsRefusedWithoutHanging) {
  ASSERT_EQ(mkfifo(log_.c_str(), 0600), 0);
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  EXPECT_EQ(process.Call("inbound"), "inbound 0");
  int reader = open(log_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(process.Call("inbound"), "inbound 0");
  close(reader);
  std::vector<std::string> errors = process.TakeErrors();
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& error : errors) {
    EXPECT_EQ(error.rfind("error retcode=72 optype=0x4 ", 0), 0u) << error;
    EXPECT_NE(error.find(" function=LogOpen version=(null) module=zebuils2 detail=" + log_),
              std::string::npos)
        << error;
  }
  // The log is opened for reading too (an appender walks its records), so
  // a FIFO opens, with a reader or without, and is refused as no regular file.
  for (const std::string& error : errors) EXPECT_EQ(ReplyValue(error, "reason"), std::to_string(EINVAL));
}

// One persistent message per record, of the record's length, committed or
// undone with the audited message.
TEST_F(Writers, QueueRecordsFollowTheAuditedMessage) {
  const uint32_t from = WallSeconds();
  LineProcess& process = StartElement(ZEBUILSR_PATH, "business", "EB");
  EXPECT_EQ(process.Call("outbound data 20 tag T sync 1"), "outbound 1");
  EXPECT_EQ(Depth(), 0);
  EXPECT_EQ(process.Call("commit"), "commit 1");
  EXPECT_EQ(process.Call("outbound data 20 tag T sync 2"), "outbound 1");
  EXPECT_EQ(process.Call("rollback"), "rollback 1");
  EXPECT_EQ(process.Call("outbound data 20 tag T sync 0"), "outbound 1");
  EXPECT_EQ(Depth(), 2);
  EXPECT_EQ(process.Call("outbound data 20 tag T sync 0xFFFFFFFE"), "outbound 1");
  process.Kill();
  process.Wait();
  const uint32_t to = WallSeconds();
  ASSERT_EQ(Admin({"queue", "dump", "EBQ"}), 0);
  std::istringstream lines(output_);
  std::vector<uint32_t> syncs = {1, 0};
  for (uint32_t sync : syncs) {
    std::string word, hex;
    size_t length = 0;
    int persistent = 0;
    ASSERT_TRUE(lines >> word >> length >> persistent >> hex);
    EXPECT_EQ(persistent, 1);
    Bytes record;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      record.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(record.size(), length);
    TakeTime(&record, from, to);
    EXPECT_EQ(record, ExpectedRecord(Put(20, "T", "", -1, sync), {1, "EB", 1, -1, 20, false}));
  }
  EXPECT_FALSE(lines >> output_);
}

TEST_F(Writers, BothPlugInsAndTheExitShareAProcess) {
  LineProcess& process = Start({ZEBUILSF_PATH, ZEBUILSR_PATH, ZEBSPIPE_PATH});
  EXPECT_EQ(libraryLines_, (std::vector<std::string>{"library 0 entries=4 service=1",
                                                     "library 1 entries=4 service=1",
                                                     "library 2 entries=9 service=0"}));
  EXPECT_EQ(process.Call("element business EB"), "element");
  for (const char* library : {"0", "1"}) {
    EXPECT_EQ(process.Call(std::string("use ") + library), "use");
    EXPECT_EQ(process.Call("initialize"), "initialize 1");
    EXPECT_EQ(process.Call("inbound data 7"), "inbound 1");
  }
  EXPECT_EQ(process.Call("terminate"), "terminate 1");
  EXPECT_EQ(Records(log_).size(), 1u);
  EXPECT_EQ(Depth(), 1);

  // Each plug-in exports its entry function and nothing else.
  for (const char* path : {ZEBUILSF_PATH, ZEBUILSR_PATH}) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "wydExitEntry"), nullptr);
    for (const char* hidden : {"zebuNewService", "zebuMedium", "_ZN17zebuInlineService6GetILSEP7WYDYDTL",
                               "_ZN21zebuLdapConfiguration4loadEPKcmcS1_", "wydGetLastError"})
      EXPECT_EQ(dlsym(library, hidden), nullptr) << path << " " << hidden;
  }
}

}  // namespace
