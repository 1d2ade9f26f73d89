// Search filters in the string form of RFC 4515: presence, equality and
// substring items joined with '&', '|' and '!'. Values compare without
// regard to ASCII case.
#ifndef ZEB_PLATFORM_WYD_DIR_FILTER_H_
#define ZEB_PLATFORM_WYD_DIR_FILTER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wyd/dir_record.h"

class DirFilter {
 public:
  // Parses text; a filter without outer parentheses ("cn=*") is accepted.
  // Null or empty text matches every entry. Returns null with *error set
  // when the text is malformed or uses an operator the store does not offer.
  static std::unique_ptr<DirFilter> parse(const char* text, std::string* error);

  bool matches(const DirRecord& record) const;

 private:
  enum class Kind { kAnd, kOr, kNot, kPresent, kEqual, kSubstring };

  class Parser;

  DirFilter() = default;

  bool matchesValue(const std::string& value) const;

  Kind kind_ = Kind::kPresent;
  std::string attribute_;
  // kEqual: one lower-case value. kSubstring: the pieces between the '*'s,
  // lower case; the first and last are empty when the value starts or ends
  // with '*'.
  std::vector<std::string> pieces_;
  std::vector<std::unique_ptr<DirFilter>> children_;
};

#endif  // ZEB_PLATFORM_WYD_DIR_FILTER_H_
