// The field table of the in-flight XML document, its readers and writers,
// and the walks that apply it in both directions.
#include "inflight/xml_fields.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/base/zeb_trace.h"
#include "platform/lng/lng1.h"

// Converts between the records and their element lines by walking one table in both directions. A
// row pairs a reader and a writer with the place of its field; zebGetFieldPtr turns that place
// into an address and the row's function converts the value. zebSetFields writes the record rows,
// then the workflow header, then the route rows once per route under numbered names. zebGetFields
// reads the version first, because it decides which other rows count, and the flag before the
// header, because it decides whether a workflow block is made. Readers find elements by name, so
// their order in the document does not matter.
ZEB_TRACE_UNIT("ZEB.inflight.xml")

#define IN_RECORD(member) ZEB_FIELD_INFLIGHT, offsetof(WYDINFLIGHT_4, member)
#define IN_HEADER(member) ZEB_FIELD_WORKFLOW, offsetof(WYDWFLOW_5, member)
#define IN_ROUTE(member) ZEB_FIELD_ROUTE, offsetof(WYDWROUTE_4, member)

const ZebField g_zebFields[ZEB_FIELD_ROWS + 1] = {
    {"V", zebGetLong, zebSetLong, IN_RECORD(V), 1},
    {"SCP", zebGetLong, zebSetLong, ZEB_FIELD_FLAG, 0, 4},
    {"ET", zebGetLong, zebSetLong, IN_RECORD(ET), 1},
    {"I", zebGetLong, zebSetLong, IN_RECORD(I), 1},
    {"TS", zebGetLong, zebSetLong, IN_RECORD(TS), 1},
    {"TM", zebGetMilliseconds, zebSetLong, IN_RECORD(TM), 1},
    {"ML", zebGetLong, zebSetLong, IN_RECORD(ML), 1},
    {"MF", zebGetLong, zebSetLong, IN_RECORD(MF), 1},
    {"TI", zebGetId, zebSetId, IN_RECORD(TI), 1},
    {"S", zebGetName, zebSetName, IN_RECORD(S), 1},
    {"C", zebGetName, zebSetName, IN_RECORD(C), 1},
    {"Q", zebGetName, zebSetName, IN_RECORD(Q), 1},
    {"Tag", zebGetName, zebSetName, IN_RECORD(Tag), 1},
    {"FN", zebGetName, zebSetName, IN_RECORD(FN), 2},
    {"NN", zebGetName, zebSetName, ZEB_FIELD_CONTEXT, ZEB_CONTEXT_NODE, 3},
    {"E", zebGetName, zebSetName, ZEB_FIELD_CONTEXT, ZEB_CONTEXT_ELEMENT, 3},
    {"CN", zebGetName, zebSetName, IN_RECORD(CN), 3},
    {"IS", zebGetLong, zebSetLong, IN_RECORD(IS), 3},
    {"IM", zebGetMilliseconds, zebSetLong, IN_RECORD(IM), 3},
    {"MN", zebGetName, zebSetName, IN_RECORD(MN), 3},
    {"ENV", zebGetLong, zebSetLong, ZEB_FIELD_CONTEXT, ZEB_CONTEXT_ENV, 3},
    {"CBS", zebGetName, zebSetName, IN_RECORD(CBS), 4},
    {"CBF", zebGetName, zebSetName, IN_RECORD(CBF), 4},
    {"CON", zebGetName, zebSetName, IN_RECORD(CON), 4},
    {"SCV", zebGetLong, zebSetLong, IN_HEADER(SCV), 4},
    {"SCN", zebGetLong, zebSetLong, IN_HEADER(SCN), 4},
    {"SCRRT", zebGetLong, zebSetLong, IN_ROUTE(SCRRT), 1},
    {"SCRTQ", zebGetName, zebSetName, IN_ROUTE(SCRTQ), 1},
    {"SCRTE", zebGetName, zebSetName, IN_ROUTE(SCRTE), 1},
    {"SCRTC", zebGetName, zebSetName, IN_ROUTE(SCRTC), 1},
    {"SCRRF", zebGetLong, zebSetLong, IN_ROUTE(SCRRF), 1},
    {"SCRNV", zebGetLong, zebSetLong, IN_ROUTE(SCRNV), 1},
    {"SCRTP", zebGetName, zebSetName, IN_ROUTE(SCRTP), 1},
    {"SCRBS", zebGetName, zebSetName, IN_ROUTE(SCRBS), 1},
    {"SCRBF", zebGetName, zebSetName, IN_ROUTE(SCRBF), 1},
    {"SCRON", zebGetName, zebSetName, IN_ROUTE(SCRON), 1},
    {nullptr, nullptr, nullptr, 0, 0, 0},
};

