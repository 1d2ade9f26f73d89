// The exit's configuration from its directory entry: the entry's DN, the
// bounds and defaults of each setting and the reports of missing or refused
// values, read through a platform function table over an LDIF directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "exit/exit_config.h"
#include "exit/exit_platform.h"
#include "platform/fep/trc1.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_dir_record.h"

namespace {

// Keeps the exit's error reports, which it traces.
class ReportCapture {
 public:
  ReportCapture() {
    TRC1_SetStoreClass("FEP_TRC1", 8, 0);
    // Passes this as the store's handle, which Write casts back to reach the records, so the
    // capture must stay at one address while it is registered.
    TRC1_RegisterStore("REPORTS", 7, this, Write, -1);
    TRC1_NewFilter(&filter_, TRC1_LEVEL_ALL, {"ZEBS.error", 10, 0}, 1, 0, nullptr);
  }
  ~ReportCapture() {
    TRC1_SuspendFilter(filter_);
    TRC1_SetStoreClass("REPORTS", 7, 0);
  }
  // The severities of the reports with this return code.
  std::vector<int> Severities(unsigned long retCode) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<int> found;
    // The closing comma makes the whole number match: 10079 does not find a record with 100790.
    std::string code = "retCode = " + std::to_string(retCode) + ",";
    for (const std::string& record : records_) {
      size_t at = record.find("errorType = ");
      // 12 is the length of "errorType = ", so atoi starts at the first digit and stops after the
      // last.
      if (record.find(code) != std::string::npos && at != std::string::npos)
        found.push_back(atoi(record.c_str() + at + 12));
    }
    return found;
  }

 private:
  static void Write(void* handle, char* text, unsigned length, ...) {
    auto* self = static_cast<ReportCapture*>(handle);
    std::lock_guard<std::mutex> hold(self->mutex_);
    // Takes exactly length bytes and so does not rely on a terminator.
    self->records_.emplace_back(text, length);
  }
  TRC1_FilterHandle filter_ = -1;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// The platform's directory slots over one interface, as the stand-in
// platform process serves them.
wydDirInterface* directory = nullptr;
WYDYDTL dirCtl{};
// Makes ReadEntry fail after Search has found the entry, which separates an unreadable entry from
// a missing one.
bool readFails = false;

// Checks the fixed parts of the exit's request, then searches from its starting point. A negative
// count becomes 0 matches and a failed call; a search that finds nothing still succeeds, with 0
// matches.
int Search(uint32_t, void* request, void* results) {
  auto* search = static_cast<WYDDIRSEARCH*>(request);
  EXPECT_EQ(memcmp(search->Signature, "VJRQ", 4), 0);
  EXPECT_EQ(search->Options, 1u);
  EXPECT_EQ(search->SearchType, 0u);
  EXPECT_STREQ(search->SearchName, "objectclass=*");
  int count = directory->getEntriesFromBase(&dirCtl, search->StartingPoint, 0, search->SearchName);
  static_cast<WYDDIRRESULTS*>(results)->Matches = count > 0 ? static_cast<uint32_t>(count) : 0;
  return count >= 0;
}

int ReadEntry(uint32_t, void*, void* record) {
  // Returns before an entry is held, so the exit has nothing to release afterwards.
  if (readFails) return 0;
  return wydDirHoldEntry(*directory->getEntry(&dirCtl, 0), static_cast<WYDDIRRECORD*>(record));
}

// Counts the exit's release calls. SetUp clears it, so each test can compare it with the entries
// it let the exit hold.
int released = 0;
int Release(uint32_t, uintptr_t handle) {
  ++released;
  return wydDirReleaseEntry(static_cast<uint32_t>(handle));
}

class ExitConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zebconfig.XXXXXX").string();
    // mkdtemp writes the unique name over the X's in pattern itself, so pattern names the new
    // folder afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    functions_.dirSearch = Search;
    functions_.dirRead = ReadEntry;
    functions_.release = Release;
    ctl_.functions = &functions_;
    readFails = false;
    released = 0;
  }
  void TearDown() override {
    wydDirInterface::deleteInterface(directory);
    // Directory() deletes the current interface before making another; without the null, the next
    // test would delete this one a second time.
    directory = nullptr;
    unsetenv("WYDDIRURL");
    std::filesystem::remove_all(folder_);
  }

  // A directory whose one element of the container holds the attributes.
  void Directory(const char* container, const std::string& attributes) {
    std::string path = (folder_ / "dir.ldif").string();
    // The stream is a temporary: it is closed at the end of this statement, so the LDIF file is
    // complete before the new interface is made. Opening it also truncates the file, so a second
    // call in one test leaves nothing of the first. Each attribute line must bring its own
    // newline.
    std::ofstream(path) << "version: 1\n\ndn: o=T\no: T\n\ndn: dc=Vesk,o=T\ndc: Vesk\n\n"
                        << "dn: dc=" << container << ",dc=Vesk,o=T\ndc: " << container << "\n\n"
                        << "dn: cn=ELEMNT,dc=" << container << ",dc=Vesk,o=T\ncn: ELEMNT\n"
                        << attributes;
    setenv("WYDDIRURL", ("FILE://" + path).c_str(), 1);
    wydDirInterface::deleteInterface(directory);
    directory = wydDirInterface::makeInterface(&dirCtl, 0, nullptr);
    ASSERT_NE(directory, nullptr);
  }

  ExitConfig Read(uint32_t elementType) {
    // The name has the platform's form: blank padded to its full width, without a terminator.
    char name[WYD_NAME_SIZE];
    memset(name, ' ', sizeof name);
    memcpy(name, "ELEMNT", 6);
    return ReadExitConfig(nullptr, &ctl_, elementType, name);
  }

  std::filesystem::path folder_;
  WYDFUNCTIONS functions_{};
  WYDYDTL ctl_{};
};

