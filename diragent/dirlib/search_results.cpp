// SearchConstraints and SearchResults with its exchange sort.
#include "diragent/dirlib/search_results.h"

#include <vector>

#include "diragent/dirlib/dump_text.h"
#include "diragent/dirlib/entry_comparator.h"

namespace wytds {

// Stores the limits of a search and collects its entries and exceptions as cells of one DList,
// which is created on the first add. Walking goes through that list's single cursor, so first,
// next and the element getters affect one another. first and next skip exceptions, while the
// element calls return both kinds. Sorting exchanges cell contents and leaves the links alone.
bool SearchConstraints::setTimeLimit(int limit) {
  timeLimit_ = limit;
  return true;
}

bool SearchConstraints::setMaxResults(int max) {
  maxResults_ = max;
  return true;
}

Text SearchConstraints::ToString(int indent, bool /*compact*/) const {
  DumpText dump;
  dump << gen_header_class("SearchConstraints", indent) << gen_int_instance("time limit", timeLimit_, indent + 2)
       << gen_int_instance("max results", maxResults_, indent + 2) << gen_end_class(indent);
  return dump.done();
}

DElement* element_of(const DListItem* item) {
  if (!item) return nullptr;
  // The void pointer is cast to the exact class first and only then converted to its base
  // DElement, so the compiler can adjust the address.
  if (item->getType() == DT_ENTRY) return static_cast<DEntry*>(item->getValue());
  if (item->getType() == DT_EXCEPTION) return static_cast<DException*>(item->getValue());
  return nullptr;
}

DList& SearchResults::list() {
  if (!list_) list_ = std::make_unique<DList>();
  return *list_;
}

bool SearchResults::addEntry(std::unique_ptr<DEntry> e) {
  if (!e) return false;
  // The cell takes over the released pointer; kOwnedObject makes it destroy the entry through its
  // destructor.
  return list().append(e.release(), DT_ENTRY, kOwnedObject);
}

bool SearchResults::addException(std::unique_ptr<DException> x) {
  if (!x) return false;
  return list().append(x.release(), DT_EXCEPTION, kOwnedObject);
}

// If the list holds only exceptions, this returns null and leaves the cursor on the last cell.
DEntry* SearchResults::first() {
  if (!list_) return nullptr;
  DListItem* item = list_->getFirstItem();
  while (item && item->getType() != DT_ENTRY) item = list_->getNextItem();
  return item ? static_cast<DEntry*>(item->getValue()) : nullptr;
}

DEntry* SearchResults::next() {
  if (!list_) return nullptr;
  DListItem* item = list_->getNextItem();
  while (item && item->getType() != DT_ENTRY) item = list_->getNextItem();
  return item ? static_cast<DEntry*>(item->getValue()) : nullptr;
}

// Exceptions count too, so this can be true while next() returns null. After resetToBegin() the
// cursor already rests on the first element, so a list of one gives false.
bool SearchResults::hasMoreElements() const { return list_ && list_->getCursor() && list_->getCursor()->getNext(); }

DElement* SearchResults::getElement() const { return list_ ? element_of(list_->getCursor()) : nullptr; }
DElement* SearchResults::getFirstElement() { return element_of(getFirstElementItem()); }
DElement* SearchResults::getNextElement() { return element_of(getNextElementItem()); }
DElement* SearchResults::getPreviousElement() { return element_of(getPreviousElementItem()); }
DElement* SearchResults::getLastElement() { return element_of(getLastElementItem()); }
DListItem* SearchResults::getFirstElementItem() { return list_ ? list_->getFirstItem() : nullptr; }
DListItem* SearchResults::getNextElementItem() { return list_ ? list_->getNextItem() : nullptr; }
DListItem* SearchResults::getPreviousElementItem() { return list_ ? list_->getPreviousItem() : nullptr; }
DListItem* SearchResults::getLastElementItem() { return list_ ? list_->getLastItem() : nullptr; }
bool SearchResults::resetToBegin() { return list_ && list_->resetToBegin(); }
bool SearchResults::resetToEnd() { return list_ && list_->resetToEnd(); }

void SearchResults::resetFreeFunction() {
  if (list_) list_->resetFreeFunction();
}

// The former list is destroyed with the values its cells own; null leaves the results empty.
bool SearchResults::setValues(std::unique_ptr<DList> list) {
  list_ = std::move(list);
  return true;
}

// Neighbouring entries are exchanged by swapping cell contents; each pass ends
// before the pair where the previous pass made its last exchange.
void SearchResults::sort(EntryComparator* cmp) {
  if (!cmp || !list_ || list_->size() < 2) return;
  std::vector<DListItem*> entries;
  // Walks by the links rather than the cursor, so the cursor stays on its cell, though that cell
  // may hold another entry afterwards.
  for (DListItem* item = list_->getHead(); item; item = item->getNext()) {
    if (item->getType() == DT_ENTRY) entries.push_back(item);
  }
  size_t pairs = entries.size() > 1 ? entries.size() - 1 : 0;
  while (pairs > 0) {
    size_t lastExchange = 0;
    bool exchanged = false;
    for (size_t i = 0; i < pairs; ++i) {
      auto* a = static_cast<DEntry*>(entries[i]->getValue());
      auto* b = static_cast<DEntry*>(entries[i + 1]->getValue());
      // Only a strictly greater left entry is exchanged, which keeps equal entries in their order.
      if (cmp->isGreater(a, b, false)) {
        entries[i]->switchData(entries[i + 1]);
        lastExchange = i;
        exchanged = true;
      }
    }
    if (!exchanged) break;
    // Everything behind the last exchange is already in its final place. With keys 3 1 2 4 the
    // first pass makes exchanges at 0 and 1, giving 1 2 3 4, so pairs drops from 3 to 1 and the
    // second pass compares one pair and stops.
    pairs = lastExchange;
  }
}

Text SearchResults::ToString(int indent, bool compact) const {
  DumpText dump;
  dump << gen_header_class("SearchResults", indent);
  if (compact) {
    // The indent passed on is 2 when this one is 0, and a compact DList with a non-zero indent
    // leaves out its own header and end.
    if (list_) dump << list_->ToString(indent + 2, true);
  } else {
    dump << gen_object_instance("values", list_ ? list_->ToString(indent + 4, false) : nullptr, indent + 2);
  }
  dump << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
