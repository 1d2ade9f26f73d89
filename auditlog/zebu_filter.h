// CFilter: the record filter that a WHERE clause builds. The chain holds one
// node per condition in the order written; each node names the record field,
// the comparison and the operand, how it joins the next condition (AND, OR)
// and whether it opens or closes a parenthesised group. Evaluation reads the
// chain as an expression: groups evaluate as groups, conditions without
// parentheses group to the right (X AND Y OR Z is X AND (Y OR Z)), and
// conditions are tested left to right only as far as needed.
#ifndef ZEB_AUDITLOG_ZEBU_FILTER_H_
#define ZEB_AUDITLOG_ZEBU_FILTER_H_

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum FilterFieldCode : int32_t {
  FIELD_NONE = 0,
  FIELD_TYPE = 100,
  FIELD_ENCODING = 103,
  FIELD_CCSID = 104,
  FIELD_ELEMENTTYPE = 105,
  FIELD_SIZE = 106,
  FIELD_ACTION = 107,
  FIELD_APPDEF_NAME = 117,
  FIELD_YEAR = 120,
  FIELD_MONTH = 121,
  FIELD_DOW = 122,
  FIELD_DAY = 123,
  FIELD_HOUR = 124,
  FIELD_MINUTE = 125,
  FIELD_SECOND = 126,
  FIELD_DATE = 127,
  FIELD_TIME = 128,
  FIELD_MSG_MSGID = 129,
  FIELD_MSG_CORRELID = 130,
  FIELD_MSG_PRIORITY = 131,
  FIELD_MSG_PERSISTENCE = 132,
  FIELD_MSG_FORMAT = 133,
  FIELD_MSG_FEEDBACK = 134,
  FIELD_MSG_EXPIRY = 135,
  FIELD_MSG_CODEPAGE = 136,
  FIELD_MSG_ENCODING = 137,
  FIELD_MSG_TYPE = 138,
  FIELD_SVC_NAME = 140,
  FIELD_SYNC_TYPE = 150,
  FIELD_AUDITBYTES = 160,
  FIELD_MS = 161,
  FIELD_GROUPED = 256,  // a field written in parentheses; no value check knows it
};

enum FilterOperatorCode : int32_t {
  OPERATOR_NONE = 0,
  OPERATOR_EQ = 200,
  OPERATOR_NE = 201,
  OPERATOR_LT = 202,
  OPERATOR_GT = 203,
  OPERATOR_LE = 204,
  OPERATOR_GE = 205,
};

enum FilterLinkCode : uint32_t {
  LINK_LAST = 0,
  LINK_AND = 0x10000000,
  LINK_OR = 0x20000000,
  LINK_UNSET = 0xFFFFFFFF,
};

enum FilterGroupMark : uint32_t {
  GROUP_UNSET = 0,  // the head and the last condition
  GROUP_PLAIN = 1,
  GROUP_OPEN = 2,   // a "(" stands before the condition
  GROUP_CLOSE = 3,  // the condition's value ends the group
};

enum eZEBUFILTERMEMBERS {
  MEMBER_LINK = 0,
  MEMBER_FIELD = 1,
  MEMBER_OPERATOR = 2,
  MEMBER_GROUP = 3,
  MEMBER_OPERAND = 4,
};

struct FilterNode {
  int32_t field = FIELD_NONE;
  int32_t op = OPERATOR_NONE;
  std::string operand;
  uint32_t link = LINK_UNSET;
  uint32_t group = GROUP_UNSET;
};

class CFilter {
 public:
  CFilter();
  ~CFilter();
  CFilter(const CFilter&) = delete;
  CFilter& operator=(const CFilter&) = delete;

  // Empties the chain; the parser's position returns to the head.
  void Reset();

  // 1 when the parser must append a node before writing member: the current
  // position is the head, or the current node already holds that member.
  unsigned long needNewNode(eZEBUFILTERMEMBERS member) const;

  // Appends a node and makes it current: 1, or 0 after message 2014.
  unsigned long doNewNode();

  // The node the parser writes (never the head: call doNewNode first).
  FilterNode& current();

  const std::vector<FilterNode>& nodes() const { return nodes_; }

  // 1 when the record (normalised) is selected. An empty chain selects every
  // record. A condition that cannot be read from the record (SVC.NAME of a
  // GET record, a value outside its named range, an unreadable record time)
  // leaves the record unselected whatever the rest of the clause says.
  unsigned long evaluate(const unsigned char* record);

 private:
  struct Expression;
  enum class Verdict { False, True, Refuse };

  Verdict evaluateSequence(const Expression& sequence, const unsigned char* record);
  Verdict evaluateNode(const FilterNode& node, const unsigned char* record);
  Verdict evalChar(const FilterNode& node, const char* value) const;
  Verdict evalUInt(const FilterNode& node, uint32_t value) const;
  const struct tm* recordTime(uint32_t seconds);

  std::vector<FilterNode> nodes_;
  bool atHead_ = true;
  std::unique_ptr<Expression> expression_;  // built from the nodes when needed

  bool timeCached_ = false;
  uint32_t cachedSeconds_ = 0;
  struct tm cachedTime_ {};
};

#endif  // ZEB_AUDITLOG_ZEBU_FILTER_H_
