// The WHERE clause: its field and operator tables, the value checks, and the
// parser that turns the clause into record-filter nodes.
#include <ctype.h>
#include <string.h>

#include <span>

#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_names.h"
#include "utility/zebu_command.h"

namespace {

// Reads a WHERE clause term by term and stores each part in a filter node. processWhereClause cuts
// a term into field, operator and value, and finds the connector that leads to the next term.
// Field and operator become codes by table lookup, while the value must pass the check listed for
// its field. Everything is written through Store, which lets the filter decide when a new node is
// due. The first part refused ends the parse with 0, and whatever was stored before it stays in
// the filter.
struct FilterFieldRow {
  const char* name;
  FilterFieldCode code;
};

// Names are in upper case because processFilterField upper-cases the clause text before validField
// compares it exactly; a row in lower case would not match there.
constexpr FilterFieldRow FilterFieldTable[] = {
    {"TYPE", FIELD_TYPE},
    {"ENCODING", FIELD_ENCODING},
    {"CCSID", FIELD_CCSID},
    {"ELEMENTTYPE", FIELD_ELEMENTTYPE},
    {"SIZE", FIELD_SIZE},
    {"ACTION", FIELD_ACTION},
    {"AUDITBYTES", FIELD_AUDITBYTES},
    {"APPDEF.NAME", FIELD_APPDEF_NAME},
    {"YEAR", FIELD_YEAR},
    {"MONTH", FIELD_MONTH},
    {"DOW", FIELD_DOW},
    {"DAY", FIELD_DAY},
    {"HOUR", FIELD_HOUR},
    {"MINUTE", FIELD_MINUTE},
    {"SECOND", FIELD_SECOND},
    {"MS", FIELD_MS},
    {"DATE", FIELD_DATE},
    {"TIME", FIELD_TIME},
    {"MSG.MSGID", FIELD_MSG_MSGID},
    {"MSG.TYPE", FIELD_MSG_TYPE},
    {"MSG.CORRELID", FIELD_MSG_CORRELID},
    {"MSG.PRIORITY", FIELD_MSG_PRIORITY},
    {"MSG.PERSISTENCE", FIELD_MSG_PERSISTENCE},
    {"MSG.FORMAT", FIELD_MSG_FORMAT},
    {"MSG.FEEDBACK", FIELD_MSG_FEEDBACK},
    {"MSG.EXPIRY", FIELD_MSG_EXPIRY},
    {"MSG.CODEPAGE", FIELD_MSG_CODEPAGE},
    {"MSG.ENCODING", FIELD_MSG_ENCODING},
    {"SVC.NAME", FIELD_SVC_NAME},
    {"SYNC.TYPE", FIELD_SYNC_TYPE},
};

struct FilterOperatorRow {
  const char* op;
  FilterOperatorCode code;
};

// Whole strings are compared, so the order of the rows does not matter: "<" cannot match the start
// of "<=".
constexpr FilterOperatorRow FilterOperatorTable[] = {
    {"=", OPERATOR_EQ}, {"==", OPERATOR_EQ}, {"!=", OPERATOR_NE}, {"<>", OPERATOR_NE},
    {"<", OPERATOR_LT}, {">", OPERATOR_GT},  {"<=", OPERATOR_LE}, {">=", OPERATOR_GE},
};

// Characters that end an operator.
constexpr char szVALUECHARSET[] = " abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789";

enum CheckKind { CHECK_ALNUM = 1, CHECK_LIST = 2, CHECK_NUMBER = 3, CHECK_DATE = 4, CHECK_TIME = 5, CHECK_NAME = 6 };

struct FilterValueCheck {
  FilterFieldCode field;
  CheckKind kind;
  // A span is only a view, so the names it points at must live as long as the table.
  std::span<const char* const> names;  // CHECK_LIST
  size_t length;                       // CHECK_NUMBER: exact length, 0 any
  // Rows of kind CHECK_DATE or CHECK_TIME need a number here, because validateWhereOperand prints
  // their message without testing for 0.
  int message;                         // 0: the check prints nothing
};

constexpr const char* kTypes[] = {"GET", "PUT"};
// The filter names the platform's default persistence and sync type
// "default"; the checks accept it beside the values' own names.
constexpr const char* kPersistences[] = {"PERSISTENT", "NOT PERSISTENT", DEFAULT_NAME};
constexpr const char* kSyncTypes[] = {"NONE", "LOCAL", "GLOBAL", DEFAULT_NAME};

// A field added to FilterFieldTable needs a row here too, since validateWhereOperand refuses a
// field without one. Element types are limited to the first three names of their list.
const FilterValueCheck FilterValueCheckTable[] = {
    {FIELD_TYPE, CHECK_LIST, kTypes, 0, 0},
    {FIELD_ENCODING, CHECK_NUMBER, {}, 0, 0},
    {FIELD_CCSID, CHECK_LIST, aszCCSIDs.names, 0, 2036},
    {FIELD_ELEMENTTYPE, CHECK_LIST, aszElTypes.names.first(3), 0, 2019},
    {FIELD_SIZE, CHECK_NUMBER, {}, 0, 0},
    {FIELD_ACTION, CHECK_LIST, aszAudActs.names, 0, 2022},
    {FIELD_AUDITBYTES, CHECK_NUMBER, {}, 0, 0},
    {FIELD_APPDEF_NAME, CHECK_NAME, {}, 0, 2038},
    {FIELD_YEAR, CHECK_NUMBER, {}, 4, 0},
    {FIELD_MONTH, CHECK_LIST, aszMon.names, 0, 0},
    {FIELD_DOW, CHECK_LIST, aszDow.names, 0, 0},
    {FIELD_DAY, CHECK_NUMBER, {}, 2, 0},
    {FIELD_HOUR, CHECK_NUMBER, {}, 2, 0},
    {FIELD_MINUTE, CHECK_NUMBER, {}, 2, 0},
    {FIELD_SECOND, CHECK_NUMBER, {}, 2, 0},
    {FIELD_MS, CHECK_NUMBER, {}, 3, 0},
    {FIELD_DATE, CHECK_DATE, {}, 0, 2025},
    {FIELD_TIME, CHECK_TIME, {}, 0, 2026},
    {FIELD_MSG_MSGID, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_MSG_TYPE, CHECK_LIST, aszMsgTypes.names, 0, 2023},
    {FIELD_MSG_CORRELID, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_MSG_PRIORITY, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_MSG_PERSISTENCE, CHECK_LIST, kPersistences, 0, 2020},
    {FIELD_MSG_FORMAT, CHECK_ALNUM, {}, 0, 2021},
    {FIELD_MSG_FEEDBACK, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_MSG_EXPIRY, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_MSG_CODEPAGE, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_MSG_ENCODING, CHECK_NUMBER, {}, 0, 2039},
    {FIELD_SVC_NAME, CHECK_NAME, {}, 0, 2040},
    {FIELD_SYNC_TYPE, CHECK_LIST, kSyncTypes, 0, 2018},
};

// An empty string gives true. The characters are passed as unsigned char because the ctype
// functions are not defined for negative values other than EOF.
bool AllOf(const char* value, bool (*accept)(unsigned char)) {
  for (const char* p = value; *p != '\0'; ++p)
    if (!accept(static_cast<unsigned char>(*p))) return false;
  return true;
}

// nn<separator>nn<separator>nn, then the end, a blank or ')'.
bool IsTriple(const char* value, char separator) {
  // Positions 2 and 5 must hold the separator and the other six a digit, as in 12/31/24. A shorter
  // value fails at its terminating null, so nothing behind it is read. Ranges are not checked.
  for (int i = 0; i < 8; ++i) {
    bool digit = isdigit(static_cast<unsigned char>(value[i])) != 0;
    if ((i % 3 == 2) ? value[i] != separator : !digit) return false;
  }
  return value[8] == '\0' || value[8] == ' ' || value[8] == ')';
}

bool Passes(const FilterValueCheck& check, const char* value) {
  switch (check.kind) {
    case CHECK_ALNUM:
      return AllOf(value, [](unsigned char c) { return isalnum(c) != 0; });
    case CHECK_LIST:
      // The comparison is case-sensitive and the value is not upper-cased on the way here: GET
      // passes for TYPE, get does not.
      for (const char* name : check.names)
        if (strcmp(name, value) == 0) return true;
      return false;
    case CHECK_NUMBER:
      // The length is taken before a leading minus is skipped. For YEAR, with length 4, 2024
      // passes and 24 fails.
      if (check.length != 0 && strlen(value) != check.length) return false;
      return AllOf(value + (*value == '-'), [](unsigned char c) { return isdigit(c) != 0; });
    case CHECK_DATE:
      return IsTriple(value, '/');
    case CHECK_TIME:
      return IsTriple(value, ':');
    case CHECK_NAME:
      // A blank counts as printable, so names may contain blanks.
      return AllOf(value, [](unsigned char c) { return isprint(c) && c != '=' && c != ','; });
  }
  return true;
}

// Writes member of the current node, appending a node first when needed.
template <class Write>
bool Store(CFilter& filter, eZEBUFILTERMEMBERS member, Write write) {
  // When the append fails, nothing is written. The node is fetched only afterwards, so that the
  // write reaches the new one.
  if (filter.needNewNode(member) && !filter.doNewNode()) return false;
  write(filter.current());
  return true;
}

std::string TrimLeading(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  // An all-blank text is handled apart because substr throws when its start is npos.
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimTrailing(const std::string& text) {
  size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

}  // namespace

int CSingleCommand::validField(const char* name) {
  for (const FilterFieldRow& row : FilterFieldTable)
    if (strcmp(row.name, name) == 0) return row.code;
  size_t length = strlen(name);
  // Reached only when no row matched; "()" is the shortest name that counts as grouped.
  if (length >= 2 && name[0] == '(' && name[length - 1] == ')') return FIELD_GROUPED;
  return 0;
}

int CSingleCommand::validOperator(const char* op) {
  for (const FilterOperatorRow& row : FilterOperatorTable)
    if (strcmp(row.op, op) == 0) return row.code;
  return 0;
}

unsigned long CSingleCommand::validateWhereOperand(const char* value, int field) const {
  for (const FilterValueCheck& check : FilterValueCheckTable) {
    if (check.field != field) continue;
    if (Passes(check, value)) return 1;
    if (check.kind == CHECK_DATE || check.kind == CHECK_TIME)
      displayMsg(check.message, value);
    else if (check.message != 0)
      displayMsg(check.message);
    // Rows with message 0 fail silently here; processWhereClause then adds message 2011 for every
    // refused value.
    return 0;
  }
  return 0;
}

unsigned long CSingleCommand::processFilterField(CFilter& filter, RWCString text) const {
  text.strip(RWCString::stripBoth, ' ');
  text.toUpper();
  int code = validField(text);
  if (code == 0) return 0;
  return Store(filter, MEMBER_FIELD, [&](FilterNode& node) { node.field = code; });
}

unsigned long CSingleCommand::processFilterOptr(CFilter& filter, RWCString text) const {
  text.strip(RWCString::stripBoth, ' ');
  int code = validOperator(text);
  if (code == 0) return 0;
  return Store(filter, MEMBER_OPERATOR, [&](FilterNode& node) { node.op = code; });
}

unsigned long CSingleCommand::processWhereClause(CFilter& filter, const RWCString& text) const {
  std::string clause(text);
  while (!clause.empty()) {
    size_t op = clause.find_first_of("=<>!");
    // Without an operator the whole remaining text is tried as the field. "TYPE" alone passes that
    // step, and its empty operator is then refused with 2010.
    if (op == std::string::npos) op = clause.size();
    size_t paren = clause.find('(');
    // Only a parenthesis before the operator opens a group. In "(TYPE=GET AND ..." paren is 0 and
    // op is 5, so the field is the four characters from position 1.
    bool opens = paren != std::string::npos && paren < op;
    size_t fieldStart = opens ? paren + 1 : 0;
    if (!processFilterField(filter, clause.substr(fieldStart, op - fieldStart).c_str())) {
      displayMsg(2009, clause.c_str());
      return 0;
    }
    // The operator runs up to the first blank, letter, digit or minus: "SIZE>=-5" splits into ">="
    // and "-5".
    size_t valueStart = clause.find_first_of(szVALUECHARSET, op);
    if (valueStart == std::string::npos) valueStart = clause.size();
    if (!processFilterOptr(filter, clause.substr(op, valueStart - op).c_str())) {
      displayMsg(2010, clause.c_str());
      return 0;
    }
    // Read before the next Store, which may append a node and so change what current() returns.
    const int field = filter.current().field;
    RWCString rest(clause.c_str() + valueStart);
    // The blanks around the connectors keep a word such as ORDER from being taken for OR.
    unsigned at = rest.index(" AND ", 5, 0, RWCString::caseIgnore);
    unsigned orAt = rest.index(" OR ", 4, 0, RWCString::caseIgnore);
    uint32_t link = LINK_AND;
    // The nearer connector wins, which relies on NOT_FOUND being larger than any position. For
    // "GET OR SIZE>10 AND YEAR=2024" orAt is 3 and at is 14, so the link is OR and the next term
    // starts at 3 + 4 = 7.
    if (orAt < at) {
      at = orAt;
      link = LINK_OR;
    }

    std::string value;
    std::string next;
    uint32_t group = GROUP_UNSET;
    if (at == RWCString::NOT_FOUND) {
      link = LINK_LAST;
      value = rest.data();
      // In the last term a closing parenthesis only ends the value; group stays GROUP_UNSET and is
      // not stored.
      value = value.substr(0, value.find(')'));
    } else {
      value = TrimTrailing(std::string(rest.data(), at));
      next = rest.data() + at + (link == LINK_AND ? 5 : 4);
      group = GROUP_PLAIN;
      if (opens) {
        group = GROUP_OPEN;
      } else if (size_t close = value.find(')'); close != std::string::npos) {
        // "PUT)" before a connector becomes "PUT" and marks the end of the group.
        value.resize(close);
        group = GROUP_CLOSE;
      }
    }
    value = TrimLeading(value);

    if (!Store(filter, MEMBER_LINK, [&](FilterNode& node) { node.link = link; })) return 0;
    if (group != GROUP_UNSET &&
        !Store(filter, MEMBER_GROUP, [&](FilterNode& node) { node.group = group; }))
      return 0;
    // The operand is stored only after this check, while link and group are already in the node
    // when it fails.
    if (!validateWhereOperand(value.c_str(), field)) {
      displayMsg(2011, clause.c_str());
      return 0;
    }
    if (!Store(filter, MEMBER_OPERAND, [&](FilterNode& node) { node.operand = value; })) return 0;
    if (link == LINK_LAST) return 1;
    // The clause shrinks to the unread terms, so the messages above show the text from the failing
    // term onwards.
    clause = next;
  }
  // Reached when no text is left to parse; an empty clause thus succeeds without storing anything.
  return 1;
}
