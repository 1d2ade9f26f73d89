// What the audit log tests share: a temporary folder as the log root, the
// configuration and the record filter that the logs read through their
// statics, numbered fixture records and their files.
#ifndef ZEB_TESTS_AUDITLOG_LOG_FIXTURE_H_
#define ZEB_TESTS_AUDITLOG_LOG_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_string.h"
#include "testkit/audit_records.h"
#include "testkit/temp_folder.h"
#include "utility/zebu_command.h"
#include "utility/zebu_config.h"

namespace logfix {

using auditfix::Bytes;

// A GET record (PUT when put) whose user data starts with "seq=N;" and is
// size bytes long, from the application app.
inline Bytes Record(int seq, size_t size = 24, bool put = false, const std::string& app = "PAYROLL",
                    auditfix::Order order = auditfix::Order::Host) {
  auditfix::Spec s;
  s.put = put;
  s.appName = app;
  std::string data = "seq=" + std::to_string(seq) + ";";
  data.resize(std::max(size, data.size()), '.');
  s.data = data;
  s.tag = "";
  return auditfix::Render(s, order);
}

// The sequence number in a normalised record's user data; -1 when none.
inline int SeqOf(const unsigned char* record) {
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  const char* data = reinterpret_cast<const char*>(record) + sizeof hdr + hdr.ulSizeDtlHdr;
  if (hdr.ulSizeUserMsg < 5 || strncmp(data, "seq=", 4) != 0) return -1;
  return atoi(data + 4);
}

inline Bytes Join(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
  return all;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Runs action and returns what it printed on standard output. The test's
// own failure reports go there too: they are shown again on standard error.
inline std::string Printed(const std::function<void()>& action) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  action();
  fflush(stdout);
  std::string text = testing::internal::GetCapturedStdout();
  if (testing::Test::HasFailure()) fprintf(stderr, "%s", text.c_str());
  return text;
}

// The numbers of the messages ("ZEBUnnnn " at the start of a line) in
// printed text, in order.
inline std::vector<int> Messages(const std::string& text) {
  std::vector<int> ids;
  for (size_t at = text.find("ZEBU"); at != std::string::npos; at = text.find("ZEBU", at + 4)) {
    const bool lineStart = at == 0 || text[at - 1] == '\n';
    if (!lineStart || at + 9 > text.size() || text[at + 8] != ' ') continue;
    const std::string digits = text.substr(at + 4, 4);
    if (digits.find_first_not_of("0123456789") == std::string::npos) ids.push_back(atoi(digits.c_str()));
  }
  return ids;
}

// Writes the records that a removing read of the log's file unit kept aside
// back through the log's addRecord, as TRANSFER does.
inline void RestoreKept(CLog& log) {
  CLogFile* unit = static_cast<CLogFile*>(log.getLogUnit());
  ASSERT_EQ(unit->ResetTmpLog(), 1u);
  while (TMPLOGHDR* kept = unit->restoreFiltered()) {
    unit->restoreRecsize(kept);
    ASSERT_EQ(log.addRecord(reinterpret_cast<unsigned char*>(kept) + sizeof(TMPLOGHDR)), 0u);
  }
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = RWCString((folder_.path() + "/").c_str());
    CAuditLog::m_pCfg = &config_;
    CAuditLog::m_prsVeskLogRoot = &root_;
    CLogUnit::m_poFilter = &filter_;
  }
  void TearDown() override {
    CAuditLog::m_pCfg = nullptr;
    CAuditLog::m_prsVeskLogRoot = nullptr;
    CLogUnit::m_poFilter = nullptr;
  }

  // Sets the filter to a WHERE clause ("" selects everything).
  void Where(const char* clause) {
    filter_.Reset();
    CSingleCommand command;
    ASSERT_EQ(command.processWhereClause(filter_, clause), 1u) << clause;
  }

  std::string Path(const std::string& name) const { return folder_ / name; }

  TempFolder folder_;
  zebuConfiguration config_;
  RWCString root_;
  CFilter filter_;
};

}  // namespace logfix

#endif  // ZEB_TESTS_AUDITLOG_LOG_FIXTURE_H_
