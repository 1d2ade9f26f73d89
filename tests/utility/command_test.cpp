// The command base: the WHERE clause parsed into filter nodes with its
// messages, and the checks of each record a command reads.
#include <gtest/gtest.h>

#include <regex>

#include "testkit/audit_records.h"
#include "utility/zebu_command.h"

namespace {

using auditfix::Bytes;
using auditfix::Spec;

// The message numbers in output, in order.
std::vector<int> Messages(const std::string& output) {
  std::vector<int> ids;
  // The pattern needs exactly four digits and a blank after ZEBU, and the capture group holds the
  // digits alone. The regex is a named local because the iterators keep a pointer to it.
  std::regex prefix("ZEBU(\\d{4}) ");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), prefix); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  return ids;
}

// Field names and the words AND and OR are taken in either case, but values are not: TYPE=get is
// refused. A bad value gives 2011, preceded by a more specific number where the field has one,
// such as 2025 for a date without two-digit parts. An unknown field (2009) or operator (2010) is
// reported alone.
TEST(WhereClause, AcceptsOrRefusesWithItsMessages) {
  struct Case {
    const char* where;
    unsigned long result;
    std::vector<int> messages;
  } cases[] = {
      {"TYPE=GET", 1, {}},
      {"type=GET and size>10", 1, {}},
      {"TYPE=get", 0, {2011}},
      {"TYPE=GET ", 0, {2011}},
      {"YEAR=99", 0, {2011}},
      {"DAY=-1", 1, {}},
      {"SIZE=", 1, {}},
      {"DATE=01/02/03", 1, {}},
      {"DATE=1/2/03", 0, {2025, 2011}},
      {"TIME=10:2:03 OR TYPE=GET", 0, {2026, 2011}},
      {"(TYPE=GET) AND SIZE>10", 0, {2011}},
      {"TYPE=GET AND ", 1, {}},
      {"FOO=1", 0, {2009}},
      {"TYPE=GET AND FOO=1", 0, {2009}},
      {"TYPE=>GET", 0, {2010}},
      {"ELEMENTTYPE=NATIVE SERVER", 0, {2019, 2011}},
      {"CCSID=UTF8", 0, {2036, 2011}},
      {"APPDEF.NAME=A,B", 0, {2038, 2011}},
      {"MSG.FORMAT=BINARY SIGN", 0, {2021, 2011}},
      {"MSG.PRIORITY=high", 0, {2039, 2011}},
      {"((TYPE)=GET", 0, {2011}},
  };
  for (const auto& c : cases) {
    // Command and filter are made anew for each clause, so nodes left by a refused clause cannot
    // reach the next one.
    CSingleCommand command;
    CFilter filter;
    testing::internal::CaptureStdout();
    EXPECT_EQ(command.processWhereClause(filter, c.where), c.result) << c.where;
    EXPECT_EQ(Messages(testing::internal::GetCapturedStdout()), c.messages) << c.where;
  }
}

