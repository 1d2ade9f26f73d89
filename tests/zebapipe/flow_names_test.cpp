// The INFO table's "BusinessFlow" question asked of a running zebapipe with
// jolctl: the answer lists the business-flow and business-service names of
// its directory, and follows the directory when it changes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

struct InfoRow {
  std::string originnode, request, response;
};

// The rows of one INFO request; false when jolctl failed.
bool AskBusinessFlow(ZebapipeSandbox& sandbox, const std::string& question,
                     std::vector<InfoRow>* rows, std::string* output) {
  rows->clear();
  if (sandbox.Jolctl({"get", "INFO", "-f", "REQUEST", "?", question}, output) != 0) return false;
  std::istringstream in(*output);
  std::string line;
  if (!std::getline(in, line) || line != "originnode\trequest\tresponse") return false;
  while (std::getline(in, line)) {
    InfoRow row;
    std::istringstream fields(line);
    std::getline(fields, row.originnode, '\t');
    std::getline(fields, row.request, '\t');
    std::getline(fields, row.response);
    rows->push_back(row);
  }
  return true;
}

std::vector<std::string> Responses(const std::vector<InfoRow>& rows) {
  std::vector<std::string> responses;
  for (const InfoRow& row : rows) responses.push_back(row.response);
  return responses;
}

TEST(FlowNames, InfoListsTheDirectorysFlowAndServiceNames) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  // The example directory: two flows, three services, in key order.
  std::vector<InfoRow> rows;
  std::string output;
  ASSERT_TRUE(AskBusinessFlow(sandbox, "businessflow", &rows, &output)) << output;
  EXPECT_EQ(Responses(rows), (std::vector<std::string>{"Billing", "GetQuote", "OrderEntry",
                                                       "OrderFlow", "QuoteFlow"}))
      << output;
  for (const InfoRow& row : rows) {
    EXPECT_EQ(row.request, "businessflow");
    EXPECT_EQ(row.originnode, rows[0].originnode);
    EXPECT_FALSE(row.originnode.empty());
  }
  ASSERT_TRUE(AskBusinessFlow(sandbox, "Nodes", &rows, &output)) << output;
  EXPECT_TRUE(rows.empty()) << output;

  // A service added to the directory is listed after the next reload.
  std::ofstream(sandbox.folder() / "directory.ldif", std::ios::app)
      << "\ndn: cn=Archive,dc=BusinessService,dc=Vesk,o=Example\n"
         "objectClass: top\nobjectClass: veskBusinessService\nobjectClass: veskObject\n"
         "cn: Archive\n";
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] {
    return AskBusinessFlow(sandbox, "BusinessFlow", &rows, &output) && rows.size() == 6 &&
           rows[0].response == "Archive";
  })) << output;

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
