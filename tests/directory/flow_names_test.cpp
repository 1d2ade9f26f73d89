// The directory client as the INFO table's source of names: a "BusinessFlow"
// request on the registered INFO table, served by a ZebInit loaded from a
// directory file, yields one row per cached name in key order, with names of
// the response's full width kept whole and longer ones cut to it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "elements/zeb_init.h"
#include "foundation/base/zeb_log.h"
#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "platform/jol/uvo_identity.h"
#include "tables/zeb_tables.h"
#include "testkit/temp_folder.h"

namespace {

constexpr size_t kWidth = sizeof(zeb_info_data_t::response);

const std::string kFullWidth(kWidth, 'F');              // 255 characters
const std::string kTooWide = "W" + std::string(299, 'w');  // 300 characters

std::string Entry(const std::string& dn, const std::string& cn) {
  return "dn: " + dn + "\nobjectClass: top\n" + (cn.empty() ? "" : "cn: " + cn + "\n") + "\n";
}

// A directory whose flow and service containers hold the given names.
std::string Directory(const std::vector<std::string>& flows,
                      const std::vector<std::string>& services) {
  const std::string base = "dc=Vesk,o=Test";
  std::string text = "version: 1\n\n" + Entry("o=Test", "") + Entry(base, "");
  text += Entry("dc=BusinessFlow," + base, "") + Entry("dc=BusinessService," + base, "");
  for (const std::string& name : flows) text += Entry("cn=" + name + ",dc=BusinessFlow," + base, name);
  for (const std::string& name : services)
    text += Entry("cn=" + name + ",dc=BusinessService," + base, name);
  return text;
}

std::string Field(const char* field, size_t size) {
  std::string text(field, size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class FlowNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zebLogOk();
    ASSERT_EQ(zeb_info_init(), 0u);
    jol::TableInfo info;  // the framework learns the columns
    ASSERT_TRUE(jol::DescribeTable(jol::FindTable("INFO"), &info).ok());
  }

  void TearDown() override {
    zeb_SetFlowNames(nullptr);
    client.reset();
    unsetenv("WYDDIRURL");
  }

  // A client loaded from the directory text (null: no directory at all),
  // installed as the source of the INFO table's names.
  void Load(const char* directory) {
    setenv("QNUVO_LOG_PATH", temp.path().c_str(), 1);
    if (directory != nullptr)
      WriteFile(temp / "directory.ldif", directory);
    else
      std::filesystem::remove(temp / "directory.ldif");
    setenv("WYDDIRURL", ("FILE://" + temp / "directory.ldif").c_str(), 1);
    client = std::make_unique<ZebInit>("TESTHOST", &checkTime, &ctime, &csize, &persist,
                                       &maxappl, &transfersz);
    zeb_SetFlowNames(client.get());
  }

  // The rows of one "BusinessFlow" request.
  std::vector<zeb_info_data_t> Ask() {
    int id = 0;
    EXPECT_TRUE(jol::OpenRequest({.table = "INFO", .filters = {{"REQUEST", "?", "BusinessFlow"}}},
                                 &id)
                    .ok());
    int count = 0;
    EXPECT_TRUE(jol::SampleRequest(id, &count).ok());
    jol::TableInfo table;
    jol::RowSet set;
    EXPECT_TRUE(jol::ReadRows(id, &table, &set).ok());
    EXPECT_TRUE(jol::CloseRequest(id).ok());
    EXPECT_EQ(set.row_size, static_cast<int>(sizeof(zeb_info_data_t)));
    std::vector<zeb_info_data_t> rows(static_cast<size_t>(set.count));
    if (set.count > 0) memcpy(rows.data(), set.bytes.data(), rows.size() * sizeof rows[0]);
    return rows;
  }

  TempFolder temp;
  std::atomic<uint32_t> checkTime{300}, ctime{300}, csize{65535}, maxappl{10},
      transfersz{20 * 1024};
  std::atomic<int> persist{0};
  std::unique_ptr<ZebInit> client;
};

TEST_F(FlowNames, OneRowPerCachedNameInKeyOrderCutToTheResponseWidth) {
  Load(Directory({"QuoteFlow", kTooWide, "Billing"}, {kFullWidth, "Billing", "AuditSvc"}).c_str());
  std::vector<zeb_info_data_t> rows = Ask();
  const std::vector<std::string> expected = {"AuditSvc", "Billing", kFullWidth, "QuoteFlow",
                                             kTooWide.substr(0, kWidth)};
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Field(rows[i].response, kWidth), expected[i]);
    EXPECT_EQ(Field(rows[i].request, sizeof rows[i].request), "BusinessFlow");
    EXPECT_EQ(Field(rows[i].originnode, sizeof rows[i].originnode), UVO_GetOriginnode());
  }
  // One row buffer serves every name: a short name after a full-width one
  // is padded over the whole width.
  EXPECT_EQ(std::string(rows[3].response, kWidth), "QuoteFlow" + std::string(kWidth - 9, ' '));
}

TEST_F(FlowNames, AnEmptyCacheAnswersNoRows) {
  struct Case {
    const char* what;
    const char* directory;  // null: no directory file
  };
  const std::string empty = Directory({}, {});
  const std::string noContainers = "version: 1\n\n" + Entry("o=Test", "");
  for (const Case& c : {Case{"empty containers", empty.c_str()},
                        Case{"no containers", noContainers.c_str()},
                        Case{"no directory", nullptr}}) {
    SCOPED_TRACE(c.what);
    Load(c.directory);
    EXPECT_TRUE(Ask().empty());
    TearDown();
  }
}

}  // namespace