// A node's link says how it joins the node after it, and its group marks where parentheses open
// and close. In (TYPE=GET OR TYPE=PUT) AND SIZE>10 the first node has OR and open, the second AND
// and close, and the third is last with its group unset. A clause ending in AND keeps that link on
// its only node. Operands stay text, so 005 keeps its zeros.
TEST(WhereClause, BuildsOneNodePerComparison) {
  struct Node {
    int field;
    int op;
    const char* operand;
    uint32_t link;
    uint32_t group;
  };
  struct Case {
    const char* where;
    std::vector<Node> nodes;
  } cases[] = {
      {"SIZE >= 100", {{FIELD_SIZE, OPERATOR_GE, "100", LINK_LAST, GROUP_UNSET}}},
      {"(TYPE=GET OR TYPE=PUT) AND SIZE>10",
       {{FIELD_TYPE, OPERATOR_EQ, "GET", LINK_OR, GROUP_OPEN},
        {FIELD_TYPE, OPERATOR_EQ, "PUT", LINK_AND, GROUP_CLOSE},
        {FIELD_SIZE, OPERATOR_GT, "10", LINK_LAST, GROUP_UNSET}}},
      {"TYPE=GET AND ", {{FIELD_TYPE, OPERATOR_EQ, "GET", LINK_AND, GROUP_PLAIN}}},
      {"MS <> 005 or HOUR==07", {{FIELD_MS, OPERATOR_NE, "005", LINK_OR, GROUP_PLAIN},
                               {FIELD_HOUR, OPERATOR_EQ, "07", LINK_LAST, GROUP_UNSET}}},
      {"APPDEF.NAME=PAYROLL)", {{FIELD_APPDEF_NAME, OPERATOR_EQ, "PAYROLL", LINK_LAST, GROUP_UNSET}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    CSingleCommand command;
    CFilter filter;
    ASSERT_EQ(command.processWhereClause(filter, c.where), 1u);
    // This has to stop the test, as the loop below indexes the filter's nodes by the expected
    // count.
    ASSERT_EQ(filter.nodes().size(), c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      const FilterNode& node = filter.nodes()[i];
      EXPECT_EQ(node.field, c.nodes[i].field);
      EXPECT_EQ(node.op, c.nodes[i].op);
      EXPECT_EQ(node.operand, c.nodes[i].operand);
      EXPECT_EQ(node.link, c.nodes[i].link);
      EXPECT_EQ(node.group, c.nodes[i].group);
    }
  }
}

// Blanks around the command text are dropped and those inside it are kept. The base class's
// perform does no more here than report success with 1.
TEST(CommandBase, KeepsTheCommandText) {
  CSingleCommand command;
  command.setCommand(TOKEN_PRINT, "  PRINT PFILE(x)  ");
  command.setWhereClause("TYPE=GET");
  EXPECT_STREQ(command.commandText(), "PRINT PFILE(x)");
  EXPECT_EQ(command.token(), TOKEN_PRINT);
  EXPECT_STREQ(command.whereClause(), "TYPE=GET");
  EXPECT_EQ(command.perform(), 1u);
}

// A PUT whose workflow has two routes. The checks below patch a word in the second route and raise
// the route count to 3, so both depend on there being exactly two.
Spec ClientPut() {
  Spec s;
  s.put = true;
  s.elementType = 3;
  s.action = 3;
  s.workflowVersion = 5;
  s.routes = 2;
  return s;
}

TEST(RecordChecks, RefuseRecordsACommandMustNotUse) {
  // Patched offsets count from the start of the record, where the detail begins at byte 36. The
  // message descriptor is therefore at 36 + 424 = 460 and the workflow at 36 + 1892 = 1928; the
  // type words of its two routes lie 944 bytes apart.
  const size_t msg = 36 + 424;
  const size_t workflow = 36 + 1892;
  struct Case {
    const char* name;
    Spec spec;
    size_t offset;  // word patched, or 0 for none
    uint32_t value;
    unsigned long result;
    std::vector<int> messages;
  } cases[] = {
      {"a GET", Spec{}, 0, 0, 1, {}},
      {"a client's PUT with a workflow", ClientPut(), 0, 0, 1, {}},
      {"action 0", Spec{}, 20, 0, 1, {}},
      {"element type 0", Spec{}, 16, 0, 1, {}},
      {"action 4", Spec{}, 20, 4, 0, {2022}},
      {"element type 6", Spec{}, 16, 6, 0, {2019}},
      {"unknown type", Spec{}, 0, 0x20585958, 0, {}},
      {"short detail", Spec{}, 24, 1000, 0, {}},
      {"application definition version 3", Spec{}, 36 + 4, 3, 0, {2038}},
      {"no application definition", Spec{}, 36, 0, 0, {2038}},
      {"client's PUT without a service", [] { Spec s = ClientPut(); s.service = false; return s; }(), 0, 0, 0,
       {2040}},
      {"service version 2", ClientPut(), 36 + 1748 + 4, 2, 0, {2040}},
      {"descriptor version 4", Spec{}, msg + 4, 4, 0, {2039}},
      {"persistence 2", Spec{}, msg + 16, 2, 0, {2020}},
      {"format 9", Spec{}, msg + 20, 9, 0, {2021}},
      {"format 0x10000", Spec{}, msg + 20, 0x10000, 1, {}},
      {"data length above 0x7FFFFFFF", Spec{}, msg + 92, 0x80000000, 0, {2024}},
      {"tag length above 0xFFFF", Spec{}, msg + 108, 0x10000, 0, {2024}},
      {"sync type 3", Spec{}, 36 + 1328 + 12, 3, 0, {2018}},
      {"sync version 2", Spec{}, 36 + 1328 + 4, 2, 0, {2018}},
      {"workflow version 6", ClientPut(), workflow, 6, 0, {2037}},
      {"route type 0", ClientPut(), workflow + 812, 0, 0, {2037}},
      {"route type 6", ClientPut(), workflow + 812 + 944, 6, 0, {2037}},
      {"more routes than the detail holds", ClientPut(), workflow + 4, 3, 0, {2037}},
      {"route count wrapping the length", ClientPut(), workflow + 4, 0xFFFFFFFF, 0, {2037}},
      {"a tail shorter than a workflow head", [] { Spec s; s.extraDetail = 100; return s; }(), 0, 0, 0,
       {2037}},
  };
  for (const Case& c : cases) {
    Bytes record = auditfix::Render(c.spec);
    // The type word itself sits at offset 0, so an offset of 0 means no patch only when the value
    // is 0 too.
    if (c.offset != 0 || c.value != 0) auditfix::SetWord(&record, c.offset, c.value);
    CSingleCommand command;
    testing::internal::CaptureStdout();
    EXPECT_EQ(command.validateLogRecord(record.data()), c.result) << c.name;
    EXPECT_EQ(Messages(testing::internal::GetCapturedStdout()), c.messages) << c.name;
  }
}

}  // namespace
