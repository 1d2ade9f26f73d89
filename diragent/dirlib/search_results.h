// SearchConstraints (the limits of a search) and SearchResults (the entries
// found and the exceptions met while reading them, in the directory's order).
#ifndef ZEB_DIRAGENT_DIRLIB_SEARCH_RESULTS_H_
#define ZEB_DIRAGENT_DIRLIB_SEARCH_RESULTS_H_

#include <cstdint>
#include <memory>

#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/typed_list.h"

namespace wytds {

class EntryComparator;

class SearchConstraints {
 public:
  SearchConstraints() = default;
  SearchConstraints(int timeLimit, int maxResults) : timeLimit_(timeLimit), maxResults_(maxResults) {}

  int getTimeLimit() const { return timeLimit_; }
  bool setTimeLimit(int limit);
  int getMaxResults() const { return maxResults_; }
  bool setMaxResults(int max);

  // Always the full form.
  Text ToString() const { return ToString(0, false); }
  Text ToString(int indent, bool compact) const;

 private:
  std::int32_t timeLimit_ = 0;
  std::int32_t maxResults_ = 0;
};

// Cells of code 8 (entries) and 9 (exceptions), owned unless the caller has
// taken them over with resetFreeFunction.
class SearchResults {
 public:
  SearchResults() = default;
  SearchResults(const SearchResults&) = delete;
  SearchResults& operator=(const SearchResults&) = delete;

  bool addEntry(std::unique_ptr<DEntry> e);
  bool addException(std::unique_ptr<DException> x);

  // The first (next) entry, exceptions skipped; the cursor rests on it.
  DEntry* first();
  DEntry* next();
  DElement* firstElement() { return getFirstElement(); }
  DElement* nextElement() { return getNextElement(); }
  // Whether an element follows the cursor; the cursor does not move.
  bool hasMoreElements() const;

  DElement* getElement() const;
  DElement* getFirstElement();
  DElement* getNextElement();
  DElement* getPreviousElement();
  DElement* getLastElement();
  DListItem* getFirstElementItem();
  DListItem* getNextElementItem();
  DListItem* getPreviousElementItem();
  DListItem* getLastElementItem();
  bool resetToBegin();
  bool resetToEnd();
  int size() const { return list_ ? list_->size() : 0; }
  void resetFreeFunction();
  DList* getValues() const { return list_.get(); }
  bool setValues(std::unique_ptr<DList> list);

  // Orders the entries by cmp, each exception staying in its cell; entries
  // that compare equal keep their order.
  void sort(EntryComparator* cmp);

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  DList& list();

  std::unique_ptr<DList> list_;
};

// The element held by a cell of code 8 or 9; null for other cells.
DElement* element_of(const DListItem* item);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_SEARCH_RESULTS_H_
