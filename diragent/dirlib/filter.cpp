// Filter parsing, printing and evaluation, and the wildcard matcher.
#include "diragent/dirlib/filter.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace wytds {

namespace {

// Deeper filters are refused rather than risk the stack.
constexpr int kMaxDepth = 256;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// One parse of one text: its own cursor, so parses can run at once.
class Parser {
 public:
  explicit Parser(const char* text) : at_(text) {}

  std::unique_ptr<DFilter> whole() {
    std::unique_ptr<DFilter> f = filter(0);
    skipWhite();
    return f && *at_ == '\0' ? std::move(f) : nullptr;
  }

 private:
  void skipWhite() {
    while (IsWhite(*at_)) ++at_;
  }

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
    if (depth > kMaxDepth) return nullptr;
    skipWhite();
    switch (*at_) {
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
        at_ = start;
        break;
      }
      children.push_back(std::move(f));
    }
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
      return nullptr;
    }
    // The value runs to the first ')' that is not escaped.
    const char* value = at_;
    while (*at_ && *at_ != ')') at_ += at_[0] == '\\' && at_[1] ? 2 : 1;
    return std::make_unique<DFilterItem>(type, std::move(attribute), std::string(value, at_));
  }

  const char* at_;
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr size_t kNowhere = static_cast<size_t>(-1);

// One part of a pattern between '*'s: literal characters (upper case) and
// '?', which stands for any one character but a blank. find() looks for it
// in one pass over the value, whatever its length. A run of literals is
// followed with its failure table, so that no character of the value is
// compared twice over; when the segment is more than one run, each start in
// the value counts the runs of literals and of '?' that hold from it, and a
// start where all hold is a match.
class Segment {
 public:
  void add(bool any, char ch) { tokens_.push_back({any, ch}); }
  size_t size() const { return tokens_.size(); }

  // Cuts the tokens into runs; call once, after the last add.
  void prepare() {
    std::unordered_map<std::string, size_t> runOf;
    for (size_t k = 0; k < tokens_.size();) {
      size_t end = k;
      while (end < tokens_.size() && tokens_[end].any == tokens_[k].any) ++end;
      if (tokens_[k].any) {
        gaps_.push_back({end, end - k});
      } else {
        std::string text;
        for (size_t t = k; t < end; ++t) text += tokens_[t].ch;
        auto [found, added] = runOf.emplace(text, runs_.size());
        if (added) runs_.push_back(Run(std::move(text)));
        runs_[found->second].offsets.push_back(k);
      }
      ++checks_;
      k = end;
    }
  }

  // The first start at or after from where the segment matches value and
  // accept(start) holds; kNowhere when there is none.
  template <typename Accept>
  size_t find(std::string_view value, size_t from, Accept accept) const {
    const size_t n = value.size(), m = size();
    if (m == 0) {
      for (size_t at = from; at <= n; ++at) {
        if (accept(at)) return at;
      }
      return kNowhere;
    }
    if (from > n || n - from < m) return kNowhere;
    if (checks_ == 1 && gaps_.empty()) {  // one run of literals
      size_t matched = 0;
      for (size_t x = from; x < n; ++x) {
        if (runs_[0].step(matched, Upper(value[x])) && accept(x + 1 - m)) return x + 1 - m;
      }
      return kNowhere;
    }
    // The checks that hold from each start whose last character is not yet
    // read, by start modulo a power of two; fewer than 2^32 per segment.
    size_t ring = 1;
    while (ring < m) ring *= 2;
    const size_t mask = ring - 1;
    std::vector<uint32_t> held(ring, 0);
    std::vector<size_t> matched(runs_.size(), 0);
    size_t nonBlank = 0;  // the characters up to x, from from on, that are no blank
    for (size_t x = from; x < n; ++x) {
      const char c = Upper(value[x]);
      nonBlank = value[x] == ' ' ? 0 : nonBlank + 1;
      for (size_t r = 0; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        if (!run.step(matched[r], c)) continue;
        for (size_t offset : run.offsets) {
          if (x + 1 >= from + run.text.size() + offset) ++held[(x + 1 - run.text.size() - offset) & mask];
        }
      }
      for (const Gap& gap : gaps_) {
        if (nonBlank >= gap.length && x + 1 >= from + gap.end) ++held[(x + 1 - gap.end) & mask];
      }
      if (x + 1 >= from + m) {  // the start x + 1 - m is decided
        const size_t start = x + 1 - m;
        const bool matches = held[start & mask] == checks_;
        held[start & mask] = 0;
        if (matches && accept(start)) return start;
      }
    }
    return kNowhere;
  }

