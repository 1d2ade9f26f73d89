// Automation commands: a command text for a product (its first word, e.g.
// "EB -start -n SRV1") sent to an agent on a request of one of its tables. The
// framework wraps it in a capsule and calls the command callback that the
// agent registered for the product; the callback sets the results and ends
// the command with FinishedAutomationCommand before it returns.
#ifndef ZEB_PLATFORM_JOL_AUTOMATION_H_
#define ZEB_PLATFORM_JOL_AUTOMATION_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/jol/status.h"

class qnuvo;

class QnuvoAutomationCapsule {
 public:
  QnuvoAutomationCapsule(const char* command, qnuvo* request, int row)
      : command_(command), request_(request), row_(row) {}

  const char* Command() const { return command_; }
  // The request that carries the command: its table, destination node,
  // subnodes and data row.
  qnuvo* Request() const { return request_; }
  // The request's data row of the command (Request()->Data(DataRowNum())),
  // -1 when the request has no row.
  int DataRowNum() const { return row_; }
  void SetResults(long results) { results_ = results; }
  long Results() const { return results_; }

 private:
  const char* command_;
  qnuvo* request_;
  int row_;
  long results_ = 0;
};

// Registers the callback for the automation commands of a product code
// (replacing an earlier one). Returns 0, or JOL_BAD_ARGUMENT for a null or
// empty code or a null callback.
int UVO_RegisterCommandCallback(const char* product,
                                long (*callback)(QnuvoAutomationCapsule*));
int UVO_RegisterCommandCallback(const char* product,
                                int (*callback)(QnuvoAutomationCapsule*));

namespace jol {

// A command as an operator sends it.
struct CommandSpec {
  std::string table{};        // a registered table, or any name (no columns)
  std::string destination{};  // destination node; may be empty
  std::vector<std::string> subnodes{};
  // Column values of the request's data row, by attribute; other character
  // columns are blanks and other integer columns 0.
  std::vector<std::pair<std::string, std::string>> values{};
  std::string text{};         // the command text, product code first
};

struct CommandOutcome {
  long returned = 0;      // what the callback returned
  long results = 0;       // what it set with SetResults
  bool finished = false;  // it called FinishedAutomationCommand
};

// Builds the request and its row, runs the command on the calling thread and
// deletes the request again.
Status SendCommand(const CommandSpec& spec, CommandOutcome* outcome);

// Calls the callback of the capsule's product (the first word of its
// command); used by qnuvo::ExecuteCommand.
long DispatchCommand(QnuvoAutomationCapsule* capsule);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_AUTOMATION_H_
