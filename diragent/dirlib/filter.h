// Search filters in the LDAP string form: DFilter (AND, OR, NOT and comparison
// nodes) and DFilterItem (one comparison) parse, print and evaluate a filter
// against an entry.
#ifndef ZEB_DIRAGENT_DIRLIB_FILTER_H_
#define ZEB_DIRAGENT_DIRLIB_FILTER_H_

#include <memory>
#include <string>
#include <vector>

#include "diragent/dirlib/allocation.h"
#include "diragent/dirlib/entry.h"

namespace wytds {

enum filter_type : int { FILTER_AND = 1, FILTER_OR = 2, FILTER_NOT = 3, FILTER_ITEM = 4 };
enum item_type : int { ITEM_EQUAL = 1, ITEM_GREATER_OR_EQUAL = 2, ITEM_LESS_OR_EQUAL = 3, ITEM_APPROX = 4 };

// name op value; the value is kept as written (escapes and blanks included).
class DFilterItem {
 public:
  DFilterItem(item_type type, std::string name, std::string value)
      : type_(type), name_(std::move(name)), value_(std::move(value)) {}

  item_type getType() const { return type_; }
  const std::string& getName() const { return name_; }
  const std::string& getValue() const { return value_; }

  // 1 when a text form of a value of the named attribute satisfies the item:
  // "=" by match; ">=" and "<=" as integers when both sides are integers
  // (an optional '-' and digits), otherwise as text without regard to case;
  // "~=" as text equal without regard to case and spaces. 0 otherwise.
  int evalEntry(DEntry* entry) const;
  Text ToString() const;

 private:
  item_type type_;
  std::string name_;
  std::string value_;
};

class DFilter {
 public:
  using Children = std::vector<std::unique_ptr<DFilter>>;
  DFilter(filter_type type, Children children);          // AND or OR
  explicit DFilter(std::unique_ptr<DFilter> negated);     // NOT
  explicit DFilter(std::unique_ptr<DFilterItem> item);    // ITEM

  // The filter of a whole text such as '(&(objectclass=*)(cn=app*))'; null
  // when the text is not a filter.
  static std::unique_ptr<DFilter> unparseFilter(const char* text);

  filter_type getType() const { return type_; }
  const Children& getChildren() const { return children_; }  // AND, OR: the operands; NOT: the one
  const DFilterItem* getItem() const { return item_.get(); }

  int evalEntry(DEntry* entry) const;
  // The filter text, white space outside values left out.
  Text ToString() const;

 private:
  std::string text() const;

  filter_type type_;
  Children children_;
  std::unique_ptr<DFilterItem> item_;
};

// Whether text nests parentheses deeper than the parser accepts; such a
// filter is refused before it reaches an encoder that recurses.
bool filter_too_deep(const char* text);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_FILTER_H_
