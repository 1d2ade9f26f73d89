// Command callbacks and the delivery of automation commands.
#include "platform/jol/automation.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/jol/jol_codes.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/request_driver.h"
#include "platform/jol/requests.h"
#include "platform/jol/table_info.h"
#include "platform/jol/table_manager.h"
#include "platform/jol/uvo_log.h"

namespace {

// Runs automation commands through callbacks registered by product, the first word of the command
// text. Registration fills one process-wide map, and DispatchCommand looks a capsule's product up
// there and runs what it finds. SendCommand checks a CommandSpec, builds a request object, from
// the table's manager when there is one, and executes the command on it. A callback must be
// registered before a command for its product is dispatched, or the result is JOL_NO_CALLBACK.
constexpr size_t kMostCommandText = 4096;

using Callback = std::function<long(QnuvoAutomationCapsule*)>;

// The mutex guards by_product and is held only to store or copy a callback, not while one runs.
struct Callbacks {
  std::mutex mutex;
  std::map<std::string, Callback> by_product;
};

// Built on first use, so that static constructors in other units can register whatever their
// order.
Callbacks& TheCallbacks() {
  static Callbacks& callbacks = *new Callbacks;  // outlives static managers
  return callbacks;
}

int Register(const char* product, Callback callback) {
  if (!product || !*product) return JOL_BAD_ARGUMENT;
  Callbacks& callbacks = TheCallbacks();
  std::lock_guard<std::mutex> hold(callbacks.mutex);
  // A second registration for a product replaces the first.
  callbacks.by_product[product] = std::move(callback);
  return JOL_OK;
}

// The product code of a command: its first word.
std::string ProductOf(const char* command) {
  std::string text(command);
  // Only blanks separate words: "  AB START" gives "AB", while a tab would stay part of the code.
  // A text of blanks alone gives "", which Register never accepts as a key.
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  size_t end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The request of a command on a table that is not registered: it has no
// columns and no rows.
class CommandRequest : public qnuvo {
 public:
  explicit CommandRequest(RequestDetail* request) : qnuvo(request, nullptr, nullptr) {}
  void PrintSelf() override {}
  void TakeSample() override {}
  int NumColumns() override { return 0; }
  int GetColumnInfo(ColumnInfo*, int) override { return JOL_NOT_FOUND; }
  int ColumnIsException(char*, char*, _IntfOper, char*) override { return 0; }
};

}  // namespace

int UVO_RegisterCommandCallback(const char* product,
                                long (*callback)(QnuvoAutomationCapsule*)) {
  if (!callback) return JOL_BAD_ARGUMENT;
  return Register(product, callback);
}

int UVO_RegisterCommandCallback(const char* product,
                                int (*callback)(QnuvoAutomationCapsule*)) {
  // Tested before wrapping: a lambda around a null pointer would look like a set callback to
  // DispatchCommand and crash when called.
  if (!callback) return JOL_BAD_ARGUMENT;
  return Register(product, [callback](QnuvoAutomationCapsule* capsule) -> long {
    return callback(capsule);
  });
}

namespace jol {

long DispatchCommand(QnuvoAutomationCapsule* capsule) {
  std::string product = ProductOf(capsule->Command());
  Callback callback;
  {
    Callbacks& callbacks = TheCallbacks();
    std::lock_guard<std::mutex> hold(callbacks.mutex);
    auto it = callbacks.by_product.find(product);
    // Copied out so that the call happens after the lock is released. A callback may then register
    // or dispatch without deadlock, and a slow one does not hold up other products.
    if (it != callbacks.by_product.end()) callback = it->second;
  }
  if (!callback) {
    QNUVO_insert_log("JOLCMD", "No command callback for product", product.c_str());
    return JOL_NO_CALLBACK;
  }
  // An exception ends here as a log entry and JOL_FAULT instead of unwinding into the caller.
  try {
    return callback(capsule);
  } catch (const std::exception& error) {
    QNUVO_insert_log("JOLCMD", "Command callback failed:", error.what());
  } catch (...) {
    QNUVO_insert_log("JOLCMD", "Command callback failed", product.c_str());
  }
  return JOL_FAULT;
}

// Ok means that the command was executed, not that it succeeded: the callback's own result is in
// outcome->returned. A refusal before execution leaves outcome untouched.
Status SendCommand(const CommandSpec& spec, CommandOutcome* outcome) {
  if (!AcceptingRequests()) return Status::Error("the agent is shutting down");
  if (spec.table.empty()) return Status::Error("no table named for the command");
  if (ProductOf(spec.text.c_str()).empty())
    return Status::Error("empty command text");
  if (spec.text.size() > kMostCommandText || spec.destination.size() > kMostCommandText)
    return Status::Error("command text longer than " + std::to_string(kMostCommandText) +
                         " characters");
  for (const std::string& name : spec.subnodes)
    if (name.empty() || name.size() > static_cast<size_t>(kMostSubnodeName))
      return Status::Error("subnode name '" + name + "' is not 1 to " +
                           std::to_string(kMostSubnodeName) + " characters");

  // A table without a manager is allowed as long as no column values are given, since there is no
  // layout to place them in.
  TableManager* manager = FindTable(spec.table);
  TableInfo info;
  std::vector<char> row;
  if (manager) {
    Status status = DescribeTable(manager, &info);
    if (!status.ok()) return status;
    // Columns that spec does not name keep their blank value; the first value that cannot be set
    // ends the command before any object is made.
    row = BlankRow(info);
    for (const auto& [attribute, value] : spec.values) {
      status = SetRowValue(info, attribute, value, row.data());
      if (!status.ok()) return status;
    }
  } else if (!spec.values.empty()) {
    return Status::Error("table " + spec.table + " is not registered, so it has no "
                         "columns to set");
  }

  // Declared before request, which is built on its address, so that request is destroyed first.
  RequestDetail detail(manager ? info.application : "", manager ? info.table : spec.table);
  for (const std::string& name : spec.subnodes) detail.AddSubnode(name);
  std::unique_ptr<qnuvo> request;
  // Stays -1 without a manager or when InsertRow fails; the command still runs, but with no row
  // named.
  int row_number = -1;
  try {
    if (manager) {
      request.reset(manager->CreateQnuvo(&detail, nullptr));
      if (!request) return Status::Error("table " + spec.table + " made no object");
      if (request->InsertRow(row.data()) == JOL_OK) row_number = 0;
    } else {
      request = std::make_unique<CommandRequest>(&detail);
    }
  } catch (const std::exception& error) {
    return Status::Error("table " + spec.table + " failed: " + error.what());
  } catch (...) {
    return Status::Error("table " + spec.table + " failed");
  }

  // Copies, because ExecuteCommand is handed writable buffers and spec is const.
  std::string text = spec.text;
  std::string destination = spec.destination;
  outcome->returned = request->ExecuteCommand(text.data(), row_number, destination.data());
  outcome->finished = RequestDriver::CommandFinished(request.get(), &outcome->results);
  // Only an unfinished command counts as lacking a callback; a finished one that returned the same
  // code is passed on as its result.
  if (outcome->returned == JOL_NO_CALLBACK && !outcome->finished)
    return Status::Error("no command callback is registered for product " +
                         ProductOf(text.c_str()));
  return Status::Ok();
}

}  // namespace jol
