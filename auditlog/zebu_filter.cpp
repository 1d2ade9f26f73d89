// The record filter: the chain the WHERE parser builds and its evaluation.
#include "auditlog/zebu_filter.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "auditlog/zebu_bytes.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_names.h"
#include "auditfile/audit_record.h"

// The chain read as an expression: items joined by links, where an item is
// one condition (a node's index) or a parenthesised group.
struct CFilter::Expression {
  struct Item {
    // Stays -1 when the item is a group; evaluateSequence looks at group first and uses node only
    // when group is null.
    int node = -1;
    std::unique_ptr<Expression> group;
  };
  std::vector<Item> items;
  std::vector<uint32_t> links;  // links[k] joins items[k] and items[k + 1]
};

namespace {

enum class TokenKind { Open, Condition, Close, Link };
struct Token {
  TokenKind kind;
  // 0 for Open and Close, which carry nothing.
  uint32_t value;  // node index or link code
};

// The nodes as tokens. A close without an open group is dropped, and a
// link after the last condition (a clause ending in AND or OR) counts as
// absent.
std::vector<Token> Tokenize(const std::vector<FilterNode>& nodes) {
  std::vector<Token> tokens;
  int depth = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const FilterNode& node = nodes[i];
    // A node carries one group mark, so it opens or closes but cannot do both. The open goes
    // before its condition and the close behind it.
    if (node.group == GROUP_OPEN) {
      tokens.push_back({TokenKind::Open, 0});
      ++depth;
    }
    tokens.push_back({TokenKind::Condition, static_cast<uint32_t>(i)});
    if (node.group == GROUP_CLOSE && depth > 0) {
      tokens.push_back({TokenKind::Close, 0});
      --depth;
    }
    bool joined = node.link == LINK_AND || node.link == LINK_OR;
    // A node without a link ends the clause, and nodes behind it are ignored. Breaking at the last
    // node also means that a Link token is followed by another condition.
    if (!joined || i + 1 == nodes.size()) break;
    tokens.push_back({TokenKind::Link, node.link});
  }
  return tokens;
}

// sequence := item (link sequence)? ; item := condition | open sequence close?
template <class Expression>
std::unique_ptr<Expression> ParseSequence(const std::vector<Token>& tokens, size_t& pos) {
  // Needs a token at pos. Tokenize provides it: an Open or a Link is followed by a further
  // condition or group. For example (A OR B) AND C arrives as Open A Link B Close Link C and
  // becomes two items, the group {A, B} and C, joined by one AND.
  auto sequence = std::make_unique<Expression>();
  for (;;) {
    typename Expression::Item item;
    if (tokens[pos].kind == TokenKind::Open) {
      ++pos;
      item.group = ParseSequence<Expression>(tokens, pos);
      // A group that was never closed runs to the end of the tokens, so the Close is optional
      // here.
      if (pos < tokens.size() && tokens[pos].kind == TokenKind::Close) ++pos;
    } else {
      item.node = static_cast<int>(tokens[pos++].value);
    }
    sequence->items.push_back(std::move(item));
    if (pos >= tokens.size() || tokens[pos].kind != TokenKind::Link) return sequence;
    sequence->links.push_back(tokens[pos++].value);
  }
}

// A fixed-width text up to its first NUL or stop character.
std::string FieldText(const unsigned char* field, size_t width, int (*stop)(int)) {
  // Counting stops at width, since a field filled to its end has no NUL. The bytes are unsigned,
  // as iscntrl requires.
  size_t length = 0;
  while (length < width && field[length] != '\0' && !stop(field[length])) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}
int IsBlank(int c) { return c == ' '; }
int IsControl(int c) { return iscntrl(c); }
int Never(int) { return 0; }

// Century digit, then yy/mm/dd: a DATE operand as the filter compares it.
std::string OperandDate(const std::string& operand) {
  // The digit makes text order follow time across the century: "99/12/31" becomes "099/12/31" and
  // "05/03/01" becomes "105/03/01", which sorts later. Years 98 and 99 count as 19xx, 00 to 97 as
  // 20xx.
  return (atoi(operand.substr(0, 2).c_str()) < 98 ? "1" : "0") + operand;
}

}  // namespace

