// Which settings each plug-in takes from the directory: element kinds, the
// primary log file or queue, the audit definition and its fallbacks, queue
// names at the field's bound, excluded messages, and changes that reach a
// running plug-in with its next message.
#include "tests/auditsvc/audit_fixture.h"

namespace {

using Configuration = AuditTest;

// The 132-byte name is both configured and created as a queue, and its row expects a record. The
// 133-byte name appears only in a directory entry, and its row expects the reply to end in 0 with
// nothing written.
const std::string kQ132(132, 'Q');
const std::string kQ133(133, 'Q');

// The number in the reply and the count in written are checked apart because they can differ: a
// message that the audit definition excludes is answered with 1 yet adds no record, while an
// element without a usable setting is answered with 0.
struct Case {
  const char* library;  // "f" or "r"
  const char* kind;
  const char* element;
  const char* line;
  const char* reply;
  int written;  // records added to the element's log
};

TEST_F(Configuration, SettingsPerElement) {
  // One name gives both plug-ins their destination, so the same element can serve rows of either
  // library.
  auto files = [&](const std::string& name) {
    return "primaryLogFile: " + folder_ / (name + ".log") + "\nprimaryLogQueue: " + name + "\n";
  };
  // The two definitions differ only in the first flag. With it at 0 an inbound message leaves no
  // record, while an outbound one still does, as the two OWN rows show.
  std::string entries = AuditEntry("A_ALL", 1, 1, 0, -1) + "\n" +
                        AuditEntry("A_NOGETS", 0, 1, 0, -1) + "\n";
  const std::pair<const char*, std::string> elements[] = {
      {"BusinessElement", "EB"},       {"Bridge", "BR"},          {"Client", "CL"},
      {"BusinessElement", "NOAUDIT"},  {"BusinessElement", "OWN"},
  };
  for (const auto& [container, name] : elements) {
    // NOAUDIT gets no audit line, so the words in the message decide. OWN names A_NOGETS, which
    // must win over a fallback of A_ALL.
    std::string audit = name == "NOAUDIT" ? "" : name == "OWN" ? "audit: A_NOGETS\n" : "audit: A_ALL\n";
    entries += ElementEntry(container, name, files(name) + audit) + "\n";
    ASSERT_EQ(Admin({"queue", "create", name}), 0);
  }
  // FILEONLY and QUEUEONLY each lack the setting that the other plug-in needs, so the rows that
  // cross them expect 0.
  entries += ElementEntry("BusinessElement", "FILEONLY",
                          "primaryLogFile: " + folder_ / "FILEONLY.log" + "\naudit: A_ALL") + "\n";
  entries += ElementEntry("BusinessElement", "QUEUEONLY", "primaryLogQueue: QUEUEONLY\naudit: A_ALL") +
             "\n";
  entries += ElementEntry("BusinessElement", "Q132", "primaryLogQueue: " + kQ132 + "\naudit: A_ALL") +
             "\n";
  entries += ElementEntry("BusinessElement", "Q133", "primaryLogQueue: " + kQ133 + "\naudit: A_ALL");
  AddEntries(entries);
  ASSERT_EQ(Admin({"queue", "create", "QUEUEONLY"}), 0);
  ASSERT_EQ(Admin({"queue", "create", kQ132}), 0);

  const Case cases[] = {
      {"f", "business", "EB", "inbound data 5", "inbound 1", 1},
      {"f", "bridge", "BR", "inbound data 5", "inbound 1", 1},
      {"f", "client", "CL", "outbound data 5", "outbound 1", 1},
      {"r", "business", "EB", "inbound data 5", "inbound 1", 1},
      {"r", "bridge", "BR", "outbound data 5", "outbound 1", 1},
      {"r", "client", "CL", "inbound data 5", "inbound 1", 1},
      {"f", "4", "EB", "inbound data 5", "inbound 0", 0},
      {"r", "5", "EB", "inbound data 5", "inbound 0", 0},
      {"f", "business", "QUEUEONLY", "inbound", "inbound 0", 0},
      {"r", "business", "FILEONLY", "inbound", "inbound 0", 0},
      {"f", "business", "NOAUDIT", "inbound", "inbound 0", 0},
      {"f", "business", "NOAUDIT", "inbound audit A_ALL", "inbound 1", 1},
      {"f", "business", "NOAUDIT", "inbound fallback A_ALL", "inbound 1", 1},
      {"f", "business", "NOAUDIT", "inbound fallback -", "inbound 0", 0},
      {"f", "business", "NOAUDIT", "inbound audit A_NOGETS fallback A_ALL", "inbound 1", 0},
      {"f", "business", "OWN", "inbound fallback A_ALL", "inbound 1", 0},
      {"f", "business", "OWN", "outbound", "outbound 1", 1},
      {"r", "business", "Q132", "outbound", "outbound 1", 1},
      {"r", "business", "Q133", "outbound", "outbound 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.kind + " " + c.element + ": " + c.line);
    const bool file = std::string(c.library) == "f";
    // The element Q132 has a short name but a long queue, so its depth must be asked for under the
    // queue's name.
    const std::string queue = std::string(c.element) == "Q132" ? kQ132 : c.element;
    auto count = [&]() -> int {
      if (file) {
        std::vector<Bytes> records;
        EXPECT_TRUE(SplitRecords(FileBytes(folder_ / (std::string(c.element) + ".log")), &records));
        return static_cast<int>(records.size());
      }
      // A depth query that fails counts as an empty queue, so a row whose queue was never created
      // compares 0 with 0.
      if (Admin({"queue", "depth", queue}) != 0) return 0;
      return std::stoi(output_);
    };
    // Rows share logs, so each one checks the difference and not the total. The five NOAUDIT rows
    // take its log from 0 records through 0, 1, 2, 2 to 2.
    int before = count();
    LineProcess& process = StartElement(file ? ZEBUILSF_PATH : ZEBUILSR_PATH, c.kind, c.element);
    EXPECT_EQ(process.Call(c.line), c.reply);
    EXPECT_EQ(count() - before, c.written);
  }
}

// One process, messages in a row: a change of the directory between two
// of them counts for the second, and so does the fallback name each
// message brings when the element names no audit definition.
TEST_F(Configuration, EveryMessageSeesTheDirectoryAsItIsThen) {
  const std::string log = folder_ / "EB.log";
  // Passing an empty string yields the same element without an audit definition, which is how a
  // later step takes it away.
  auto element = [&](const std::string& audit) {
    return ElementEntry("BusinessElement", "EB", "primaryLogFile: " + log + "\n" + audit);
  };
  AddEntries(AuditEntry("A_ALL", 1, 1, 0, -1) + "\n" + AuditEntry("A_NOGETS", 0, 1, 0, -1) + "\n" +
             element("audit: A_ALL\n"));
  // The process starts once, before the steps, so a changed setting can show only if the running
  // plug-in picks it up.
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "EB");
  auto written = [&] {
    std::vector<Bytes> records;
    EXPECT_TRUE(SplitRecords(FileBytes(log), &records));
    return records.size();
  };
  // Totals are cumulative, so the order of the steps matters. The second step turns inbound
  // records off and stays at 1, the third turns them on again and reaches 2, and only the fallback
  // A_ALL adds the third record.
  const struct {
    std::string change;  // LDIF applied before the message; empty: none
    const char* line;
    const char* reply;
    size_t total;        // records in the log afterwards
  } steps[] = {
      {"", "inbound", "inbound 1", 1},
      {AuditEntry("A_ALL", 0, 1, 0, -1), "inbound", "inbound 1", 1},
      {AuditEntry("A_ALL", 1, 1, 0, 3), "inbound data 10", "inbound 1", 2},
      {element(""), "inbound fallback A_NOGETS", "inbound 1", 2},
      {"", "inbound fallback A_ALL", "inbound 1", 3},
      {"", "inbound fallback A_NOGETS", "inbound 1", 3},
      {"", "inbound", "inbound 0", 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    if (!step.change.empty()) AddEntries(step.change);
    EXPECT_EQ(process.Call(step.line), step.reply);
    EXPECT_EQ(written(), step.total);
  }
  std::vector<Bytes> records;
  ASSERT_TRUE(SplitRecords(FileBytes(log), &records));
  // Index 1 is the record of the third step, because the second step wrote none.
  EXPECT_EQ(WordAt(records[1], rec::kHeader + rec::kAuditBytes), 3u);  // bytesToLog of the changed entry
}

}  // namespace
