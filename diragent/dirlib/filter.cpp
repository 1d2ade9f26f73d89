// Filter parsing, printing and evaluation.
#include "diragent/dirlib/filter.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "diragent/dirlib/wildcard_match.h"

namespace wytds {

namespace {

// Deeper filters are refused rather than risk the stack.
constexpr int kMaxDepth = 256;

// A fixed list, so the locale has no say in what counts as white space.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// The cast matters: isalpha is undefined for the negative values a plain char can have.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// One parse of one text: its own cursor, so parses can run at once.
class Parser {
 public:
  // Keeps a pointer into text, which must stay in place until the parse ends.
  explicit Parser(const char* text) : at_(text) {}

  std::unique_ptr<DFilter> whole() {
    std::unique_ptr<DFilter> f = filter(0);
    skipWhite();
    // White space may follow the last parenthesis, but anything else refuses the whole text, as in
    // "(a=b)x".
    return f && *at_ == '\0' ? std::move(f) : nullptr;
  }

 private:
  void skipWhite() {
    while (IsWhite(*at_)) ++at_;
  }

  // On a mismatch the white space stays consumed but the other character does not.
  bool expect(char c) {
    skipWhite();
    if (*at_ != c) return false;
    ++at_;
    return true;
  }

  // '(' component ')'
  std::unique_ptr<DFilter> filter(int depth) {
    if (!expect('(')) return nullptr;
    std::unique_ptr<DFilter> f = component(depth + 1);
    return f && expect(')') ? std::move(f) : nullptr;
  }

  std::unique_ptr<DFilter> component(int depth) {
    // Each open parenthesis adds one to depth, whichever path reads it: "((a=b))" gets here with
    // 1, then with 2.
    if (depth > kMaxDepth) return nullptr;
    skipWhite();
    switch (*at_) {
      // Extra parentheses leave no node behind: "((a=b))" gives the same tree as "(a=b)".
      case '(': {
        ++at_;
        std::unique_ptr<DFilter> f = component(depth + 1);
        return f && expect(')') ? std::move(f) : nullptr;
      }
      case '&':
        ++at_;
        return list(FILTER_AND, depth);
      case '|':
        ++at_;
        return list(FILTER_OR, depth);
      case '!': {
        ++at_;
        std::unique_ptr<DFilter> f = filter(depth);
        return f ? std::make_unique<DFilter>(std::move(f)) : nullptr;
      }
    }
    std::unique_ptr<DFilterItem> i = item();
    return i ? std::make_unique<DFilter>(std::move(i)) : nullptr;
  }

  // One filter or more; the list ends before the first text that is none.
  std::unique_ptr<DFilter> list(filter_type type, int depth) {
    DFilter::Children children;
    for (;;) {
      const char* start = at_;
      std::unique_ptr<DFilter> f = filter(depth);
      if (!f) {
        // A failed filter may have moved the cursor, so it goes back for the caller to judge what
        // follows. In "(&(a=b)(c))" the list ends before "(c)", the caller then finds '(' where it
        // needs ')', and the whole parse fails.
        at_ = start;
        break;
      }
      children.push_back(std::move(f));
    }
    // An empty list is refused, so parsing never yields an AND or OR without children.
    return children.empty() ? nullptr : std::make_unique<DFilter>(type, std::move(children));
  }

  std::unique_ptr<DFilterItem> item() {
    skipWhite();
    if (!IsNameStart(*at_)) return nullptr;
    const char* name = at_;
    while (IsNameChar(*at_)) ++at_;
    std::string attribute(name, at_);
    skipWhite();
    item_type type;
    if (*at_ == '=') {
      type = ITEM_EQUAL;
      at_ += 1;
    } else if (std::strncmp(at_, "~=", 2) == 0) {
      type = ITEM_APPROX;
      at_ += 2;
    } else if (std::strncmp(at_, ">=", 2) == 0) {
      type = ITEM_GREATER_OR_EQUAL;
      at_ += 2;
    } else if (std::strncmp(at_, "<=", 2) == 0) {
      type = ITEM_LESS_OR_EQUAL;
      at_ += 2;
    } else {
      // A lone '~', '>' or '<' ends up here, as does a name with no operator.
      return nullptr;
    }
    // The value runs to the first ')' that is not escaped.
    const char* value = at_;
    while (*at_ && *at_ != ')') at_ += at_[0] == '\\' && at_[1] ? 2 : 1;
    // The value keeps its backslashes and any spaces around it: "a\)b" is stored as four
    // characters. Evaluation decides later whether to remove the escapes.
    return std::make_unique<DFilterItem>(type, std::move(attribute), std::string(value, at_));
  }

