// Parsing and evaluation of string search filters.
#include "platform/wyd/dir_filter.h"

#include <cctype>

namespace {

// Nesting deeper than this is refused, so that a hostile filter cannot
// exhaust the stack.
constexpr int kMaxDepth = 64;

// Gives the digit's value, or -1 for any other character, which parseItem reports as a bad escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// A recursive descent parser over one cursor, pos_. Each parse step leaves pos_ just after what it
// consumed, or returns null after fail has filled in the error; callers pass that null up without
// touching the error.
class DirFilter::Parser {
 public:
  Parser(std::string_view text, std::string* error) : text_(text), error_(error) {}

  std::unique_ptr<DirFilter> parseWhole() {
    std::unique_ptr<DirFilter> filter;
    if (!text_.empty() && text_[0] == '(') {
      filter = parseFilter(0);
    } else {
      filter = parseItem(/*nested=*/false);
    }
    // Catches a second filter after the first: "(cn=a)(cn=b)" stops with pos_ at 6 and is reported
    // at position 7.
    if (filter && pos_ != text_.size()) return fail("unexpected text after the filter");
    return filter;
  }

 private:
  // Returns null so that a caller can write "return fail(...)". Positions count from 1: "(cn=a"
  // fails at position 6, where the ')' was expected.
  std::unique_ptr<DirFilter> fail(const char* what) {
    *error_ = std::string(what) + " at position " + std::to_string(pos_ + 1) + " of \"" +
              std::string(text_) + "\"";
    return nullptr;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The outermost filter has depth 0, so 65 nested levels pass and the 66th is refused before it
  // recurses further.
  std::unique_ptr<DirFilter> parseFilter(int depth) {
    if (depth > kMaxDepth) return fail("filter nested too deeply");
    if (!take('(')) return fail("expected '('");
    std::unique_ptr<DirFilter> filter;
    if (take('&')) {
      filter = parseList(Kind::kAnd, depth);
    } else if (take('|')) {
      filter = parseList(Kind::kOr, depth);
    } else if (take('!')) {
      // '!' takes exactly one filter, so matches can rely on children_[0] of a kNot.
      std::unique_ptr<DirFilter> child = parseFilter(depth + 1);
      if (!child) return nullptr;
      filter.reset(new DirFilter);
      filter->kind_ = Kind::kNot;
      filter->children_.push_back(std::move(child));
    } else {
      filter = parseItem(/*nested=*/true);
    }
    if (!filter) return nullptr;
    if (!take(')')) return fail("expected ')'");
    return filter;
  }

  // Reads filters up to the first character that is not '('; parseFilter then demands the ')' that
  // closes the list.
  std::unique_ptr<DirFilter> parseList(Kind kind, int depth) {
    std::unique_ptr<DirFilter> filter(new DirFilter);
    filter->kind_ = kind;
    while (pos_ < text_.size() && text_[pos_] == '(') {
      std::unique_ptr<DirFilter> child = parseFilter(depth + 1);
      if (!child) return nullptr;
      filter->children_.push_back(std::move(child));
    }
    // A list without members is refused, so matches never has to give a meaning to "(&)" or "(|)".
    if (filter->children_.empty()) return fail("empty filter list");
    return filter;
  }

  // attribute=value, where the value runs to the closing ')' (nested) or to
  // the end of the text.
  std::unique_ptr<DirFilter> parseItem(bool nested) {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != ')' && text_[pos_] != '(') {
      ++pos_;
    }
    std::string_view attribute = text_.substr(start, pos_ - start);
    if (!take('=')) return fail("expected '='");
    // The scan stopped at '=', so the first character of "~=", "<=", ">=" or ":=" is left at the
    // end of attribute: "cn~=x" gives "cn~".
    if (!attribute.empty() && (attribute.back() == '~' || attribute.back() == '<' ||
                               attribute.back() == '>' || attribute.back() == ':')) {
      return fail("only presence, equality and substring filters are supported");
    }
    if (!dirValidAttributeName(attribute)) return fail("bad attribute name");

    std::unique_ptr<DirFilter> filter(new DirFilter);
    filter->attribute_ = std::string(attribute);
    std::string piece;
    bool starred = false;
    while (pos_ < text_.size() && !(nested && text_[pos_] == ')')) {
      char c = text_[pos_];
      if (c == '(' || c == ')') return fail("unescaped parenthesis in a value");
      if (c == '*') {
        // Each '*' closes a piece, even an empty one: "a*b*c" gives "a", "b", "c" and "a*" gives
        // "a", "". The first and last pieces therefore anchor the two ends of the value.
        filter->pieces_.push_back(dirLower(piece));
        piece.clear();
        starred = true;
        ++pos_;
      } else if (c == '\\') {
        if (pos_ + 2 >= text_.size()) return fail("incomplete escape");
        int high = hexDigit(text_[pos_ + 1]);
        int low = hexDigit(text_[pos_ + 2]);
        if (high < 0 || low < 0) return fail("bad escape");
        // The decoded byte goes straight into the piece and is not looked at again, so "\2a" is a
        // literal '*' and "\29" a ')' that does not end the item.
        piece += static_cast<char>(high * 16 + low);
        pos_ += 3;
      } else {
        piece += c;
        ++pos_;
      }
    }
    filter->pieces_.push_back(dirLower(piece));
    if (!starred) {
      filter->kind_ = Kind::kEqual;
    } else if (filter->pieces_.size() == 2 && filter->pieces_[0].empty() &&
               filter->pieces_[1].empty()) {
      // A lone "*" asks only whether the attribute exists, so its two empty pieces are dropped;
      // matches does not look at pieces_ for this kind.
      filter->kind_ = Kind::kPresent;
      filter->pieces_.clear();
    } else {
      filter->kind_ = Kind::kSubstring;
    }
    return filter;
  }

