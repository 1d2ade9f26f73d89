// DException and the operation texts of the library's error codes.
#include "diragent/dirlib/exception.h"

#include <mutex>
#include <set>
#include <string>

#include "diragent/dirlib/dump_text.h"

namespace wytds {

namespace {

// Maps error codes to operation texts, keeps detail texts alive and prints DException. error_info
// indexes this table by code minus DERR_ADD, so its rows must follow the enum without gaps: 604
// reads row 3, the connect text. DException stores bare pointers and frees none, so a text built
// at run time has to pass through lasting_text first.
const char* const kErrorInfo[] = {
    "ERROR: can not add entry",                            // 601
    "ERROR: can not authenticate",                         // 602
    "ERROR: can not compare",                              // 603
    "ERROR: can not connect",                              // 604
    "ERROR: can not remove",                               // 605
    "ERROR: can not disconnect",                           // 606
    "ERROR: can not modify",                               // 607
    "ERROR: can not rename",                               // 608
    "ERROR: can not search",                               // 609
    "ERROR: can not read",                                 // 610
    "ERROR: can not move entry",                           // 611
    "ERROR: can not construct a CompareAttrNames object",  // 612
    "ERROR: can not get result",                           // 613
    "ERROR: can not remove",                               // 614
    "ERROR: can not enable the cache",                     // 615
};

}  // namespace

const char* lasting_text(std::string_view text) {
  // Never destroyed: exceptions may be read while the program ends.
  static auto* mutex = new std::mutex;
  // std::less<> lets find take a string_view without building a string. Set elements never move
  // and none is erased, so the returned pointers stay valid while the set grows.
  static auto* texts = new std::set<std::string, std::less<>>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = texts->find(text);
  if (it == texts->end()) it = texts->emplace(text).first;
  return it->c_str();
}

const char* error_info(int code) {
  // Both ends are included; 600 and 616 give null instead of reading outside the table.
  return code >= DERR_ADD && code <= DERR_CACHE ? kErrorInfo[code - DERR_ADD] : nullptr;
}

bool DException::setInfoMsg(const char* info) {
  // Keeps the pointer only, so the text must outlive the exception.
  info_ = info;
  return true;
}

bool DException::setInfoSMsg(const char* detail) {
  detail_ = detail;
  return true;
}

bool DException::setErrorCode(int code) {
  code_ = code;
  return true;
}

Text DException::ToString(int indent, bool /*compact*/) const {
  DumpText dump;
  dump << gen_header_class("DException", indent) << gen_string_instance("infoMsg", info_, indent + 2)
       << gen_string_instance("infoSMsg", detail_, indent + 2) << gen_int_instance("errorCode", code_, indent + 2)
       << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