  const char* at_;
};

// The digits of an integer text (an optional '-' and digits, as LDAP's
// INTEGER syntax has them, leading zeros allowed) without sign and leading
// zeros; false for any other text.
bool AsInteger(std::string_view s, bool& negative, std::string_view& digits) {
  // digits ends up as a view into the caller's text, so that text must outlive it. "-007" gives
  // negative and "7"; a lone "-" is refused.
  negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // Makes "-0" equal to "0"; otherwise the differing signs would order them.
  if (s == "0") negative = false;
  digits = s;
  return true;
}

// Orders two integers of any length as numbers.
int OrderIntegers(bool negA, std::string_view a, bool negB, std::string_view b) {
  if (negA != negB) return negA ? -1 : 1;
  // Needs digits without leading zeros: then the longer number is the larger, and equal lengths
  // compare as text. "12" against "5" gives 1, which the sign turns into -1 for -12 against -5.
  int magnitude = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b) < 0 ? -1 : a.compare(b) > 0;
  return negA ? -magnitude : magnitude;
}

// The assertion value without its escapes: '\x' is x.
std::string Unescaped(const std::string& value) {
  std::string out;
  for (size_t k = 0; k < value.size(); ++k) {
    // A backslash at the very end has nothing to escape and stays as it is.
    if (value[k] == '\\' && k + 1 < value.size()) ++k;
    out += value[k];
  }
  return out;
}

// Orders a value against an assertion: as integers when both are, else as text.
int Order(const char* value, const std::string& assertion) {
  bool negA, negB;
  std::string_view a, b;
  // "10" sorts after "9" because both are integers, while "10a" sorts before "9" because the pair
  // falls back to text without regard to case.
  if (AsInteger(value, negA, a) && AsInteger(assertion, negB, b)) return OrderIntegers(negA, a, negB, b);
  return strcasecmp(value, assertion.c_str());
}

// The text without its spaces (other white space stays), its ASCII letters
// in upper case.
std::string WithoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The explicit range leaves bytes outside ASCII unchanged; "New York" becomes "NEWYORK".
    if (c != ' ') out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

const char* OperatorText(item_type type) {
  switch (type) {
    case ITEM_EQUAL: return "=";
    case ITEM_GREATER_OR_EQUAL: return ">=";
    case ITEM_LESS_OR_EQUAL: return "<=";
    case ITEM_APPROX: return "~=";
  }
  return nullptr;
}

}  // namespace

// unparseFilter answers null for bad syntax and for too much depth alike; this scan tells the
// second case by the parser's own limit, so 256 open levels pass and the 257th does not. Escaped
// parentheses are not counted.
bool filter_too_deep(const char* text) {
  int depth = 0;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
    } else if (*p == '(' && ++depth > kMaxDepth) {
      return true;
    } else if (*p == ')') {
      --depth;
    }
  }
  return false;
}

// One satisfying value is enough. A missing entry or attribute gives 0, never an error, so a
// negation around it gives 1.
int DFilterItem::evalEntry(DEntry* entry) const {
  if (!entry) return 0;
  Attribute* attribute = entry->getAttribute(name_.c_str());
  if (!attribute) return 0;
  std::unique_ptr<DList> values = attribute->getStringValues();
  if (!values) return 0;
  // Equality hands the stored value to match with its escapes still in; the other operators
  // compare plain text and need them removed.
  std::string assertion = type_ == ITEM_EQUAL ? value_ : Unescaped(value_);
  for (DListItem* item = values->getHead(); item; item = item->getNext()) {
    auto* text = static_cast<const char*>(item->getValue());
    bool satisfied = false;
    switch (type_) {
      case ITEM_EQUAL: satisfied = match(text, value_.c_str()) == 1; break;
      case ITEM_GREATER_OR_EQUAL: satisfied = Order(text, assertion) >= 0; break;
      case ITEM_LESS_OR_EQUAL: satisfied = Order(text, assertion) <= 0; break;
      case ITEM_APPROX: satisfied = WithoutBlanks(text) == WithoutBlanks(assertion); break;
    }
    if (satisfied) return 1;
  }
  return 0;
}

Text DFilterItem::ToString() const {
  const char* op = OperatorText(type_);
  // The value is written with its escapes, so an escaped ')' does not end it when the text is
  // parsed again.
  return make_text(op ? name_ + op + value_ : std::string());
}

DFilter::DFilter(filter_type type, Children children) : type_(type), children_(std::move(children)) {}

// The child is pushed in the body because an initializer list would have to copy the unique_ptr.
DFilter::DFilter(std::unique_ptr<DFilter> negated) : type_(FILTER_NOT) { children_.push_back(std::move(negated)); }

DFilter::DFilter(std::unique_ptr<DFilterItem> item) : type_(FILTER_ITEM), item_(std::move(item)) {}

std::unique_ptr<DFilter> DFilter::unparseFilter(const char* text) {
  if (!text) return nullptr;
  return Parser(text).whole();
}

int DFilter::evalEntry(DEntry* entry) const {
  switch (type_) {
    case FILTER_AND:
      for (const auto& child : children_) {
        if (!child->evalEntry(entry)) return 0;
      }
      // An AND without children is not satisfied; it can only come from the constructor, as the
      // parser refuses one.
      return children_.empty() ? 0 : 1;
    case FILTER_OR:
      for (const auto& child : children_) {
        if (child->evalEntry(entry)) return 1;
      }
      return 0;
    case FILTER_NOT:
      // The subtraction relies on evalEntry returning exactly 0 or 1. An entry without attribute a
      // therefore satisfies "(!(a=b))".
      return children_.empty() ? 0 : 1 - children_.front()->evalEntry(entry);
    case FILTER_ITEM:
      return item_ ? item_->evalEntry(entry) : 0;
  }
  return 0;
}

std::string DFilter::text() const {
  std::string out = "(";
  switch (type_) {
    case FILTER_AND: out += '&'; break;
    case FILTER_OR: out += '|'; break;
    case FILTER_NOT: out += '!'; break;
    case FILTER_ITEM:
      if (item_) out += item_->ToString().get();
      break;
  }
  // Each child brings its own parentheses, so "( & (a=1) (b=2) )" prints as "(&(a=1)(b=2))".
  for (const auto& child : children_) out += child->text();
  return out + ")";
}

Text DFilter::ToString() const { return make_text(text()); }

}  // namespace wytds
