// The framework part of every table object: the request, the row buffer,
// the row tests, pushed rows and commands.
#include "platform/jol/qnuvo.h"

#include <strings.h>

#include <cstring>

#include "platform/jol/automation.h"
#include "platform/jol/jol_codes.h"
#include "platform/jol/jol_settings.h"
#include "platform/jol/table_manager.h"
#include "platform/jol/uvo_log.h"

// Serves one request on a table: its filters test rows, inserted rows collect in rows_, and
// Publish copies them as a numbered set into publication_. InsertRow does not test a row itself,
// so a caller that wants the filters to count runs CheckForException first. A thread that pushes
// rows calls UseHandle, inserts, calls Dispatch and finally Drop, and access_ stays locked from
// the first to the last of these. Commands go out in a capsule and report back through
// CommandCompleted. The request may be null; the accessors then fall back to the table manager or
// to empty values.
qnuvo::qnuvo(RequestDetail* request, ContextInfo*, TableManager* manager)
    : request_(request),
      manager_(manager),
      max_rows_(jol::MaxRows()),
      publication_(std::make_shared<jol::Publication>()) {}

qnuvo::~qnuvo() = default;

long qnuvo::ExecuteCommand(char* command, int row, char* destination) {
  if (!command) return JOL_BAD_ARGUMENT;
  // A null destination leaves the current one in place.
  if (destination) destination_ = destination;
  QnuvoAutomationCapsule capsule(command, this, row);
  return jol::DispatchCommand(&capsule);
}

int qnuvo::InsertRow(char* row) {
  if (!row) return JOL_BAD_ARGUMENT;
  int result = rows_.Insert(row, max_rows_);
  // The refused row is not kept, but truncated_ goes out with the next published set.
  if (result == JOL_ROW_LIMIT) truncated_ = true;
  return result;
}

// The filters are joined by AND: the first that fails returns 0. Without a request, or with no
// filters in it, a row is accepted.
int qnuvo::CheckForException(char* row) {
  if (!row) return 0;
  if (!request_) return 1;
  for (int i = 0; i < request_->NumFilters(); ++i) {
    FLT1_FILTERINFO* filter = request_->Filter(i);
    if (filter->oper == INTF_OPER_ASK) continue;
    if (!ColumnIsException(row, filter->attribute, filter->oper, filter->value))
      return 0;
  }
  return 1;
}

void qnuvo::CommandCompleted(QnuvoAutomationCapsule* capsule) {
  command_results_ = capsule->Results();
  command_finished_ = true;
}

const char* qnuvo::ApplicationName() const {
  if (request_) return request_->application().c_str();
  return manager_ ? manager_->ApplicationName() : "";
}

const char* qnuvo::TableName() const {
  if (request_) return request_->table().c_str();
  return manager_ ? manager_->TableName() : "";
}

int qnuvo::Interval() const { return request_ ? request_->interval() : 0; }

int qnuvo::_get_sampletype() const { return *SituationName() ? 1 : 0; }

const char* qnuvo::SituationName() const {
  return request_ ? request_->situation().c_str() : "";
}

void qnuvo::DumpThresholds() {
  if (!request_) return;
  for (int i = 0; i < request_->NumFilters(); ++i)
    QNUVO_insert_log("JOLDUMP", TableName(), request_->FilterText(i).c_str());
}

// Names match exactly, case included. The pointer is the filter's own value, so for an integer
// column it leads to four raw bytes, not text.
char* qnuvo::GetFirstThreshold(const char* attribute) {
  if (!request_ || !attribute) return nullptr;
  for (int i = 0; i < request_->NumFilters(); ++i) {
    FLT1_FILTERINFO* filter = request_->Filter(i);
    if (strcmp(filter->attribute, attribute) == 0) return filter->value;
  }
  return nullptr;
}

_IntfOper qnuvo::GetFirstOperator(const char* attribute) {
  if (!request_ || !attribute) return 0;
  for (int i = 0; i < request_->NumFilters(); ++i) {
    FLT1_FILTERINFO* filter = request_->Filter(i);
    if (strcmp(filter->attribute, attribute) == 0) return filter->oper;
  }
  // No operator has code 0, so it marks a missing filter.
  return 0;
}

int qnuvo::IsException(_IntfOper oper, const char* field, const char* value,
                       int width) {
  return jol::CompareText(oper, field, width, value);
}

int qnuvo::IsException(_IntfOper oper, long field, const char* value) {
  if (!value) return 0;
  int32_t threshold;
  // Copied bytewise because value need not be aligned for an int32_t.
  memcpy(&threshold, value, sizeof threshold);
  return jol::CompareInteger(oper, field, threshold);
}

// Each call moves a cursor on by one: with subnodes A and B the calls give A, B and then "".
const char* qnuvo::GetSubnode() {
  if (!request_ || next_subnode_ >= request_->subnodes().size()) return "";
  return request_->subnodes()[next_subnode_++].c_str();
}

int qnuvo::GetFilterInfo(FLT1_FILTERINFO** filter) {
  if (!filter) return JOL_BAD_ARGUMENT;
  if (!request_ || next_filter_ >= request_->NumFilters()) {
    *filter = nullptr;
    return JOL_NOT_FOUND;
  }
  *filter = request_->Filter(next_filter_++);
  return JOL_OK;
}

int qnuvo::GetColumnInfoByName(ColumnInfo* info, const char* name) {
  if (!info || !name) return JOL_BAD_ARGUMENT;
  for (int i = 0; i < NumColumns(); ++i) {
    // Filled locally so that info stays untouched unless a name matches.
    ColumnInfo column;
    if (GetColumnInfo(&column, i) == 0 && column.name &&
        strcasecmp(column.name, name) == 0) {
      *info = column;
      return JOL_OK;
    }
  }
  return JOL_NOT_FOUND;
}

int qnuvo::UseHandle(unsigned long handle) {
  // A wrong handle returns before the lock is taken, so no Drop is due.
  if (handle != handle_) return JOL_BAD_ARGUMENT;
  access_.lock();
  push_owner_ = std::this_thread::get_id();
  return JOL_OK;
}

int qnuvo::Dispatch() {
  if (push_owner_ != std::this_thread::get_id()) return JOL_HANDLE_NOT_IN_USE;
  Publish();
  return JOL_OK;
}

void qnuvo::Drop() {
  if (push_owner_ != std::this_thread::get_id()) return;
  // Cleared before the unlock; afterwards the write could wipe out the id of the next thread to
  // take access_.
  push_owner_ = std::thread::id();
  access_.unlock();
}

void qnuvo::FinishedAutomationCommand(QnuvoAutomationCapsule* capsule) {
  if (capsule) CommandCompleted(capsule);
}

void qnuvo::FinishedAutomationCommand(qnuvo* request,
                                      QnuvoAutomationCapsule* capsule) {
  if (request) request->FinishedAutomationCommand(capsule);
}

void qnuvo::Publish() {
  jol::RowSet rows;
  rows.row_size = rows_.RowSize();
  rows.count = rows_.Count();
  // Three rows of 120 bytes copy 360 bytes; the cast makes the product a size_t.
  rows.bytes.assign(rows_.Bytes(),
                    rows_.Bytes() + static_cast<size_t>(rows.count) * rows.row_size);
  rows.sequence = ++sequence_;
  rows.truncated = truncated_;
  publication_->Publish(std::move(rows));
}
