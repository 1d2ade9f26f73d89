// Support of the audit plug-ins' tests: a private store and directory, the
// stand-in platform process running zebuilsf or zebuilsr, and the records
// the plug-ins should write, built here from the record's layout with the
// test's own offsets and the blocks the platform process fills
// (platform_pattern.h).
#ifndef ZEB_TESTS_AUDITSVC_AUDIT_FIXTURE_H_
#define ZEB_TESTS_AUDITSVC_AUDIT_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/line_process.h"
#include "tests/support/platform_records.h"
#include "testkit/temp_folder.h"

using Bytes = std::vector<unsigned char>;

// Offsets of the record, its detail and the platform's blocks.
namespace rec {
constexpr size_t kHeader = 36;
constexpr size_t kAppDef = 0, kTime = 412, kAuditBytes = 420, kMsg = 424, kSync = 1328,
                 kTheme = 1344, kOptions = 1368, kService = 1748;
constexpr size_t kGetDetail = 1744, kPutDetail = 1892;
constexpr size_t kAppDefSize = 412, kMsgSize = 904, kSyncSize = 16, kGetOptionsSize = 376,
                 kPutOptionsSize = 380, kServiceSize = 144, kThemeSize = 24;
constexpr size_t kWorkflowHead = 812, kWorkflowRoute = 944, kWorkflowAudit = 278;
constexpr uint32_t kGet = 0x20474554, kPut = 0x20505554;
}  // namespace rec

inline uint32_t Eye(const char* text) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

inline uint32_t WordAt(const Bytes& bytes, size_t offset) {
  uint32_t word;
  memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

inline void PutText(Bytes* bytes, size_t offset, size_t width, const std::string& text) {
  memset(bytes->data() + offset, 0, width);
  memcpy(bytes->data() + offset, text.data(), text.size());
}

// A block as the platform process fills it: pattern, eye-catcher, version.
inline Bytes Block(size_t size, const char* eye, uint32_t version) {
  Bytes block = PatternRecord(size);
  PutWord(&block, 0, Eye(eye));
  PutWord(&block, 4, version);
  return block;
}

// What one outbound or inbound line of the platform process hands over.
struct Message {
  bool put = true;
  uint32_t data = 0;
  std::string tag;
  uint32_t sync = 0;
  std::string service;  // empty: no service block
  int routes = -1;      // -1: no workflow block
};

inline Message Get(uint32_t data, const std::string& tag, uint32_t sync = 0) {
  return Message{false, data, tag, sync, "", -1};
}

inline Message Put(uint32_t data, const std::string& tag, const std::string& service,
                   int routes = -1, uint32_t sync = 0) {
  return Message{true, data, tag, sync, service, routes};
}

// The record a plug-in should write for the message.
struct Expect {
  uint32_t elementType = 1;
  std::string element;
  uint32_t action = 1;
  int32_t auditBytes = -1;
  uint32_t user = 0;
  bool workflow = false;
};

inline Bytes ExpectedRecord(const Message& m, const Expect& e) {
  const size_t detail = m.put ? rec::kPutDetail : rec::kGetDetail;
  const size_t workflow = e.workflow ? rec::kWorkflowHead + rec::kWorkflowRoute * m.routes : 0;
  Bytes record(rec::kHeader + detail);
  const uint32_t header[9] = {m.put ? rec::kPut : rec::kGet, 2, 0, 0, e.elementType, e.action,
                              uint32_t(detail + workflow), e.user, uint32_t(m.tag.size())};
  memcpy(record.data(), header, sizeof header);
  auto place = [&](size_t offset, const Bytes& block) {
    memcpy(record.data() + rec::kHeader + offset, block.data(), block.size());
  };
  Bytes appdef = Block(rec::kAppDefSize, "EBAD", 2);
  PutText(&appdef, 8, 132, e.element);
  PutWord(&appdef, 140, 0);
  place(rec::kAppDef, appdef);
  place(rec::kAuditBytes, Bytes{0, 0, 0, 0});
  PutWord(&record, rec::kHeader + rec::kAuditBytes, uint32_t(e.auditBytes));
  Bytes msg = Block(rec::kMsgSize, "EBMD", 3);
  const uint32_t words[7] = {m.data, 0, m.data, 0, uint32_t(m.tag.size()), 0, uint32_t(m.tag.size())};
  memcpy(msg.data() + 92, words, sizeof words);
  PutWord(&msg, 120, 0);
  place(rec::kMsg, msg);
  Bytes sync = Block(rec::kSyncSize, "EBSY", 1);
  PutWord(&sync, 8, 0);
  PutWord(&sync, 12, m.sync);
  place(rec::kSync, sync);
  place(rec::kTheme, PatternRecord(rec::kThemeSize));
  if (m.put) {
    Bytes options = Block(rec::kPutOptionsSize, "EBPO", 3);
    PutWord(&options, 12, 0);
    place(rec::kOptions, options);
    Bytes service(rec::kServiceSize, 0);
    if (!m.service.empty()) {
      service = Block(rec::kServiceSize, "EBSV", 1);
      PutText(&service, 8, 132, m.service);
    }
    place(rec::kService, service);
  } else {
    Bytes options = Block(rec::kGetOptionsSize, "EBGO", 3);
    PutWord(&options, 16, 0);
    place(rec::kOptions, options);
  }
  if (workflow != 0) {
    Bytes flow = PatternRecord(workflow);
    PutWord(&flow, 0, 5);
    PutWord(&flow, 4, uint32_t(m.routes));
    PutText(&flow, rec::kWorkflowAudit, 133, "");
    record.insert(record.end(), flow.begin(), flow.end());
  }
  Bytes data = PatternRecord(e.user);
  record.insert(record.end(), data.begin(), data.end());
  record.insert(record.end(), m.tag.begin(), m.tag.end());
  return record;
}

// The platform process's line for the message, with extra options.
inline std::string MessageLine(const Message& m, const std::string& extra) {
  std::string line = m.put ? "outbound" : "inbound";
  line += " data " + std::to_string(m.data);
  if (!m.tag.empty()) line += " tag " + m.tag;
  line += " sync " + std::to_string(m.sync);
  if (!m.service.empty()) line += " service " + m.service;
  if (m.routes >= 0) line += " routes " + std::to_string(m.routes);
  return line + (extra.empty() ? "" : " " + extra);
}

// Splits a log into its records by their headers; false when the bytes do
// not end on a record boundary.
inline bool SplitRecords(const Bytes& log, std::vector<Bytes>* records) {
  size_t at = 0;
  while (at < log.size()) {
    if (log.size() - at < rec::kHeader) return false;
    uint64_t length = rec::kHeader + uint64_t(WordAt(log, at + 24)) + WordAt(log, at + 28) +
                      WordAt(log, at + 32);
    if (log.size() - at < length) return false;
    records->emplace_back(log.begin() + at, log.begin() + at + length);
    at += length;
  }
  return true;
}

// The wall clock's seconds as the plug-ins read them; time() can lag them by
// a clock tick and so stamp a bound a second early.
inline uint32_t WallSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_sec);
}

