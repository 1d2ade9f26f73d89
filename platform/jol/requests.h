// The framework's open requests. A request is opened on a registered table
// with its subnodes, filters, situation and interval; the framework makes its
// table object and keeps it until the request is closed. A request can be
// sampled once at a time, or sample itself at its interval; readers get the
// rows of its last finished sample. These calls are what the control channel
// carries out, and they serve tests in the same process.
#ifndef ZEB_PLATFORM_JOL_REQUESTS_H_
#define ZEB_PLATFORM_JOL_REQUESTS_H_

#include <string>
#include <vector>

#include "platform/jol/row_buffer.h"
#include "platform/jol/status.h"
#include "platform/jol/table_info.h"

class TableManager;

namespace jol {

constexpr int kMostOpenRequests = 64;
constexpr int kMostSubnodeName = 32;
constexpr int kMostSituationName = 64;
constexpr int kMostInterval = 7 * 86400;

struct FilterText {
  std::string attribute{};
  std::string oper{};  // symbol or name (ParseOperator)
  std::string value{};
};

struct RequestSpec {
  std::string table{};
  std::vector<std::string> subnodes{};
  std::vector<FilterText> filters{};
  std::string situation{};
  int interval = 0;  // seconds; 0 = not intervalized
};

struct RequestSummary {
  int id = 0;
  std::string table;
  int interval = 0;
  bool sampling = false;      // samples itself at its interval
  unsigned long samples = 0;  // finished samples and pushes
};

// Opens a request and sets *id to its number (from 1).
Status OpenRequest(const RequestSpec& spec, int* id);

// Samples request id now; *rows is the number of rows it produced.
Status SampleRequest(int id, int* rows);

// Starts or stops the request's own sampling at its interval (scaled by
// JOL_TIME_SCALE), beginning at once. Starting needs an interval; starting a
// sampling request or stopping a stopped one changes nothing.
Status StartSampling(int id);
Status StopSampling(int id);

// The table and the rows of the request's last finished sample. A failure of
// the request's own sampling is reported here.
Status ReadRows(int id, TableInfo* table, RowSet* rows);

// Has the table object print itself through the trace facility.
Status PrintRequest(int id);

// Stops the request's sampling, waits for a running sample and deletes its
// table object.
Status CloseRequest(int id);

std::vector<RequestSummary> ListRequests();

// Closes the requests of one table.
void CloseRequestsOf(TableManager* manager);

// While false (at shutdown), requests and commands are refused.
void SetAcceptingRequests(bool accepting);
bool AcceptingRequests();

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_REQUESTS_H_