namespace {

constexpr size_t kTextLength = WYD_TEXT_SIZE - 1;  // 132
constexpr size_t kIdDigits = 2 * WYD_THEME_ID_SIZE;   // 48
constexpr size_t kLongestEscape = 5;                  // "&amp;", "&#10;", "&#13;"
constexpr size_t kLongestNumber = 10;                 // 4294967295

// The element name of a route row: the row's name and the route index.
struct RouteName {
  // Row "SCRRT" and route 12 give "SCRRT12". Row names of routes have 5 characters and an index at
  // most 10 digits, so 15 characters and the NUL fit in text.
  RouteName(const char* row, uint32_t route) {
    size_t length = strlen(row);
    memcpy(text, row, length);
    *std::to_chars(text + length, text + sizeof text - 1, route).ptr = '\0';
  }
  char text[32];
};

// The value of a number element: decimal digits only, at most maximum.
bool ParseNumber(const ZebString& data, uint32_t maximum, uint32_t* value) {
  const char* text = data.cStr();
  size_t length = data.size();
  // Ten digits at most keep strtoull from overflowing: 9999999999 fits in 64 bits, so the
  // comparison with maximum below is exact. Signs, spaces and an empty element are refused here
  // too.
  if (length == 0 || length > kLongestNumber || strspn(text, "0123456789") != length) return false;
  unsigned long long number = strtoull(text, nullptr, 10);
  if (number > maximum) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Returns 1 when the element exists, even if its number is refused; the field then keeps its
// former value. In zebGetFields that value is 0 for the flag and the header, so a malformed SCP
// means no workflow and a malformed SCN no routes.
int GetNumber(ZebElement* parent, const char* elementName, void* field, uint32_t maximum) {
  ZebElement* e = parent->child(elementName);
  if (e == nullptr) return 0;
  uint32_t value;
  if (ParseNumber(e->data(), maximum, &value)) memcpy(field, &value, sizeof value);
  return 1;
}

// The value must already be escaped. Its length is passed because the callers' buffers carry no
// NUL.
void AppendLine(ZebString* out, const char* elementName, const char* value, uint32_t length) {
  *out += "  <";
  *out += elementName;
  *out += ">";
  out->append(value, length);
  *out += "</";
  *out += elementName;
  *out += ">\n";
}

// The escaped form of one UTF-8 byte, or null when it stands for itself.
const char* Escape(unsigned char c) {
  // Quotes need no escape because values stand between tags, not in attributes. A carriage return
  // is written as a reference because an XML parser turns a literal one into a line feed. The
  // remaining control characters are not allowed in XML 1.0 even as references, hence the '?'.
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return c < 0x20 ? "?" : nullptr;
  }
}

}  // namespace

void* zebGetFieldPtr(const ZebField* row, WYDINFLIGHT_4* record, ExtraInflight* context,
                     WYDWFLOW_5* header, WYDWROUTE_4* route, uint32_t* flag) {
  // Only the record that the row names is touched, so the walks may pass null for a header or
  // route that their rows do not use.
  switch (row->record) {
    case ZEB_FIELD_FLAG: return flag;
    case ZEB_FIELD_INFLIGHT: return reinterpret_cast<char*>(record) + row->place;
    case ZEB_FIELD_WORKFLOW: return reinterpret_cast<char*>(header) + row->place;
    case ZEB_FIELD_ROUTE: return reinterpret_cast<char*>(route) + row->place;
    case ZEB_FIELD_CONTEXT:
      // For context rows, place is a ZebContextField and not a byte offset.
      if (row->place == ZEB_CONTEXT_NODE) return context->node;
      if (row->place == ZEB_CONTEXT_ELEMENT) return context->element;
      return &context->env;
  }
  return nullptr;
}

int zebSetLong(ZebString* out, void*, const char* elementName, const void* field) {
  uint32_t value;
  memcpy(&value, field, sizeof value);
  // 4294967295 fills this buffer exactly; the length comes from the end pointer, as to_chars
  // writes no NUL.
  char text[kLongestNumber];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  AppendLine(out, elementName, text, static_cast<uint32_t>(end - text));
  return 1;
}

