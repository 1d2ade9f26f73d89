// The text builders from which every class of the library assembles its
// ToString dump: a header line, value lines, object lines and the end line,
// each at its indent.
#ifndef ZEB_DIRAGENT_DIRLIB_DUMP_TEXT_H_
#define ZEB_DIRAGENT_DIRLIB_DUMP_TEXT_H_

#include <string>

#include "diragent/dirlib/allocation.h"

namespace wytds {

struct Dbinary;

// Text builders of the dumps; every line ends in a newline. The labels "<" and
// ">" build the compact cell form '<type, value>'.
Text gen_header_class(const char* name, int indent);
Text gen_end_class(int indent);
Text gen_string_instance(const char* label, const char* value, int indent);
Text gen_binary_instance(const char* label, const Dbinary* value, int indent);
// Writes the label and then dump on the following lines, or "NULL".
Text gen_object_instance(const char* label, Text dump, int indent);
Text gen_bool_instance(const char* label, bool value, int indent);
Text gen_int_instance(const char* label, int value, int indent);
Text gen_long_instance(const char* label, long value, int indent);
Text gen_hexa_instance(const char* label, const void* value, int indent);

// Collects the pieces of a dump.
class DumpText {
 public:
  DumpText& operator<<(Text piece) {
    if (piece) text_ += piece.get();
    return *this;
  }
  Text done() const { return make_text(text_); }

 private:
  std::string text_;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_DUMP_TEXT_H_