CFilter::CFilter() = default;
CFilter::~CFilter() = default;

void CFilter::Reset() {
  nodes_.clear();
  atHead_ = true;
  expression_.reset();
}

// Tells whether the last node already has this member set, so that setting it again takes a new
// node. After Reset there is no last node, and the test of atHead_ keeps back() from an empty
// vector.
unsigned long CFilter::needNewNode(eZEBUFILTERMEMBERS member) const {
  if (atHead_) return 1;
  const FilterNode& node = nodes_.back();
  switch (member) {
    case MEMBER_LINK: return node.link != LINK_UNSET;
    case MEMBER_FIELD: return node.field != FIELD_NONE;
    case MEMBER_OPERATOR: return node.op != OPERATOR_NONE;
    case MEMBER_GROUP: return node.group != GROUP_UNSET;
    case MEMBER_OPERAND: return !node.operand.empty();
  }
  return 0;
}

unsigned long CFilter::doNewNode() {
  try {
    nodes_.emplace_back();
  } catch (const std::bad_alloc&) {
    displayMsg(2014, "Filter Object", strerror(ENOMEM));
    return 0;
  }
  atHead_ = false;
  // The parsed expression describes the old chain; evaluate builds it anew.
  expression_.reset();
  return 1;
}

// The caller may change the node it gets, so the parsed expression is dropped here too. There must
// be a node already, and the reference must not be kept across doNewNode, which can move the
// nodes.
FilterNode& CFilter::current() {
  expression_.reset();
  return nodes_.back();
}

// An empty filter accepts every record. Otherwise the chain is parsed at the first record and
// reused until a node is added or handed out. False and Refuse both come back as 0.
unsigned long CFilter::evaluate(const unsigned char* record) {
  if (nodes_.empty()) return 1;
  if (!expression_) {
    std::vector<Token> tokens = Tokenize(nodes_);
    size_t pos = 0;
    expression_ = ParseSequence<Expression>(tokens, pos);
  }
  return evaluateSequence(*expression_, record) == Verdict::True;
}

// Links bind to the right, with no precedence of AND over OR: each verdict either settles the
// sequence or gives way to the rest. A AND B OR C is thus A AND (B OR C), false as soon as A is
// false, even if C holds. A OR B AND C is A OR (B AND C).
CFilter::Verdict CFilter::evaluateSequence(const Expression& sequence, const unsigned char* record) {
  for (size_t k = 0;; ++k) {
    const Expression::Item& item = sequence.items[k];
    Verdict verdict = item.group ? evaluateSequence(*item.group, record)
                                 : evaluateNode(nodes_[item.node], record);
    // Refuse passes out through enclosing groups, so an OR cannot rescue the record. A condition
    // that an earlier verdict made needless is not evaluated and cannot refuse.
    if (verdict == Verdict::Refuse || k + 1 == sequence.items.size()) return verdict;
    if (sequence.links[k] == LINK_AND && verdict == Verdict::False) return Verdict::False;
    if (sequence.links[k] == LINK_OR && verdict == Verdict::True) return Verdict::True;
  }
}

namespace {

// order is negative, zero or positive, as strcmp gives it. An unknown operator clears *valid, and
// the callers then report 2010 and take the condition as false.
bool Holds(int32_t op, int order, bool* valid) {
  *valid = true;
  switch (op) {
    case OPERATOR_EQ: return order == 0;
    case OPERATOR_NE: return order != 0;
    case OPERATOR_LT: return order < 0;
    case OPERATOR_GT: return order > 0;
    case OPERATOR_LE: return order <= 0;
    case OPERATOR_GE: return order >= 0;
  }
  *valid = false;
  return false;
}

}  // namespace

CFilter::Verdict CFilter::evalChar(const FilterNode& node, const char* value) const {
  std::string operand = node.field == FIELD_DATE ? OperandDate(node.operand) : node.operand;
  bool valid;
  // Whole strings are compared by byte value, so case counts, and LT or GT on a month or weekday
  // follows the spelling of the name, not the calendar.
  bool holds = Holds(node.op, strcmp(value, operand.c_str()), &valid);
  if (!valid) displayMsg(2010, "");
  return holds ? Verdict::True : Verdict::False;
}

