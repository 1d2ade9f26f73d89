// RWCString's strip, upper-casing and search.
#include "auditlog/zebu_string.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

void RWCString::strip(stripType type, char ch) {
  if (type == stripLeading || type == stripBoth) text_.erase(0, text_.find_first_not_of(ch));
  if (type == stripTrailing || type == stripBoth) {
    // A text made only of ch finds no last character to keep and is emptied; the leading pass does
    // the same, as npos then erases to the end.
    size_t last = text_.find_last_not_of(ch);
    text_.erase(last == std::string::npos ? 0 : last + 1);
  }
}

void RWCString::toUpper() {
  for (char& c : text_) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

unsigned RWCString::index(const char* pattern, unsigned len, unsigned start, caseCompare cmp) const {
  if (cmp != caseExact && cmp != caseIgnore) return NOT_FOUND;
  // An empty text, or a start at or past its end, gives NOT_FOUND even for len 0; otherwise len 0
  // matches at start.
  for (size_t p = start; p < text_.size(); ++p) {
    const char* at = text_.c_str() + p;
    int order = cmp == caseExact ? strncmp(at, pattern, len) : strncasecmp(at, pattern, len);
    if (order == 0) return static_cast<unsigned>(p);
  }
  return NOT_FOUND;
}
