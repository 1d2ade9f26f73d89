// RWCString: the audit-log utility's text class, a thin wrapper over
// std::string that keeps the edge results its callers rely on.
#ifndef ZEB_AUDITLOG_ZEBU_STRING_H_
#define ZEB_AUDITLOG_ZEBU_STRING_H_

#include <string>

class RWCString {
 public:
  enum stripType : int { stripLeading = 1, stripTrailing = 2, stripBoth = 3 };
  enum caseCompare : int { caseExact = 0, caseIgnore = 1 };
  static constexpr unsigned NOT_FOUND = 0xFFFFFFFF;

  RWCString() = default;
  RWCString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit as the callers use it

  operator const char*() const { return text_.c_str(); }
  const char* data() const { return text_.c_str(); }
  unsigned length() const { return static_cast<unsigned>(text_.size()); }

  RWCString& operator+=(char ch) {
    text_ += ch;
    return *this;
  }
  RWCString& operator+=(const char* text) {
    if (text) text_ += text;
    return *this;
  }

  // Removes the runs of ch at the ends that type names; other types change
  // nothing.
  void strip(stripType type, char ch);

  // Upper-cases every character as toupper does in the default locale.
  void toUpper();

  // First position >= start at which the first len characters of pattern
  // match (as strncmp or strncasecmp compare), or NOT_FOUND.
  unsigned index(const char* pattern, unsigned len, unsigned start, caseCompare cmp) const;

  friend RWCString operator+(const RWCString& a, const RWCString& b) {
    RWCString joined(a);
    joined.text_ += b.text_;
    return joined;
  }
  friend RWCString operator+(const char* a, const RWCString& b) { return RWCString(a) + b; }

 private:
  std::string text_;
};

#endif  // ZEB_AUDITLOG_ZEBU_STRING_H_
