// The text builders of the dumps.
#include "diragent/dirlib/dump_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diragent/dirlib/byte_string.h"

namespace wytds {

namespace {

// Each builder formats one piece of a dump in a std::string and returns it through make_text. The
// string, binary, bool, int and long builders turn their value into characters and leave the
// layout to ValueLine, which chooses it by label. The object and hexa builders lay out their own
// line, so the compact labels mean nothing special to them. A negative indent counts as none.
std::string Blanks(int n) { return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' '); }

// The common layout of a value line: '<value, ' and 'value>' for the compact
// labels, 'label: value' otherwise.
Text ValueLine(const char* label, std::string_view value, int indent) {
  std::string line;
  // A compact cell takes two calls: "<" with cn at indent 2 gives '  <cn, ' without a newline,
  // then ">" with Smith completes it as 'Smith>'. The second call ignores indent because it
  // continues a line.
  if (std::strcmp(label, ">") == 0) {
    line.append(value).append(">\n");
  } else if (std::strcmp(label, "<") == 0) {
    line.append(Blanks(indent)).append("<").append(value).append(", ");
  } else {
    line.append(Blanks(indent)).append(label).append(": ").append(value).append("\n");
  }
  return make_text(line);
}

}  // namespace

Text gen_header_class(const char* name, int indent) {
  return make_text(Blanks(indent) + name + " {\n");
}

Text gen_end_class(int indent) { return make_text(Blanks(indent) + "}\n"); }

Text gen_string_instance(const char* label, const char* value, int indent) {
  return ValueLine(label, value ? value : "NULL", indent);
}

Text gen_binary_instance(const char* label, const Dbinary* value, int indent) {
  if (!value || !value->data) return ValueLine(label, "NULL", indent);
  // A negative length becomes 0 before the cast, which would otherwise turn it into a huge size.
  size_t length = value->length > 0 ? static_cast<size_t>(value->length) : 0;
  return ValueLine(label, std::string_view(static_cast<const char*>(value->data), length), indent);
}

Text gen_object_instance(const char* label, Text dump, int indent) {
  std::string text = Blanks(indent) + label + ": ";
  if (dump) {
    text += '\n';
    // The dump is inserted unchanged, so the caller must already have built it at the deeper
    // indent.
    text += dump.get();
  } else {
    text += "NULL\n";
  }
  return make_text(text);
}

Text gen_bool_instance(const char* label, bool value, int indent) {
  return ValueLine(label, value ? "TRUE" : "FALSE", indent);
}

Text gen_int_instance(const char* label, int value, int indent) {
  return ValueLine(label, std::to_string(value), indent);
}

Text gen_long_instance(const char* label, long value, int indent) {
  return ValueLine(label, std::to_string(value), indent);
}

Text gen_hexa_instance(const char* label, const void* value, int indent) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(value)));
  return make_text(Blanks(indent) + label + ": " + hex + "\n");
}

}  // namespace wytds
