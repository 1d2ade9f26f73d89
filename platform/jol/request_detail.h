// What a request asks of a table: the subnodes it names, its filters, the
// situation behind it and its sampling interval. The framework builds one per
// request and keeps it until the table object of the request is deleted.
#ifndef ZEB_PLATFORM_JOL_REQUEST_DETAIL_H_
#define ZEB_PLATFORM_JOL_REQUEST_DETAIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jol/filter.h"

// The framework's context of a request; tables pass it on unread.
struct ContextInfo;

class RequestDetail {
 public:
  RequestDetail(std::string application, std::string table);
  RequestDetail(const RequestDetail&) = delete;
  RequestDetail& operator=(const RequestDetail&) = delete;

  void AddSubnode(std::string name);
  void AddTextFilter(std::string attribute, _IntfOper oper, std::string_view text);
  void AddIntegerFilter(std::string attribute, _IntfOper oper, int32_t value);
  void SetSituation(std::string name) { situation_ = std::move(name); }
  void SetInterval(int seconds) { interval_ = seconds; }

  const std::string& application() const { return application_; }
  const std::string& table() const { return table_; }
  const std::string& situation() const { return situation_; }
  int interval() const { return interval_; }
  const std::vector<std::string>& subnodes() const { return subnodes_; }
  int NumFilters() const { return static_cast<int>(filters_.size()); }
  // Filter i (0 <= i < NumFilters()); its texts live as long as this object.
  FLT1_FILTERINFO* Filter(int i) const { return &filters_[i]->info; }
  // Filter i as "ATTRIBUTE op value", for traces.
  std::string FilterText(int i) const;

 private:
  struct Slot {
    std::string attribute;
    std::vector<char> value;  // heap storage: aligned for a 4-byte integer
    bool integer;
    FLT1_FILTERINFO info;
  };
  void Add(std::string attribute, _IntfOper oper, std::vector<char> value,
           bool integer);

  std::string application_;
  std::string table_;
  std::string situation_;
  int interval_ = 0;
  std::vector<std::string> subnodes_;
  std::vector<std::unique_ptr<Slot>> filters_;
};

#endif  // ZEB_PLATFORM_JOL_REQUEST_DETAIL_H_
