// Named field values of the records of the stand-in platform process.
#include "tools/platform_fields.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/wyd/wyd_records.h"
#include "tools/script_lines.h"

namespace {

// Script commands set record fields by name through the tables built here: each row pairs a name
// with a value kind and a byte offset, and SetNamedField finds the row, adds the offset to the
// record's address and converts the text for that kind. Text and theme rows take their width from
// the member itself, so they follow a change of the record layout.
#define TEXT_FIELD(name, type, member) {name, FieldKind::kText, offsetof(type, member), sizeof type::member}
// The member has to be 32 bits wide: SetNamedField copies four bytes whatever its size.
#define NUMBER_FIELD(name, type, member) {name, FieldKind::kNumber, offsetof(type, member), 4}
// A time is two adjacent words, seconds first.
#define TIME_FIELD(name, type, seconds) {name, FieldKind::kTime, offsetof(type, seconds), 8}
#define THEME_FIELD(name, type, member) {name, FieldKind::kTheme, offsetof(type, member), sizeof type::member}

// Time rows name only the seconds member, and SetNamedField writes the milliseconds four bytes
// further on. These checks stop the build if another member comes between the two.
static_assert(offsetof(WYDINFLIGHT_4, TM) == offsetof(WYDINFLIGHT_4, TS) + 4);
static_assert(offsetof(WYDINFLIGHT_4, IM) == offsetof(WYDINFLIGHT_4, IS) + 4);
static_assert(offsetof(WYDETEEVENT_5, TM) == offsetof(WYDETEEVENT_5, TS) + 4);

const NamedField kInflight[] = {
    THEME_FIELD("theme", WYDINFLIGHT_4, TI),
    NUMBER_FIELD("index", WYDINFLIGHT_4, I),
    TIME_FIELD("time", WYDINFLIGHT_4, TS),
    NUMBER_FIELD("length", WYDINFLIGHT_4, ML),
    NUMBER_FIELD("format", WYDINFLIGHT_4, MF),
    TEXT_FIELD("service", WYDINFLIGHT_4, S),
    TEXT_FIELD("component", WYDINFLIGHT_4, C),
    TEXT_FIELD("queue", WYDINFLIGHT_4, Q),
    TEXT_FIELD("tag", WYDINFLIGHT_4, Tag),
    TEXT_FIELD("formatname", WYDINFLIGHT_4, FN),
    TIME_FIELD("start", WYDINFLIGHT_4, IS),
    TEXT_FIELD("client", WYDINFLIGHT_4, CN),
    TEXT_FIELD("message", WYDINFLIGHT_4, MN),
    TEXT_FIELD("busservice", WYDINFLIGHT_4, CBS),
    TEXT_FIELD("busflow", WYDINFLIGHT_4, CBF),
    TEXT_FIELD("operation", WYDINFLIGHT_4, CON),
};

const NamedField kEte[] = {
    THEME_FIELD("theme", WYDETEDTL_5, ThemeId),
    TEXT_FIELD("service", WYDETEDTL_5, Service),
};

// Offsets count from the start of one event, so the caller passes the address of that event, not
// of the whole record.
const NamedField kEteEvent[] = {
    NUMBER_FIELD("type", WYDETEEVENT_5, Type),
    TIME_FIELD("time", WYDETEEVENT_5, TS),
    NUMBER_FIELD("length", WYDETEEVENT_5, ML),
    NUMBER_FIELD("format", WYDETEEVENT_5, MF),
    TEXT_FIELD("node", WYDETEEVENT_5, Node),
    TEXT_FIELD("component", WYDETEEVENT_5, Component),
    TEXT_FIELD("element", WYDETEEVENT_5, Element),
    TEXT_FIELD("formatname", WYDETEEVENT_5, FormatName),
    NUMBER_FIELD("environment", WYDETEEVENT_5, Environment),
    TEXT_FIELD("tag", WYDETEEVENT_5, Tag),
    TEXT_FIELD("busservice", WYDETEEVENT_5, BusinessService),
    TEXT_FIELD("busflow", WYDETEEVENT_5, BusinessFlow),
    TEXT_FIELD("operation", WYDETEEVENT_5, Operation),
};

// Copies text into a field of size bytes with its terminator.
void SetText(char* field, size_t size, const std::string& text) {
  // The >= keeps one byte for the terminator: a field of 8 bytes takes at most 7 characters.
  if (text.size() >= size) ScriptError("text longer than its field: " + text);
  memset(field, 0, size);
  memcpy(field, text.data(), text.size());
}

void SetTheme(unsigned char* field, size_t size, const std::string& hex) {
  // Two digits make a byte, so this bounds the copy below. A short id fills the field from its
  // first byte, with zeros after it.
  if (hex.empty() || hex.size() > 2 * size) ScriptError("not a theme id: " + hex);
  const std::vector<unsigned char> bytes = ScriptHex(hex);
  memset(field, 0, size);
  memcpy(field, bytes.data(), bytes.size());
}

}  // namespace

