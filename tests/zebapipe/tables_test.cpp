// The thirteen attribute tables as a running zebapipe publishes them: jolctl
// lists each with its columns, and requests on them are answered.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tables/table_expectations.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ColumnLine(const ExpectedColumn& column) {
  return std::string("COLUMN ") + column.name + " " + column.attribute + " " +
         (column.type == 3 ? "int " : "char ") + std::to_string(column.offset) + " " +
         std::to_string(column.size);
}

TEST(Tables, JolctlListsTheThirteenTablesWithTheirColumns) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::string tables;
  ASSERT_EQ(sandbox.Jolctl({"tables"}, &tables), 0) << tables;
  std::vector<std::string> listed;
  for (const std::string& line : Lines(tables))
    if (line.rfind("TABLE ZEB ", 0) == 0) listed.push_back(line);
  ASSERT_EQ(listed.size(), std::size(kExpectedTables)) << tables;

  for (size_t t = 0; t < std::size(kExpectedTables); ++t) {
    const ExpectedTable& expected = kExpectedTables[t];
    SCOPED_TRACE(expected.table);
    const std::string head = std::string("TABLE ZEB ") + expected.table + " " +
                             std::to_string(expected.rowBytes()) + " " +
                             std::to_string(expected.columns.size());
    EXPECT_EQ(listed[t], head);

    std::string columns;
    ASSERT_EQ(sandbox.Jolctl({"columns", expected.table}, &columns), 0) << columns;
    std::vector<std::string> lines = Lines(columns);
    ASSERT_EQ(lines.size(), expected.columns.size() + 1) << columns;
    EXPECT_EQ(lines[0], head);
    for (size_t i = 0; i < expected.columns.size(); ++i)
      EXPECT_EQ(lines[i + 1], ColumnLine(expected.columns[i]));
  }

  // Requests with the filters the agents read are answered (no element has
  // rows yet; the directory client lists the example directory's five names).
  std::string rows;
  EXPECT_EQ(sandbox.Jolctl({"get", "ETECOMPD", "-f", "LEVEL", ">", "2"}, &rows), 0) << rows;
  EXPECT_EQ(sandbox.Jolctl({"get", "INFO", "-f", "REQUEST", "?", "BusinessFlow"}, &rows), 0)
      << rows;
  EXPECT_EQ(Lines(rows).size(), 6u) << rows;  // the header of column names and five names

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
