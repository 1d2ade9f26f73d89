// Filters of a request: an attribute (a table's upper-case column name), an
// operator and a value. A value has its column's type: the NUL-terminated text
// for a character column, a 4-byte integer for an integer column.
#ifndef ZEB_PLATFORM_JOL_FILTER_H_
#define ZEB_PLATFORM_JOL_FILTER_H_

#include <cstdint>
#include <string>
#include <string_view>

// Operator code of a filter or situation threshold.
typedef int16_t _IntfOper;

enum : _IntfOper {
  INTF_OPER_EQ = 1,    // "==" equal
  INTF_OPER_NE = 2,    // "!=" not equal
  INTF_OPER_LE = 3,    // "<=" less than or equal
  INTF_OPER_GE = 4,    // ">=" greater than or equal
  INTF_OPER_LT = 5,    // "<"  less than
  INTF_OPER_GT = 6,    // ">"  greater than
  INTF_OPER_LIKE = 7,  // "~"  text matches a pattern with * and ? (fnmatch)
  INTF_OPER_ASK = 10,  // "?"  a question put to the table; no row test
};

struct FLT1_FILTERINFO {
  _IntfOper oper;
  char* attribute;
  char* value;
};

namespace jol {

// The symbol of an operator ("==", "<", ...), or null for an unknown code.
const char* OperatorSymbol(_IntfOper oper);

// Reads an operator given by its symbol or its name (EQ, NE, LE, GE, LT, GT,
// LIKE, ASK in any case). False when text names none.
bool ParseOperator(std::string_view text, _IntfOper* oper);

// All operator symbols, for error messages.
std::string OperatorList();

// Tests a character field of width bytes (blank- or NUL-padded) against the
// NUL-terminated value under oper. Trailing blanks of both do not count;
// texts compare byte by byte as unsigned values. Non-zero when the test holds.
int CompareText(_IntfOper oper, const char* field, int width, const char* value);

// Tests an integer field against a value under oper. Non-zero when it holds.
int CompareInteger(_IntfOper oper, long field, long value);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_FILTER_H_
