// The INFO agent: the table object of one INFO request. It answers the
// question that the request puts in its REQUEST filter (operator code 10);
// for "BusinessFlow", in any case, one row per business-flow and
// business-service name that the directory client knows.
#ifndef ZEB_TABLES_ZEB_INFO_AGENT_H_
#define ZEB_TABLES_ZEB_INFO_AGENT_H_

#include <memory>

#include "tables/zeb_info.h"

// Characters kept of a question.
inline constexpr int ZEB_INFO_REQUEST_MAX = 255;

// The names the INFO table lists. The directory client implements it and
// installs itself with zeb_SetFlowNames; until then there are no names.
class zeb_FlowNames {
 public:
  // For every cached business-flow and business-service name, in key order:
  // copies the name blank-padded into row->response and hands the row to
  // agent->AddData(row, 1).
  virtual void ListBFNames(zeb_info_agent* agent, zeb_info_data_t* row) = 0;

 protected:
  ~zeb_FlowNames() = default;
};

// Installs (or, with null, removes) the source of the names; it must live
// while the agent serves requests.
void zeb_SetFlowNames(zeb_FlowNames* names);

class zeb_info_agent final : public zeb_info_base {
 public:
  zeb_info_agent(RequestDetail* request, ContextInfo* context, TableManager* manager);
  ~zeb_info_agent() override;

  void TakeSample() override;

  // Keeps the value of the request's last REQUEST filter under the question
  // operator (code 10, INTF_OPER_ASK), without trailing blanks, at most 255
  // characters.
  void TakeSampleConstructor();
  void TakeSampleDestructor();
  // One row per name of the installed source.
  void ReturnBusinessFlowNames();

  // The question, NUL-terminated (256 bytes), or null when there is none.
  std::unique_ptr<char[]> request;
};

#endif  // ZEB_TABLES_ZEB_INFO_AGENT_H_
