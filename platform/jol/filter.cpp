// Operators and the comparisons behind row tests.
#include "platform/jol/filter.h"

#include <fnmatch.h>
#include <strings.h>

#include <cstring>

namespace jol {
namespace {

// Decides whether a row's field passes a filter. One table of operator codes, symbols and names
// serves both parsing and printing, while the comparisons reduce their two values to a negative,
// zero or positive order and let a single switch turn that order into the verdict. Pattern
// matching has no such order, so text takes a separate path for it and integers refuse it.
struct Operator {
  _IntfOper code;
  const char* symbol;
  const char* name;
};

constexpr Operator kOperators[] = {
    {INTF_OPER_EQ, "==", "EQ"}, {INTF_OPER_NE, "!=", "NE"},
    {INTF_OPER_LE, "<=", "LE"}, {INTF_OPER_GE, ">=", "GE"},
    {INTF_OPER_LT, "<", "LT"},  {INTF_OPER_GT, ">", "GT"},
    {INTF_OPER_LIKE, "~", "LIKE"}, {INTF_OPER_ASK, "?", "ASK"},
};

// Applies oper to the sign of a three-way comparison.
int Holds(_IntfOper oper, int order) {
  switch (oper) {
    case INTF_OPER_EQ: return order == 0;
    case INTF_OPER_NE: return order != 0;
    case INTF_OPER_LE: return order <= 0;
    case INTF_OPER_GE: return order >= 0;
    case INTF_OPER_LT: return order < 0;
    case INTF_OPER_GT: return order > 0;
    case INTF_OPER_ASK: return 1;
    // An unknown code ends here, so its test never holds.
    default: return 0;
  }
}

// The meaningful part of a padded text: up to a NUL, without trailing blanks.
std::string_view Unpadded(const char* text, size_t most) {
  size_t length = strnlen(text, most);
  while (length > 0 && text[length - 1] == ' ') --length;
  return std::string_view(text, length);
}

}  // namespace

const char* OperatorSymbol(_IntfOper oper) {
  for (const Operator& op : kOperators)
    if (op.code == oper) return op.symbol;
  return nullptr;
}

bool ParseOperator(std::string_view text, _IntfOper* oper) {
  for (const Operator& op : kOperators) {
    // The length is checked first because strncasecmp looks at only text.size() characters;
    // without it "L" would pass for LE.
    if (text == op.symbol ||
        (text.size() == strlen(op.name) &&
         strncasecmp(text.data(), op.name, text.size()) == 0)) {
      *oper = op.code;
      return true;
    }
  }
  return false;
}

std::string OperatorList() {
  std::string list;
  for (const Operator& op : kOperators) {
    if (!list.empty()) list += ' ';
    list += op.symbol;
  }
  return list;
}

int CompareText(_IntfOper oper, const char* field, int width, const char* value) {
  if (!field || !value || width < 0) return 0;
  std::string_view left = Unpadded(field, static_cast<size_t>(width));
  std::string_view right = Unpadded(value, strlen(value));
  // The value is the pattern. Both views are copied because fnmatch needs NUL-terminated strings.
  if (oper == INTF_OPER_LIKE)
    return fnmatch(std::string(right).c_str(), std::string(left).c_str(), 0) == 0;
  size_t common = left.size() < right.size() ? left.size() : right.size();
  int order = memcmp(left.data(), right.data(), common);
  // When the common part is equal the shorter text sorts first: "AB" against "ABC" gives 0 - 1 =
  // -1, so LT holds.
  if (order == 0) order = (left.size() > right.size()) - (left.size() < right.size());
  return Holds(oper, order);
}

int CompareInteger(_IntfOper oper, long field, long value) {
  if (oper == INTF_OPER_LIKE) return 0;
  // Two comparisons rather than a subtraction, which could overflow for values far apart.
  return Holds(oper, (field > value) - (field < value));
}

}  // namespace jol
