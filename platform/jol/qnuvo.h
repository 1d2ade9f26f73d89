// The table object of one request: the class every attribute table derives
// from. The framework creates one per request through the table's manager,
// calls TakeSample whenever it wants the request's rows (for an intervalized
// request repeatedly, on the same object) and deletes it when the request
// ends. The object reads its request (subnodes, filters, situation, interval)
// and hands rows to the framework with InsertRow, which copies them.
#ifndef ZEB_PLATFORM_JOL_QNUVO_H_
#define ZEB_PLATFORM_JOL_QNUVO_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/jol/filter.h"
#include "platform/jol/request_detail.h"
#include "platform/jol/row_buffer.h"

class QnuvoAutomationCapsule;
class TableManager;
namespace jol {
class RequestDriver;
}

// One column of a table as GetColumnInfo reports it.
struct ColumnInfo {
  const char* name;  // lower-case column name; its attribute is the upper case
  uint16_t offset;   // in the row
  uint16_t size;     // in bytes
  uint16_t type;     // COLUMN_TYPE_CHARACTER or COLUMN_TYPE_INTEGER
};

enum : uint16_t {
  COLUMN_TYPE_INTEGER = 3,    // 4-byte signed integer in host byte order
  COLUMN_TYPE_CHARACTER = 9,  // blank-padded text without a NUL
};

class qnuvo {
 public:
  // request may be null (no subnodes, filters or interval); otherwise it must
  // outlive the object. context is not read.
  qnuvo(RequestDetail* request, ContextInfo* context, TableManager* manager);
  virtual ~qnuvo();
  qnuvo(const qnuvo&) = delete;
  qnuvo& operator=(const qnuvo&) = delete;

  // Supplied by each table.
  virtual void PrintSelf() = 0;
  virtual void TakeSample() = 0;
  virtual int NumColumns() = 0;
  // Fills info for column i; 0, or non-zero for a bad index.
  virtual int GetColumnInfo(ColumnInfo* info, int i) = 0;
  // Tests the column named attribute (upper case) of row with
  // IsException; 0 for an attribute that names no column.
  virtual int ColumnIsException(char* row, char* attribute, _IntfOper oper,
                                char* value) = 0;

  // The framework's operations, which tables inherit.
  //
  // Runs an automation command on this request: wraps command (whose first
  // word is a product code) and data row row in a capsule and calls the
  // command callback registered for the product. destination, when not null,
  // becomes the request's DestinationNode. Returns the callback's result, or
  // JOL_NO_CALLBACK / JOL_FAULT.
  virtual long ExecuteCommand(char* command, int row, char* destination);
  // Copies row (RowSize() bytes) into the row buffer: 0, or JOL_ROW_NO_SIZE,
  // JOL_ROW_LIMIT (the JOL_MAX_ROWS setting) or JOL_BAD_ARGUMENT.
  virtual int InsertRow(char* row);
  // Non-zero when row passes every filter of the request, each tested with
  // ColumnIsException; ASK filters are questions and test nothing.
  virtual int CheckForException(char* row);
  // Called when a command on this request has finished.
  virtual void CommandCompleted(QnuvoAutomationCapsule* capsule);

  // Row buffer.
  void SetRowSize(int bytes) { rows_.SetRowSize(bytes); }
  int RowSize() const { return rows_.RowSize(); }
  void SetAllocationDefault(int rows) { rows_.SetAllocationDefault(rows); }
  int AllocationDefault() const { return rows_.AllocationDefault(); }
  int NumDataItems() const { return rows_.Count(); }
  int NumRowsAllocated() const { return rows_.Allocated(); }
  // Start of row i, or null when i is not a row.
  char* Data(int i) { return rows_.Row(i); }

  // The request.
  const char* ApplicationName() const;
  const char* TableName() const;
  int Interval() const;  // seconds; 0 when not intervalized
  int _get_interval() const { return Interval(); }
  int _get_sampletype() const;  // 1 for a situation's request, else 0
  const char* SituationName() const;
  const char* DestinationNode() const { return destination_.c_str(); }
  // Writes the request's filters to the framework log.
  void DumpThresholds();
  // Value of the first filter on attribute, or null.
  char* GetFirstThreshold(const char* attribute);
  // Operator of the first filter on attribute, or 0.
  _IntfOper GetFirstOperator(const char* attribute);
  // Compares the character field of width bytes with the text value.
  int IsException(_IntfOper oper, const char* field, const char* value, int width);
  // Compares field with the 4-byte integer that value points to.
  int IsException(_IntfOper oper, long field, const char* value);
  // The next subnode the request names; "" after the last.
  const char* GetSubnode();
  void ResetGetSubnode() { next_subnode_ = 0; }
  // Sets *filter to the next filter and returns 0; non-zero (and null) after
  // the last.
  int GetFilterInfo(FLT1_FILTERINFO** filter);
  void ResetFilterIndex() { next_filter_ = 0; }
  // Finds a column by name, in any case; 0 when found.
  int GetColumnInfoByName(ColumnInfo* info, const char* name);

  // Rows pushed outside a sample: UseHandle(Handle()) takes the object for
  // the caller, rows go in with InsertRow, Dispatch publishes them to the
  // request's readers, ClearCount empties the buffer and Drop releases the
  // object. Between UseHandle and Drop no sample runs.
  unsigned long Handle() const { return handle_; }
  int UseHandle(unsigned long handle);
  int Dispatch();
  void ClearCount() { rows_.Clear(); }
  void Drop();

  // Ends a command on the request; both forms do the same.
  void FinishedAutomationCommand(QnuvoAutomationCapsule* capsule);
  static void FinishedAutomationCommand(qnuvo* request,
                                        QnuvoAutomationCapsule* capsule);

  // Number of finished samples and pushes of this object.
  unsigned long SampleCount() const { return sequence_; }

 private:
  friend class jol::RequestDriver;

  void Publish();

  RequestDetail* request_;
  TableManager* manager_;
  jol::RowBuffer rows_;
  int max_rows_;
  bool truncated_ = false;       // a row of this sample hit the row limit
  size_t next_subnode_ = 0;
  int next_filter_ = 0;
  std::string destination_;
  unsigned long handle_ = 0;     // the framework's request number
  unsigned long sequence_ = 0;
  std::mutex access_;            // held by a sample or a push
  std::atomic<std::thread::id> push_owner_{};
  std::shared_ptr<jol::Publication> publication_;
  long command_results_ = 0;
  bool command_finished_ = false;
};

#endif  // ZEB_PLATFORM_JOL_QNUVO_H_