 private:
  struct Token {
    bool any;  // '?'
    char ch;
  };
  // A run of literals, with where it stands in the segment.
  struct Run {
    explicit Run(std::string literals) : text(std::move(literals)), failure(text.size(), 0) {
      for (size_t k = 1, border = 0; k < text.size(); ++k) {
        while (border > 0 && text[k] != text[border]) border = failure[border - 1];
        if (text[k] == text[border]) ++border;
        failure[k] = border;
      }
    }
    // Takes the value's next character c, matched holding how much of text
    // ends at the one before; true when all of text ends at c.
    bool step(size_t& matched, char c) const {
      while (matched > 0 && text[matched] != c) matched = failure[matched - 1];
      if (text[matched] == c) ++matched;
      if (matched < text.size()) return false;
      matched = failure[matched - 1];
      return true;
    }

    std::string text;
    std::vector<size_t> failure;  // failure[k]: the longest proper border of text[0..k]
    std::vector<size_t> offsets;
  };
  // A run of '?' that ends at end.
  struct Gap {
    size_t end;
    size_t length;
  };

  std::vector<Token> tokens_;
  std::vector<Run> runs_;
  std::vector<Gap> gaps_;
  size_t checks_ = 0;
};

std::vector<Segment> Segments(const char* pattern) {
  std::vector<Segment> segments(1);
  for (const char* p = pattern; *p; ++p) {
    if (*p == '\\' && p[1]) {
      segments.back().add(false, Upper(*++p));
    } else if (*p == '*') {
      segments.emplace_back();
    } else {
      segments.back().add(*p == '?', Upper(*p));
    }
  }
  for (Segment& segment : segments) segment.prepare();
  return segments;
}

bool IsWordStart(std::string_view value, size_t at) { return at == 0 || value[at - 1] == ' '; }
bool IsWordEnd(std::string_view value, size_t at) { return at == value.size() || value[at] == ' '; }

// The digits of an integer text (an optional '-' and digits, as LDAP's
// INTEGER syntax has them, leading zeros allowed) without sign and leading
// zeros; false for any other text.
bool AsInteger(std::string_view s, bool& negative, std::string_view& digits) {
  negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s == "0") negative = false;
  digits = s;
  return true;
}

// Orders two integers of any length as numbers.
int OrderIntegers(bool negA, std::string_view a, bool negB, std::string_view b) {
  if (negA != negB) return negA ? -1 : 1;
  int magnitude = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b) < 0 ? -1 : a.compare(b) > 0;
  return negA ? -magnitude : magnitude;
}

// The assertion value without its escapes: '\x' is x.
std::string Unescaped(const std::string& value) {
  std::string out;
  for (size_t k = 0; k < value.size(); ++k) {
    if (value[k] == '\\' && k + 1 < value.size()) ++k;
    out += value[k];
  }
  return out;
}

// Orders a value against an assertion: as integers when both are, else as text.
int Order(const char* value, const std::string& assertion) {
  bool negA, negB;
  std::string_view a, b;
  if (AsInteger(value, negA, a) && AsInteger(assertion, negB, b)) return OrderIntegers(negA, a, negB, b);
  return strcasecmp(value, assertion.c_str());
}

// The text upper-cased without its spaces (other white space stays).
std::string WithoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += Upper(c);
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

// Glob matching of a run of the value from a word start to a word end. Each
// segment but the last is placed at its leftmost possible position, which
// leaves the most room for the rest, and each is looked for in one pass from
// there on: the segments between '*'s take turns along the value.
int match(const char* value, const char* pattern) {
  if (!value || !pattern) return 0;
  std::vector<Segment> segments = Segments(pattern);
  std::string_view text(value);
  const Segment& first = segments.front();
  if (segments.size() == 1) {
    auto wholeWords = [&](size_t at) { return IsWordStart(text, at) && IsWordEnd(text, at + first.size()); };
    return first.find(text, 0, wholeWords) != kNowhere;
  }
  size_t at = first.find(text, 0, [&](size_t start) { return IsWordStart(text, start); });
  if (at == kNowhere) return 0;
  at += first.size();
  for (size_t s = 1; s + 1 < segments.size(); ++s) {
    at = segments[s].find(text, at, [](size_t) { return true; });
    if (at == kNowhere) return 0;
    at += segments[s].size();
  }
  const Segment& last = segments.back();
  return last.find(text, at, [&](size_t start) { return IsWordEnd(text, start + last.size()); }) != kNowhere;
}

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

int DFilterItem::evalEntry(DEntry* entry) const {
  if (!entry) return 0;
  Attribute* attribute = entry->getAttribute(name_.c_str());
  if (!attribute) return 0;
  std::unique_ptr<DList> values = attribute->getStringValues();
  if (!values) return 0;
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
  return make_text(op ? name_ + op + value_ : std::string());
}

DFilter::DFilter(filter_type type, Children children) : type_(type), children_(std::move(children)) {}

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
      return children_.empty() ? 0 : 1;
    case FILTER_OR:
      for (const auto& child : children_) {
        if (child->evalEntry(entry)) return 1;
      }
      return 0;
    case FILTER_NOT:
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
  for (const auto& child : children_) out += child->text();
  return out + ")";
}

Text DFilter::ToString() const { return make_text(text()); }

}  // namespace wytds