// Trailing blanks are no part of the DN, and a type that is none of the three, such as 7, falls to
// the Bridge container.
TEST(ExitEntryDn, FollowsTheElementType) {
  char padded[WYD_NAME_SIZE];
  memset(padded, ' ', sizeof padded);
  memcpy(padded, "ELEMNT", 6);
  EXPECT_EQ(ExitEntryDn(padded, WYD_ELEMENT_BUSINESS), "cn=ELEMNT,dc=BusinessElement");
  EXPECT_EQ(ExitEntryDn(padded, WYD_ELEMENT_CLIENT), "cn=ELEMNT,dc=Client");
  EXPECT_EQ(ExitEntryDn(padded, WYD_ELEMENT_BRIDGE), "cn=ELEMNT,dc=Bridge");
  EXPECT_EQ(ExitEntryDn(padded, 7), "cn=ELEMNT,dc=Bridge");

  // With neither a blank nor a terminator in it, the name must end at its width.
  char full[WYD_NAME_SIZE];
  memset(full, 'N', sizeof full);
  EXPECT_EQ(ExitEntryDn(full, WYD_ELEMENT_CLIENT), "cn=" + std::string(132, 'N') + ",dc=Client");
  // A name cannot reach another entry's settings.
  EXPECT_EQ(ExitEntryDn("A,dc=Client\0", WYD_ELEMENT_BUSINESS),
            "cn=A\\2Cdc\\3DClient,dc=BusinessElement");
}

TEST_F(ExitConfigTest, SettingsWithinTheirBounds) {
  Directory("Client",
            "transfersz: 100\nblocking: 1\netemessages: 1000\ninflightmessages: 1\n"
            "alertsmax: 7\nretaininterval: 0\n");
  ReportCapture reports;
  ExitConfig config = Read(WYD_ELEMENT_CLIENT);
  // transfersz counts units of 1024 bytes: 100 * 1024 = 102400.
  EXPECT_EQ(config.DqSize, 102400u);
  EXPECT_EQ(config.blocking, 1u);
  EXPECT_EQ(config.etemessages, 1000u);
  EXPECT_EQ(config.inflightmessages, 1u);
  EXPECT_EQ(config.alertsmax, 7u);
  EXPECT_EQ(config.retaininterval, 0u);
  EXPECT_TRUE(reports.Severities(10079).empty());
  // The one entry that was read is given back exactly once.
  EXPECT_EQ(released, 1);
}