CFilter::Verdict CFilter::evalUInt(const FilterNode& node, uint32_t value) const {
  const char* start = node.operand.c_str();
  char* end;
  uint32_t operand = static_cast<uint32_t>(strtoul(start, &end, 10));
  // An operand that does not start with a number makes the condition false whatever the operator,
  // NE included. Trailing text is ignored: "12x" counts as 12.
  if (end == start) return Verdict::False;
  bool valid;
  // Compared rather than subtracted, because an unsigned difference wraps: 1 - 2 would come out
  // large and positive.
  bool holds = Holds(node.op, value < operand ? -1 : value > operand ? 1 : 0, &valid);
  if (!valid) displayMsg(2010, "");
  return holds ? Verdict::True : Verdict::False;
}

// Keeps the last conversion, so records of the same second, or several time conditions on one
// record, convert once. The result points into this object and changes with the next conversion.
const struct tm* CFilter::recordTime(uint32_t seconds) {
  if (timeCached_ && cachedSeconds_ == seconds) return &cachedTime_;
  time_t t = seconds;
  if (localtime_r(&t, &cachedTime_) == nullptr) {
    // The failed call may have touched cachedTime_, so the earlier result no longer counts.
    timeCached_ = false;
    return nullptr;
  }
  timeCached_ = true;
  cachedSeconds_ = seconds;
  return &cachedTime_;
}

