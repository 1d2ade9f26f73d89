// Results: the outcome of one asynchronous request. Its getters turn an answer
// of the wrong kind into the error of the operation that was asked for.
#ifndef ZEB_DIRAGENT_DIRLIB_ASYNC_RESULTS_H_
#define ZEB_DIRAGENT_DIRLIB_ASYNC_RESULTS_H_

#include <cstdint>
#include <memory>

#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/search_results.h"

namespace wytds {

enum : int {
  RES_SEARCH = 0,
  RES_ADD = 1,
  RES_RENAME = 2,
  RES_REMOVE = 3,
  RES_AUTHENTICATE = 4,
  RES_MODIFY = 5,
  RES_READ = 6,
  RES_COMPLETE = 7,
  RES_UNKNOWN = 8,
};

// Holds the read result, the search result and the request's exception. A
// getter given x reports a failed request at every call, handing the caller
// its own copy of the exception through *x; without one, an answer of another
// kind gives *x a new exception with the operation's code, and a fitting
// answer sets *x to null.
class Results {
 public:
  Results() = default;
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;

  int getType() const { return type_; }
  bool setType(int type);
  bool IsType(int type) const { return type_ == type; }
  int getID() const { return id_; }
  bool setID(int id);
  DException* getException() const { return exception_.get(); }
  bool setException(std::unique_ptr<DException> x);
  bool setReadResult(std::unique_ptr<DEntry> entry);
  bool setSearchResult(std::unique_ptr<SearchResults> results);

  // The result (still owned here) when the request succeeded and is of the kind asked for.
  SearchResults* getSearchResult(DException** x);
  DEntry* getReadResult(DException** x);
  // True when the request succeeded and is of the kind asked for.
  bool getAddResult(DException** x) { return check(RES_ADD, DERR_ADD, x); }
  bool getAuthenticateResult(DException** x) { return check(RES_AUTHENTICATE, DERR_AUTHENTICATE, x); }
  bool getRemoveResult(DException** x) { return check(RES_REMOVE, DERR_REMOVE, x); }
  bool getRenameResult(DException** x) { return check(RES_RENAME, DERR_RENAME, x); }
  bool getModifyResult(DException** x) { return check(RES_MODIFY, DERR_MODIFY, x); }

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  bool check(int type, int code, DException** x);

  std::int32_t type_ = RES_UNKNOWN;
  std::int32_t id_ = 0;
  std::unique_ptr<DEntry> readResult_;
  std::unique_ptr<SearchResults> searchResult_;
  std::unique_ptr<DException> exception_;
};

// Name of a result type ("RES_SEARCH", ...; "RES_UNKNOWN" outside 0 to 7).
const char* result_type_name(int type);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ASYNC_RESULTS_H_