int zebSetName(ZebString* out, void*, const char* elementName, const void* field) {
  const char* latin1 = static_cast<const char*>(field);
  char utf8[2 * kTextLength];
  // strnlen stops at 132 characters, so a field without a NUL is not read past its end. A Latin-1
  // character from 0x80 up becomes two UTF-8 bytes, which gives the 264 bytes of utf8.
  int length = LNG1_TranslateString(LNG1_CP_UTF8, utf8, sizeof utf8, LNG1_CP_LATIN1, latin1,
                                    static_cast<int>(strnlen(latin1, kTextLength)), nullptr, 0,
                                    nullptr);
  if (length < 0) length = 0;  // Latin-1 always fits twice its length
  // 660 bytes are enough: an escape replaces a one-byte character by at most 5 bytes, and a
  // two-byte character is copied as it is.
  char escaped[kLongestEscape * kTextLength];
  uint32_t used = 0;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    const char* escape = Escape(c);
    if (escape == nullptr) {
      escaped[used++] = static_cast<char>(c);
      continue;
    }
    // No other escape starts with '?', so the first character tells a replaced control character
    // from a real escape.
    if (*escape == '?') ZEB_FLOW("'%s': control character 0x%02X written as '?'", elementName, c);
    size_t n = strlen(escape);
    memcpy(escaped + used, escape, n);
    used += static_cast<uint32_t>(n);
  }
  AppendLine(out, elementName, escaped, used);
  return 1;
}

int zebSetId(ZebString* out, void*, const char* elementName, const void* field) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned char* id = static_cast<const unsigned char*>(field);
  char text[kIdDigits];
  for (size_t i = 0; i < WYD_THEME_ID_SIZE; ++i) {
    // High half first: the byte 0x3F becomes "3F".
    text[2 * i] = kHex[id[i] >> 4];
    text[2 * i + 1] = kHex[id[i] & 0x0F];
  }
  AppendLine(out, elementName, text, kIdDigits);
  return 1;
}

int zebGetLong(ZebElement* parent, const char* elementName, void* field, void*) {
  return GetNumber(parent, elementName, field, UINT32_MAX);
}

int zebGetMilliseconds(ZebElement* parent, const char* elementName, void* field, void*) {
  // A value of 1000 or more leaves the field as it was, though the result is still 1.
  return GetNumber(parent, elementName, field, 999);
}

// Unlike the number readers, this one empties the field when the element is missing. A longer text
// is cut to 132 characters and gives 0; zebGetFields ignores that result, so the cut text stays in
// the record.
int zebGetName(ZebElement* parent, const char* elementName, void* field, void*) {
  char* text = static_cast<char*>(field);
  text[0] = '\0';
  ZebElement* e = parent->child(elementName);
  if (e == nullptr) return 1;
  size_t length = e->data().size() < kTextLength ? e->data().size() : kTextLength;
  memcpy(text, e->data().cStr(), length);
  text[length] = '\0';
  return e->data().size() <= kTextLength ? 1 : 0;
}

// The field changes only when the element holds exactly 48 hexadecimal digits; otherwise it keeps
// its former bytes and the result is 0.
int zebGetId(ZebElement* parent, const char* elementName, void* field, void*) {
  ZebElement* e = parent->child(elementName);
  if (e == nullptr || e->data().size() != kIdDigits ||
      strspn(e->data().cStr(), "0123456789abcdefABCDEF") != kIdDigits)
    return 0;
  unsigned char id[WYD_THEME_ID_SIZE];
  const char* digits = e->data().cStr();
  // Setting bit 0x20 makes a letter lower case: 'C' becomes 'c', and 'c' - 'a' + 10 is 12. Digits
  // sort before the letters, so the first test separates them.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < WYD_THEME_ID_SIZE; ++i)
    id[i] = static_cast<unsigned char>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
  memcpy(field, id, sizeof id);
  return 1;
}

int zebSetFields(ZebString* out, void*, WYDINFLIGHT_4* record, ExtraInflight* context,
                 WYDWFLOW_5* workflow) {
  // SCP has no field in a record; its writer takes this local word, which tells the reader whether
  // header and routes follow.
  uint32_t flag = workflow != nullptr ? 1 : 0;
  for (size_t i = 0; i < ZEB_ROW_FIRST_HEADER; ++i) {
    const ZebField* row = &g_zebFields[i];
    if (row->writer(out, nullptr, row->name,
                    zebGetFieldPtr(row, record, context, nullptr, nullptr, &flag)) == 0)
      return 0;
  }
  if (workflow == nullptr) return 1;
  for (size_t i = ZEB_ROW_FIRST_HEADER; i < ZEB_ROW_FIRST_ROUTE; ++i) {
    const ZebField* row = &g_zebFields[i];
    if (row->writer(out, nullptr, row->name,
                    zebGetFieldPtr(row, record, context, workflow, nullptr, &flag)) == 0)
      return 0;
  }
  // SCN has just been written as a header row, and the reader takes that number as its route
  // count, so the loop must write exactly that many routes, numbered from 0.
  for (uint32_t r = 0; r < workflow->SCN; ++r) {
    WYDWROUTE_4* route = const_cast<WYDWROUTE_4*>(wydWorkflowRoute(workflow, r));
    for (size_t i = ZEB_ROW_FIRST_ROUTE; i < ZEB_FIELD_ROWS; ++i) {
      const ZebField* row = &g_zebFields[i];
      // The temporary RouteName lives until the whole call has ended, so the writer may use its
      // text but must not keep the pointer.
      if (row->writer(out, nullptr, RouteName(row->name, r).text,
                      zebGetFieldPtr(row, record, context, workflow, route, &flag)) == 0)
        return 0;
    }
  }
  // The result does not cover appends that ran out of memory: the writers return 1 all the same,
  // and the failure is recorded in the tree that out is bound to.
  return 1;
}

