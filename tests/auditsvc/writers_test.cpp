// The writers beside other writers and under failures: several processes
// on one file, a writer killed inside its write, a file moved or removed, a
// full disk, a FIFO, the file's mode, the queue writer's units of work, and
// both plug-ins with the exit in one process.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "testkit/wait_until.h"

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

// A writer killed inside its write of a large record leaves part of it at
// the end of the file: the next writer cuts it back before it appends, and
// says so (severity 1, the record's offset as the position).
TEST_F(Writers, AWriterKilledInsideItsWriteCostsNoLaterRecord) {
  constexpr uint32_t kData = 4 << 20;
  const off_t length = rec::kHeader + rec::kGetDetail + kData;
  LineProcess& killed = StartElement(ZEBUILSF_PATH, "business", "EB");
  killed.Send("repeat 20 inbound data " + std::to_string(kData));
  off_t size = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        struct stat st;
        size = stat(log_.c_str(), &st) == 0 ? st.st_size : 0;
        return size % length != 0;
      },
      std::chrono::seconds(60)));
  killed.Kill();
  EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  const off_t cutAt = size / length * length;

  LineProcess& next = StartElement(ZEBUILSF_PATH, "business", "EB");
  EXPECT_EQ(next.Call("inbound data 10"), "inbound 1");
  std::vector<std::string> errors = next.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("error retcode=72 optype=0x4 reason=0 position=" + std::to_string(cutAt) +
                                " severity=1 ",
                            0),
            0u)
      << errors[0];
  EXPECT_NE(errors[0].find(" function=LogWrite version=(null) module=zebuils2 detail=" + log_), std::string::npos);
  const std::vector<Bytes> records = Records(log_);
  ASSERT_EQ(records.size(), static_cast<size_t>(cutAt / length) + 1);
  EXPECT_EQ(WordAt(records.back(), 28), 10u);
}

// While a writer has the file open others may append, leave a cut record or
// bytes that are no record: it walks from where it left the file and cuts
// either back (the latter with reason EBADMSG), and appends. A file that
// does not begin with a record is left alone and refused, with what to do.
TEST_F(Writers, AWriterLooksAtWhatOthersLeftBehindItsLastRecord) {
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  EXPECT_EQ(process.Call("inbound data 1"), "inbound 1");
  const Bytes first = Records(log_).at(0);
  Bytes cut = first;
  cut.resize(cut.size() - 5);
  WriteFile(log_, std::string(first.begin(), first.end()) + std::string(first.begin(), first.end()) +
                      std::string(cut.begin(), cut.end()));
  EXPECT_EQ(process.Call("inbound data 2"), "inbound 1");
  std::vector<std::string> errors = process.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(2 * first.size()));
  EXPECT_EQ(ReplyValue(errors[0], "severity"), "1");
  std::vector<Bytes> records = Records(log_);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(WordAt(records[2], 28), 2u);

  const std::string whole = ReadFile(log_);
  WriteFile(log_, whole + std::string(40, 'z'));
  EXPECT_EQ(process.Call("inbound data 3"), "inbound 1");
  errors = process.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReplyValue(errors[0], "reason"), std::to_string(EBADMSG));
  EXPECT_EQ(ReplyValue(errors[0], "position"), std::to_string(whole.size()));
  EXPECT_EQ(ReplyValue(errors[0], "severity"), "1");
  EXPECT_TRUE(ReadFile(log_).substr(0, whole.size()) == whole);
  ASSERT_EQ(Records(log_).size(), 4u);

  const std::string other(4000, 'z');
  WriteFile(log_, other);
  EXPECT_EQ(process.Call("inbound data 4"), "inbound 0");
  errors = process.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReplyValue(errors[0], "position"), "0");
  EXPECT_EQ(ReplyValue(errors[0], "severity"), "2");
  EXPECT_NE(errors[0].find("detail=" + log_ + " (the file does not begin with an audit record, so it is no audit log"),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(ReadFile(log_) == other);
}

// Elements whose users share only a group can all append to a file that
// one of them made, whatever its umask.
TEST_F(Writers, AFileMadeByTheWriterHasModeSixSixtyWhateverTheUmask) {
  const mode_t mask = umask(022);
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  umask(mask);
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  EXPECT_EQ(ModeOf(log_) & 07777, 0660u);
}

TEST_F(Writers, AMovedOrRemovedFileIsOpenedAgainAtThePath) {
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  EXPECT_EQ(process.Call("inbound data 1"), "inbound 1");
  ASSERT_EQ(rename(log_.c_str(), (log_ + ".old").c_str()), 0);
  usleep(2000);  // a moved log is followed within a millisecond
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
// cut back whole. The refusal is reported like every other: message 72
// with the reason and the log.
TEST_F(Writers, AFullDiskLeavesTheFileOnARecordBoundary) {
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  const uint32_t small = rec::kHeader + rec::kGetDetail;
  EXPECT_EQ(process.Call("filesize " + std::to_string(2 * small + 3000)), "filesize");
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  EXPECT_EQ(process.Call("inbound"), "inbound 1");
  EXPECT_TRUE(process.TakeErrors().empty());
  EXPECT_EQ(process.Call("inbound data 4000"), "inbound 0");
  const std::vector<std::string> errors = process.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("error retcode=72 optype=0x4 reason=" + std::to_string(EFBIG) + " ", 0), 0u) << errors[0];
  EXPECT_EQ(ReplyValue(errors[0], "severity"), "2");
  EXPECT_NE(errors[0].find(" function=LogWrite version=(null) module=zebuils2 detail=" + log_), std::string::npos)
      << errors[0];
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