const FieldTable kInflightFields = {kInflight, std::size(kInflight)};
const FieldTable kEteFields = {kEte, std::size(kEte)};
const FieldTable kEteEventFields = {kEteEvent, std::size(kEteEvent)};

bool SetNamedField(const FieldTable& table, void* record, const std::string& name,
                   const std::string& value) {
  for (size_t i = 0; i < table.count; ++i) {
    const NamedField& field = table.fields[i];
    if (name != field.name) continue;
    auto* at = static_cast<unsigned char*>(record) + field.offset;
    switch (field.kind) {
      case FieldKind::kText:
        SetText(reinterpret_cast<char*>(at), field.size, value);
        break;
      case FieldKind::kNumber: {
        uint32_t number = ScriptNumber(value);
        memcpy(at, &number, sizeof number);
        break;
      }
      case FieldKind::kTime: {
        WYDTIMESTAMP time = ScriptTime(value);
        memcpy(at, &time.seconds, 4);
        memcpy(at + 4, &time.milliseconds, 4);
        break;
      }
      case FieldKind::kTheme:
        SetTheme(at, field.size, value);
        break;
    }
    return true;
  }
  // The record is untouched here, and the caller words the error for an unknown name.
  return false;
}

WYDTIMESTAMP ScriptTime(const std::string& word) {
  size_t point = word.find('.');
  std::string fraction = point == std::string::npos ? "" : word.substr(point + 1);
  // Longer fractions are refused because the resize below would silently cut them.
  if (fraction.size() > 3 || fraction.find_first_not_of("0123456789") != std::string::npos)
    ScriptError("not a time: " + word);
  WYDTIMESTAMP time;
  time.seconds = ScriptNumber(word.substr(0, point));
  // Zeros go on the right since the digits are a decimal fraction: "5" becomes "500" and "05"
  // becomes "050", 50 ms. A missing fraction becomes "000".
  fraction.resize(3, '0');
  time.milliseconds = static_cast<uint32_t>(std::stoul(fraction));
  return time;
}

std::string TimeText(const WYDTIMESTAMP& time) {
  char text[32];
  // The padding keeps 5 ms as ".005", which ScriptTime reads back as 5; ".5" would read as 500.
  snprintf(text, sizeof text, "%u.%03u", time.seconds, time.milliseconds);
  return text;
}

std::vector<unsigned char> TargetsWorkflow(const std::string& list) {
  std::vector<std::string> targets;
  // Only the last piece, which has no comma after it, ends the loop. Empty pieces count too:
  // "A,,B" gives three targets and an empty list gives one.
  for (size_t from = 0;;) {
    size_t comma = list.find(',', from);
    targets.push_back(list.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Header and routes share one allocation, the routes' room following the header's.
  std::vector<unsigned char> block(sizeof(WYDWFLOW_5) + targets.size() * sizeof(WYDWROUTE_4), 0);
  auto* flow = reinterpret_cast<WYDWFLOW_5*>(block.data());
  flow->SCN = static_cast<uint32_t>(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    auto* route = const_cast<WYDWROUTE_4*>(wydWorkflowRoute(flow, i));
    SetText(route->SCRTC, sizeof route->SCRTC, targets[i]);
  }
  return block;
}