  std::string_view text_;
  std::string* error_;
  size_t pos_ = 0;
};

std::unique_ptr<DirFilter> DirFilter::parse(const char* text, std::string* error) {
  if (text == nullptr || *text == '\0') text = "(objectClass=*)";
  return Parser(text, error).parseWhole();
}

bool DirFilter::matchesValue(const std::string& value) const {
  std::string lower = dirLower(value);
  if (kind_ == Kind::kEqual) return lower == pieces_[0];
  // kSubstring: the first piece starts the value, the last ends it, and the
  // middle ones follow each other in between.
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  // The first and last piece may not share characters: "ab*ba" must not match "aba", which has 3
  // characters where the pieces need 4.
  if (lower.size() < first.size() + last.size()) return false;
  if (lower.compare(0, first.size(), first) != 0) return false;
  if (lower.compare(lower.size() - last.size(), last.size(), last) != 0) return false;
  size_t at = first.size();
  size_t end = lower.size() - last.size();
  // Taking the earliest place for each middle piece leaves the most room for the next. For "a*b*c"
  // and "AxbyC", at is 1 and end is 4; "b" is found at 2, ends at 3, and the value matches.
  for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
    size_t found = lower.find(pieces_[i], at);
    if (found == std::string::npos || found + pieces_[i].size() > end) return false;
    at = found + pieces_[i].size();
  }
  return true;
}

// Evaluates the tree by recursion, whose depth parse has bounded. "And" and "or" stop at the first
// child that decides the result.
bool DirFilter::matches(const DirRecord& record) const {
  switch (kind_) {
    case Kind::kAnd:
      for (const auto& child : children_) {
        if (!child->matches(record)) return false;
      }
      return true;
    case Kind::kOr:
      for (const auto& child : children_) {
        if (child->matches(record)) return true;
      }
      return false;
    case Kind::kNot:
      return !children_[0]->matches(record);
    case Kind::kPresent:
      // Every directory entry has an object class, whether or not the file
      // spells it out: "(objectClass=*)" selects any entry.
      if (dirEqualNoCase(attribute_, "objectClass")) return true;
      return record.find(attribute_) != nullptr;
    case Kind::kEqual:
    case Kind::kSubstring:
      break;
  }
  // One matching value is enough. A missing attribute counts as no match, so a "!" around the item
  // selects entries that lack the attribute.
  const DirAttribute* attribute = record.find(attribute_);
  if (attribute == nullptr) return false;
  for (const std::string& value : attribute->values) {
    if (matchesValue(value)) return true;
  }
  return false;
}