TEST_F(ExitConfigTest, EachSettingsBoundsAndDefaults) {
  struct Case {
    const char* attributes;
    // A pointer to member, so that one table can check different fields through config.*c.field.
    uint32_t ExitConfig::*field;
    uint32_t expected;
    size_t warnings;
  };
  // For transfersz and etemessages, -1 selects the maximum without a warning. transfersz runs from
  // 5 to 100: 4 and 101 are refused with a warning and give the default, 20 * 1024 = 20480, while
  // an absent value gives it silently. retaininterval ends at 34560 and takes "none" as 0;
  // 99999999999 does not fit in 32 bits and must be refused, not wrapped.
  const Case cases[] = {
      {"transfersz: -1\n", &ExitConfig::DqSize, 102400, 0},
      {"transfersz: 5\n", &ExitConfig::DqSize, 5120, 0},
      {"transfersz: 4\n", &ExitConfig::DqSize, 20480, 1},
      {"transfersz: 101\n", &ExitConfig::DqSize, 20480, 1},
      {"transfersz: lots\n", &ExitConfig::DqSize, 20480, 1},
      {"", &ExitConfig::DqSize, 20480, 0},
      {"etemessages: -1\n", &ExitConfig::etemessages, 1000, 0},
      {"etemessages: 0\n", &ExitConfig::etemessages, 10, 1},
      {"inflightmessages: 1001\n", &ExitConfig::inflightmessages, 10, 1},
      {"alertsmax: 1000\n", &ExitConfig::alertsmax, 1000, 0},
      {"retaininterval: 34560\n", &ExitConfig::retaininterval, 34560, 0},
      {"retaininterval: 34561\n", &ExitConfig::retaininterval, 1800, 1},
      {"retaininterval: none\n", &ExitConfig::retaininterval, 0, 0},
      {"retaininterval: 99999999999\n", &ExitConfig::retaininterval, 1800, 1},
  };
  for (const Case& c : cases) {
    // Every entry has a blocking value, so that only the case's setting
    // can be reported.
    Directory("Client", std::string("blocking: 0\n") + c.attributes);
    // Made anew for each case, so the count of warnings starts at zero.
    ReportCapture reports;
    ExitConfig config = Read(WYD_ELEMENT_CLIENT);
    EXPECT_EQ(config.*c.field, c.expected) << c.attributes;
    std::vector<int> severities = reports.Severities(10079);
    EXPECT_EQ(severities.size(), c.warnings) << c.attributes;
    for (int severity : severities) EXPECT_EQ(severity, 4) << c.attributes;
  }
}

TEST_F(ExitConfigTest, BlockingIsOneOnlyForTheTextOne) {
  struct Case {
    const char* attributes;
    uint32_t blocking;
    size_t warnings;
  };
  // The text is compared, not its number: "01" gives 0, and without a warning. The last case
  // leaves blocking out, which is reported, unlike a missing transfersz.
  const Case cases[] = {{"blocking: 1\n", 1, 0},
                        {"blocking: yes\n", 0, 0},
                        {"blocking: 01\n", 0, 0},
                        {"transfersz: 20\n", 0, 1}};
  for (const Case& c : cases) {
    Directory("BusinessElement", c.attributes);
    ReportCapture reports;
    EXPECT_EQ(Read(WYD_ELEMENT_BUSINESS).blocking, c.blocking) << c.attributes;
    // Parentheses matter here: they give c.warnings copies of severity 4, and an empty vector for
    // 0.
    EXPECT_EQ(reports.Severities(10079), std::vector<int>(c.warnings, 4)) << c.attributes;
  }
}

TEST_F(ExitConfigTest, OnlyClientsTakeTheirMessageCounts) {
  const std::string counts =
      "blocking: 0\netemessages: 500\ninflightmessages: 600\nalertsmax: 700\n";
  // The same counts go into each container, so a different result can come only from the element
  // type. alertsmax is the one of the three that a business element takes too.
  Directory("BusinessElement", counts);
  ExitConfig element = Read(WYD_ELEMENT_BUSINESS);
  EXPECT_EQ(element.etemessages, 10u);
  EXPECT_EQ(element.inflightmessages, 10u);
  EXPECT_EQ(element.alertsmax, 700u);
  Directory("Bridge", counts);
  EXPECT_EQ(Read(WYD_ELEMENT_BRIDGE).etemessages, 10u);
  Directory("Client", counts);
  ExitConfig client = Read(WYD_ELEMENT_CLIENT);
  EXPECT_EQ(client.etemessages, 500u);
  EXPECT_EQ(client.inflightmessages, 600u);
}

TEST_F(ExitConfigTest, WithoutAReadableEntryEverySettingTakesItsDefault) {
  Directory("Client", "transfersz: 50\nblocking: 1\n");
  for (bool readable : {false, true}) {
    // True makes the read fail. In the first pass it is false, and the entry is missing because
    // the business element is looked up while the directory has only a Client container.
    readFails = readable;  // found but not readable; or not found at all
    ReportCapture reports;
    ExitConfig config = Read(readable ? WYD_ELEMENT_CLIENT : WYD_ELEMENT_BUSINESS);
    EXPECT_EQ(config.DqSize, 20480u);
    EXPECT_EQ(config.blocking, 0u);
    EXPECT_EQ(config.etemessages, 10u);
    EXPECT_EQ(config.alertsmax, 10u);
    EXPECT_EQ(config.inflightmessages, 10u);
    EXPECT_EQ(config.retaininterval, 1800u);
    // A single report of severity 2 stands for the whole entry; the settings are not reported one
    // by one at severity 4, not even blocking.
    EXPECT_EQ(reports.Severities(10079), std::vector<int>{2});
  }
  // Neither pass got as far as holding an entry, so a release here would be for a handle the exit
  // never received.
  EXPECT_EQ(released, 0);
}

}  // namespace
