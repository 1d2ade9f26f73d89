// Internals shared by every unit of the directory-services library: allocation
// that ends the process when memory runs out, the canonical form of
// distinguished names, byte-string comparison and the text builders from which
// every class assembles its ToString dump.
#ifndef ZEB_DIRAGENT_DIRLIB_ALLOCATION_H_
#define ZEB_DIRAGENT_DIRLIB_ALLOCATION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wytds {

// Release rule of a value kept by the library: called with the value, null when
// the value belongs to someone else.
using FreeFn = void (*)(void*);

// A release rule as the small number that objects keep in its place: 0 for
// null, one number per rule for the life of the process (a process has a
// handful; the 256th ends it with exit status 1).
std::uint8_t free_number(FreeFn f);
FreeFn free_of(std::uint8_t number);

struct Dbinary;

// malloc and realloc that end the process with exit status 1 when they fail.
void* check_malloc(unsigned long size);
void* check_realloc(void* p, unsigned long size);
// free for a non-null pointer; also the release rule of check_malloc storage.
void check_free(void* p);
// Copy of s in check_malloc storage; null for a null s.
char* strcopy(const char* s);
// Releases a Dbinary: its data through the record's free function when both
// are set, then the record itself.
void free_binary(void* record);
// Deep copy of b in check_malloc storage, released by free_binary.
Dbinary* copy_binary(const Dbinary* b);

// Text in check_malloc storage, released when the owner goes.
struct TextFree {
  void operator()(char* p) const { check_free(p); }
};
using Text = std::unique_ptr<char, TextFree>;
Text make_text(std::string_view s);

// Canonical copy of a distinguished name: blanks around types, '=' and
// separators removed, ';' between plain values written as ','. Null for null.
Text dn_normalize(const char* dn);
// dn_normalize with every character in upper case.
Text dn_normalize_case(const char* dn);

// DNs are cut by the DN rules: a ',' or ';' separates RDNs and a '+' the
// parts of one RDN only when it is neither escaped nor inside quotes.
// Length of dn's first RDN (all of dn when it has only one).
size_t dn_rdn_length(std::string_view dn);
// The text after dn's first RDN and its separator; null when dn has one RDN.
const char* dn_parent(const char* dn);
// One attribute type and value of an RDN, the value with its escapes and
// quotes removed ('cn=Smith\, John' gives cn and 'Smith, John').
struct Ava {
  std::string type;
  std::string value;
};
// The parts of one RDN in order; false when a part has no type or no '='.
bool rdn_avas(std::string_view rdn, std::vector<Ava>& avas);

// Orders two byte strings: -1, 0 or 1; 0 when either pointer is null.
int bincmp(const void* a, int lengthA, const void* b, int lengthB);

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

#endif  // ZEB_DIRAGENT_DIRLIB_ALLOCATION_H_