int zebGetFields(ZebElement* ifElement, void*, WYDINFLIGHT_4* record, ExtraInflight* context,
                 WYDWFLOW_5*& workflow, uint32_t routeLimit) {
  // Set first, so that each early return leaves the caller with null.
  workflow = nullptr;
  uint32_t flag = 0;
  WYDWFLOW_5 header{};
  auto read = [&](size_t i, WYDWROUTE_4* route, const char* name) {
    const ZebField* row = &g_zebFields[i];
    // The version row is exempt because record->V is what it fills. A version 3 record skips CBS,
    // CBF and CON, and also SCP, so its flag stays 0 and no workflow is read.
    if (i == ZEB_ROW_VERSION || record->V >= row->minVersion)
      row->reader(ifElement, name, zebGetFieldPtr(row, record, context, &header, route, &flag),
                  nullptr);
  };
  read(ZEB_ROW_VERSION, nullptr, g_zebFields[ZEB_ROW_VERSION].name);
  // With version 0 no further row applies; the remaining fields stay as the caller set them.
  if (record->V < g_zebFields[ZEB_ROW_VERSION].minVersion) return 1;
  for (size_t i = ZEB_ROW_FIRST_RECORD; i < ZEB_ROW_FIRST_HEADER; ++i)
    read(i, nullptr, g_zebFields[i].name);
  read(ZEB_ROW_FLAG, nullptr, g_zebFields[ZEB_ROW_FLAG].name);
  if (flag == 0) return 1;
  for (size_t i = ZEB_ROW_FIRST_HEADER; i < ZEB_ROW_FIRST_ROUTE; ++i)
    read(i, nullptr, g_zebFields[i].name);
  // The check must come before the size is computed, as SCN comes from the document and decides
  // how much is allocated.
  if (header.SCN > routeLimit) {
    ZEB_FLOW("Route count %u over the limit %u", header.SCN, routeLimit);
    return 0;
  }
  size_t bytes = sizeof(WYDWFLOW_5) + sizeof(WYDWROUTE_4) * header.SCN;
  // The trailing parentheses zero the block, so a route's numbers and ids whose elements are
  // missing or malformed read as 0.
  char* block = new (std::nothrow) char[bytes]();
  if (block == nullptr) return 0;
  memcpy(block, &header, sizeof header);
  WYDWFLOW_5* flow = reinterpret_cast<WYDWFLOW_5*>(block);
  for (uint32_t r = 0; r < header.SCN; ++r) {
    WYDWROUTE_4* route = const_cast<WYDWROUTE_4*>(wydWorkflowRoute(flow, r));
    for (size_t i = ZEB_ROW_FIRST_ROUTE; i < ZEB_FIELD_ROWS; ++i) {
      read(i, route, RouteName(g_zebFields[i].name, r).text);
    }
  }
  workflow = flow;
  return 1;
}

size_t zebLongestLine(const ZebField* row, uint32_t routeIndex) {
  // A route's name grows with the digits of its index, so the result for one route does not hold
  // for a higher one with more digits.
  size_t name = row->record == ZEB_FIELD_ROUTE ? strlen(RouteName(row->name, routeIndex).text)
                                                : strlen(row->name);
  size_t value = row->writer == zebSetLong   ? kLongestNumber
                 : row->writer == zebSetId   ? kIdDigits
                                             : kLongestEscape * kTextLength;
  // Indent, opening tag, value, closing tag and line feed, as AppendLine writes them. Row V gives
  // 2 + 3 + 10 + 4 + 1 = 20; SCRTQ of route 255 gives 2 + 10 + 660 + 11 + 1 = 684.
  return 2 + (name + 2) + value + (name + 3) + 1;
}