CFilter::Verdict CFilter::evaluateNode(const FilterNode& node, const unsigned char* record) {
  LOGHDR hdr;
  // Copied out, so the record need not be aligned for LOGHDR.
  memcpy(&hdr, record, sizeof hdr);
  auto named = [&](const NameTable& names, uint32_t value, int message) {
    const char* name = names[value];
    if (name == nullptr) {
      displayMsg(message);
      return Verdict::Refuse;
    }
    return evalChar(node, name);
  };

  // These fields come from the header alone and are answered before the type check below, so they
  // work for records other than puts and gets.
  switch (node.field) {
    case FIELD_NONE:
      return Verdict::True;
    case FIELD_TYPE: {
      // The low three bytes, highest first: 0x00414243 reads "ABC".
      const char type[] = {char(hdr.type >> 16), char(hdr.type >> 8), char(hdr.type), '\0'};
      return evalChar(node, type);
    }
    case FIELD_ENCODING: return evalUInt(node, hdr.encoding);
    case FIELD_CCSID: return named(aszCCSIDs, hdr.ccsid, 2036);
    case FIELD_ELEMENTTYPE: return named(aszElTypes, hdr.elementType, 2019);
    case FIELD_SIZE: return evalUInt(node, static_cast<uint32_t>(logRecordLength(hdr)));
    case FIELD_ACTION: return named(aszAudActs, hdr.action, 2022);
  }

  const bool put = hdr.type == LOG_TYPE_PUT;
  // The fields below lie at fixed offsets in the detail header, so a type without that layout, or
  // a stated size too small for it, is refused.
  if ((!put && hdr.type != LOG_TYPE_GET) ||
      hdr.ulSizeDtlHdr < (put ? LOG_PUT_DTL_SIZE : LOG_GET_DTL_SIZE)) {
    displayMsg(2017);
    return Verdict::Refuse;
  }
  const unsigned char* detail = record + sizeof(LOGHDR);
  const unsigned char* msg = detail + LOG_DTL_MSG;
  auto word = [&](size_t offset) { return LoadWord(detail + offset); };
  auto msgWord = [&](size_t offset) { return LoadWord(msg + offset); };
  auto text = [&](const unsigned char* field, size_t width, int (*stop)(int)) {
    return evalChar(node, FieldText(field, width, stop).c_str());
  };

  // Relies on the date and time fields having adjacent codes. A field added to this range needs
  // its own case, or the default compares it as a time of day.
  if (node.field >= FIELD_YEAR && node.field <= FIELD_TIME) {
    const struct tm* tm = recordTime(word(LOG_DTL_TIME));
    if (tm == nullptr) {
      fputs("\nevaluateNodes: localtime failed.\n\n", stdout);
      return Verdict::Refuse;
    }
    char formatted[32];
    switch (node.field) {
      case FIELD_YEAR: return evalUInt(node, tm->tm_year + 1900);
      case FIELD_MONTH: return evalChar(node, aszMon[tm->tm_mon]);
      case FIELD_DOW: return evalChar(node, aszDow[tm->tm_wday]);
      case FIELD_DAY: return evalUInt(node, tm->tm_mday);
      case FIELD_HOUR: return evalUInt(node, tm->tm_hour);
      case FIELD_MINUTE: return evalUInt(node, tm->tm_min);
      case FIELD_SECOND: return evalUInt(node, tm->tm_sec);
      case FIELD_DATE:
        // Same form as OperandDate: for 1 March 2005 tm_year is 105, giving "105/03/01".
        strftime(formatted, sizeof formatted, tm->tm_year < 100 ? "0%y/%m/%d" : "1%y/%m/%d", tm);
        return evalChar(node, formatted);
      default:
        // Zero-padded to a fixed width, so text order is time order.
        strftime(formatted, sizeof formatted, "%H:%M:%S", tm);
        return evalChar(node, formatted);
    }
  }

  switch (node.field) {
    case FIELD_APPDEF_NAME:
      return text(detail + LOG_DTL_APPDEF + offsetof(WYDAPPDEF_2, name), WYD_NAME_SIZE, IsBlank);
    case FIELD_MSG_MSGID:
      return text(msg + offsetof(WYDMSG_3, msgId), WYD_ID_SIZE, IsControl);
    case FIELD_MSG_CORRELID:
      return text(msg + offsetof(WYDMSG_3, correlId), WYD_ID_SIZE, IsControl);
    case FIELD_MSG_PRIORITY: return evalUInt(node, msgWord(offsetof(WYDMSG_3, priority)));
    case FIELD_MSG_PERSISTENCE: {
      uint32_t persistence = msgWord(offsetof(WYDMSG_3, persistence));
      if (persistence == WYD_PERSISTENCE_DEFAULT) return evalChar(node, DEFAULT_NAME);
      return named(aszPers, persistence, 2020);
    }
    case FIELD_MSG_FORMAT: {
      uint32_t format = msgWord(offsetof(WYDMSG_3, format));
      // For these three values the name stored in the message is compared instead of one from the
      // table. Blanks do not end it, so padding takes part in the comparison.
      if (format == 0xFFFFFFFF || format == 0xFFFFFFFE || format == 0x10000)
        return text(msg + offsetof(WYDMSG_3, formatName), WYD_NAME_SIZE, Never);
      return named(aszFmts, format, 2021);
    }
    case FIELD_MSG_FEEDBACK: return evalUInt(node, msgWord(offsetof(WYDMSG_3, feedback)));
    case FIELD_MSG_EXPIRY: return evalUInt(node, msgWord(offsetof(WYDMSG_3, expiry)));
    case FIELD_MSG_CODEPAGE: return evalUInt(node, msgWord(offsetof(WYDMSG_3, codePage)));
    case FIELD_MSG_ENCODING: return evalUInt(node, msgWord(offsetof(WYDMSG_3, encoding)));
    case FIELD_MSG_TYPE: return named(aszMsgTypes, msgWord(offsetof(WYDMSG_3, type)), 2023);
    case FIELD_SVC_NAME:
      // Only a put is read for a service; a get is refused without a message, even when the
      // operator is NE.
      if (!put) return Verdict::Refuse;
      return text(detail + LOG_DTL_SERVICE + offsetof(WYDSERVICE_1, name), WYD_NAME_SIZE, IsBlank);
    case FIELD_SYNC_TYPE: {
      uint32_t type = word(LOG_DTL_SYNC + offsetof(WYDSYNC, type));
      if (type == WYD_SYNC_DEFAULT) return evalChar(node, DEFAULT_NAME);
      return named(aszSyncTypes, type, 2018);
    }
    case FIELD_AUDITBYTES: return evalUInt(node, word(LOG_DTL_AUDITBYTES));
    case FIELD_MS: return evalUInt(node, word(LOG_DTL_TIME + offsetof(WYDTIMESTAMP, milliseconds)));
  }
  displayMsg(2017);
  return Verdict::Refuse;
}
