// DElement: the common base of entries and exceptions, whose type tag lets one
// search result hold both.
#ifndef ZEB_DIRAGENT_DIRLIB_ELEMENT_H_
#define ZEB_DIRAGENT_DIRLIB_ELEMENT_H_

#include <cstdint>

#include "diragent/dirlib/allocation.h"

namespace wytds {

enum : int { DE_ENTRY = 1, DE_EXCEPTION = 2 };

// Not polymorphic: an element is deleted through its own class, told by its tag.
class DElement {
 public:
  DElement() = default;
  explicit DElement(int type) : type_(type) {}

  int getType() const { return type_; }
  bool setType(int type) {
    type_ = type;
    return true;
  }

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  std::int32_t type_ = 0;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ELEMENT_H_
