// The table family on its own, as a program other than the platform agent
// uses it: a table declared, given its own agent, registered and sampled
// through the framework, linked with the family library alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "tables/family/zeb_table_columns.h"

// clang-format off
#define ZEB_TESTSTATUS_COLUMNS(COLUMN)                 \
  COLUMN(originnode, ORIGINNODE, 0,     64,  CHAR)     \
  COLUMN(server,     SERVER,     64,    132, CHAR)     \
  COLUMN(state,      STATE,      196,   4,   INT)
// clang-format on

ZEB_TABLE_FAMILY(teststatus, TESTSTATUS, 200, ZEB_TESTSTATUS_COLUMNS)

// One row per server, its state 1 for the first.
class zeb_teststatus_agent final : public zeb_teststatus_base {
 public:
  using zeb_teststatus_base::zeb_teststatus_base;
  void TakeSample() override {
    for (int i = 0; i < 2; ++i) {
      zeb_teststatus_data_t row;
      memset(&row, ' ', sizeof row);
      std::string server = "ldap://host" + std::to_string(i) + ":389";
      memcpy(row.server, server.data(), server.size());
      row.state = i == 0 ? 1 : 0;
      AddData(&row, 1);
    }
  }
};

ZEB_TABLE_INIT(teststatus)

namespace {

TEST(StandaloneFamily, DeclaredTableIsServed) {
  ASSERT_EQ(zeb_teststatus_init(), 0u);
  EXPECT_EQ(zeb_teststatus_init(), static_cast<unsigned>(JOL_DUPLICATE_TABLE));
  ASSERT_NE(zeb_teststatus_static_manager, nullptr);
  EXPECT_STREQ(zeb_teststatus_static_manager->ApplicationName(), "ZEB");

  int id = 0, rows = 0;
  jol::RequestSpec spec{.table = "TESTSTATUS", .filters = {{"STATE", "==", "1"}}};
  ASSERT_TRUE(jol::OpenRequest(spec, &id).ok());
  ASSERT_TRUE(jol::SampleRequest(id, &rows).ok());
  EXPECT_EQ(rows, 1);
  jol::TableInfo table;
  jol::RowSet set;
  ASSERT_TRUE(jol::ReadRows(id, &table, &set).ok());
  EXPECT_EQ(table.row_size, 200);
  ASSERT_EQ(table.columns.size(), 3u);
  EXPECT_EQ(table.columns[2].attribute, "STATE");
  EXPECT_EQ(std::string(set.bytes.data() + 64, 18), "ldap://host0:389  ");
  EXPECT_TRUE(jol::CloseRequest(id).ok());
}

}  // namespace
