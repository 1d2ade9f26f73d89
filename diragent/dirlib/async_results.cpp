// Results of asynchronous requests.
#include "diragent/dirlib/async_results.h"

#include "diragent/dirlib/dump_text.h"

namespace wytds {

namespace {

// Indexed by the RES_ constants, so the order here must follow their values.
const char* const kTypeNames[] = {"RES_SEARCH", "RES_ADD",  "RES_RENAME",   "RES_REMOVE", "RES_AUTHENTICATE",
                                  "RES_MODIFY", "RES_READ", "RES_COMPLETE", "RES_UNKNOWN"};

const char kAsynchronousError[] = "ERROR: asynchronous operation error";

}  // namespace

// A type below RES_SEARCH or from RES_UNKNOWN upwards gets the last name, since setType stores its
// argument unchecked.
const char* result_type_name(int type) { return kTypeNames[type >= RES_SEARCH && type < RES_UNKNOWN ? type : RES_UNKNOWN]; }

bool Results::setType(int type) {
  type_ = type;
  return true;
}

bool Results::setID(int id) {
  id_ = id;
  return true;
}

// Takes ownership and destroys the exception held before; a null clears it, so that check goes on
// to compare types.
bool Results::setException(std::unique_ptr<DException> x) {
  exception_ = std::move(x);
  return true;
}

bool Results::setReadResult(std::unique_ptr<DEntry> entry) {
  readResult_ = std::move(entry);
  return true;
}

bool Results::setSearchResult(std::unique_ptr<SearchResults> results) {
  searchResult_ = std::move(results);
  return true;
}

// A stored exception wins over a type mismatch, so the caller learns why the request failed. The
// caller may pass a null x to learn only the outcome.
bool Results::check(int type, int code, DException** x) {
  if (exception_) {
    // The caller gets a separate object, while the stored exception stays here for later calls and
    // for ToString.
    if (x) *x = new DException(exception_->getInfoMsg(), exception_->getErrorCode(), exception_->getInfoSMsg());
    return false;
  }
  if (type_ != type) {
    if (x) *x = DException::make(code, kAsynchronousError);
    return false;
  }
  if (x) *x = nullptr;
  return true;
}

// The result stays owned by this object, so the pointer lasts only until setSearchResult replaces
// it. Null without an exception means the type matched but no result was set.
SearchResults* Results::getSearchResult(DException** x) {
  return check(RES_SEARCH, DERR_SEARCH, x) ? searchResult_.get() : nullptr;
}

DEntry* Results::getReadResult(DException** x) {
  return check(RES_READ, DERR_READ, x) ? readResult_.get() : nullptr;
}

Text Results::ToString(int indent, bool compact) const {
  DumpText dump;
  // For RES_READ a held search result is left out of the dump.
  Text search = searchResult_ && type_ != RES_READ ? searchResult_->ToString(indent + 4, compact) : nullptr;
  dump << gen_header_class("Results", indent) << gen_string_instance("type", result_type_name(type_), indent + 2)
       << gen_int_instance("request id", id_, indent + 2)
       << gen_object_instance("read result", readResult_ ? readResult_->ToString(indent + 4, compact) : nullptr,
                              indent + 2)
       << gen_object_instance("search result", std::move(search), indent + 2)
       << gen_object_instance("request exception", exception_ ? exception_->ToString(indent + 4, false) : nullptr,
                              indent + 2)
       << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