// Clears a record's time stamp after checking that it lies in [from, to].
inline void TakeTime(Bytes* record, uint32_t from, uint32_t to) {
  uint32_t seconds = WordAt(*record, rec::kHeader + rec::kTime);
  uint32_t millis = WordAt(*record, rec::kHeader + rec::kTime + 4);
  EXPECT_GE(seconds, from);
  EXPECT_LE(seconds, to);
  EXPECT_LT(millis, 1000u);
  memset(record->data() + rec::kHeader + rec::kTime, 0, 8);
}

inline Bytes FileBytes(const std::string& path) {
  std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// A store and directory of its own, and the platform processes.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = {{"WYDDATADIR", folder_.path()},
                 {"WYDDIRURL", "FILE://" + folder_ / "directory.ldif"},
                 {"FEP_TRACE", ""}};
    ASSERT_EQ(Admin({"init"}), 0) << output_;
  }

  void TearDown() override {
    for (auto& process : processes_) {
      process->CloseInput();
      process->Wait();
      EXPECT_EQ(process->ErrorText(), "");
    }
  }

  int Admin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {WYDADMIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, ChildEnvironment(settings_), folder_ / "admin.err", &output_);
  }

  void AddEntries(const std::string& ldif) {
    WriteFile(folder_ / "entries.ldif", ldif);
    ASSERT_EQ(Admin({"ldif", folder_ / "entries.ldif"}), 0) << output_;
  }

  // Starts the platform process with the libraries; the library lines (kept
  // in libraryLines_) and the ready line are read.
  LineProcess& Start(const std::vector<std::string>& libraries) {
    std::vector<std::string> argv = {INLINE_PROCESS_PATH};
    argv.insert(argv.end(), libraries.begin(), libraries.end());
    processes_.push_back(std::make_unique<LineProcess>(
        argv, ChildEnvironment(settings_),
        folder_ / ("process" + std::to_string(processes_.size()) + ".err")));
    LineProcess& process = *processes_.back();
    libraryLines_.clear();
    for (size_t i = 0; i < libraries.size(); ++i) libraryLines_.push_back(process.ReadLine());
    EXPECT_EQ(process.ReadLine().rfind("ready", 0), 0u);
    return process;
  }

  // A process with the plug-in initialised for the element.
  LineProcess& StartElement(const std::string& library, const std::string& kind,
                            const std::string& element) {
    LineProcess& process = Start({library});
    EXPECT_EQ(process.Call("element " + kind + " " + element), "element");
    EXPECT_EQ(process.Call("initialize"), "initialize 1");
    return process;
  }

  TempFolder folder_;
  std::map<std::string, std::string> settings_;
  std::vector<std::unique_ptr<LineProcess>> processes_;
  std::string output_;
  std::vector<std::string> libraryLines_;  // of the last Start
};

// Directory entries: an element of a kind with attributes, an audit
// definition.
inline std::string ElementEntry(const std::string& container, const std::string& name,
                                const std::string& attributes) {
  return "dn: cn=" + name + ",dc=" + container + ",dc=Vesk,o=Local\nobjectClass: top\ncn: " + name +
         "\n" + attributes + "\n";
}

inline std::string AuditEntry(const std::string& name, int logGets, int logPuts, int replay,
                              int bytes) {
  return ElementEntry("Audit", name,
                      "audit: 1\nlogGets: " + std::to_string(logGets) + "\nlogPuts: " +
                          std::to_string(logPuts) + "\nreplay: " + std::to_string(replay) +
                          "\nbytesToLog: " + std::to_string(bytes) + "\n");
}

#endif  // ZEB_TESTS_AUDITSVC_AUDIT_FIXTURE_H_
