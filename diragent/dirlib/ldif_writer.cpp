// LDIF records written: folding at 80 characters, and base64 for every value
// that is not safe text.
#include "diragent/dirlib/ldif_writer.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/base64.h"
#include "diragent/dirlib/byte_string.h"

namespace wytds {

namespace {

// Writes an entry as one LDIF record. write_ldif_entry first checks the attribute names, then
// sends the DN and each value through WriteLine, which chooses plain text or base64 and prints the
// pieces with putline. The column passes from piece to piece, so folding counts the name and
// separator as well as the value.
const char kBadName[] = "ERROR: invalid attribute name";
const char kWriteError[] = "ERROR: can not write LDIF flat file";

constexpr int kLineWidth = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// White space that other LDIF readers strip around a value.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Whether bytes can stand after "name: " and read back the same.
bool IsSafeString(std::string_view bytes) {
  // Needed before front() and back(), which require a character. An empty text value is written as
  // "name: ".
  if (bytes.empty()) return true;
  char first = bytes.front();
  if (IsWhite(first) || first == ':' || first == '<' || IsWhite(bytes.back())) return false;
  for (char c : bytes) {
    if (c == '\0' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

// column is a copy: the putline calls below advance it together, and the caller's next line starts
// afresh.
void WriteLine(FILE* file, std::string_view name, std::string_view bytes, bool binary, int column) {
  bool plain = !binary && IsSafeString(bytes);
  putline(file, name, column);
  putline(file, plain ? ": " : ":: ", column);
  putline(file, plain ? std::string(bytes) : base64_encode(bytes), column);
  std::fputc('\n', file);
}

// The bytes of a value as written; false for a value without a text form.
bool ValueBytes(const DListItem* item, std::string& bytes, bool& binary) {
  const void* v = item->getValue();
  binary = false;
  if (!v) return false;
  switch (item->getType()) {
    case DT_STRING: bytes = static_cast<const char*>(v); return true;
    case DT_INT:
    // Both integer types are read as 32 bits.
    case DT_LONG: bytes = std::to_string(*static_cast<const std::int32_t*>(v)); return true;
    case DT_BOOL: bytes = *static_cast<const std::int32_t*>(v) ? "TRUE" : "FALSE"; return true;
    case DT_BINARY: {
      auto* b = static_cast<const Dbinary*>(v);
      // Missing data is refused only with a positive length; otherwise the value is written as
      // empty base64.
      if (!b->data && b->length > 0) return false;
      bytes.assign(static_cast<const char*>(b->data), b->length > 0 ? static_cast<size_t>(b->length) : 0);
      binary = true;
      return true;
    }
  }
  return false;
}

bool Fail(DException** exc, const char* reason) {
  if (exc) *exc = DException::make(DERR_DISCONNECT, reason);
  return false;
}

}  // namespace

bool is_ldif_name(std::string_view name) {
  if (name.empty() || IsBlank(name.front()) || name.front() == '#') return false;
  for (char c : name) {
    // The cast makes bytes from 0x80 up compare as large, so they pass; as negative chars they
    // would count as control characters.
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return !(name.size() == 10 && strncasecmp(name.data(), "changetype", 10) == 0);
}

void putline(FILE* file, std::string_view text, int& column) {
  while (!text.empty()) {
    // The break comes only when more text follows, so text ending at column 80 gets no empty
    // continuation. From column 0, 200 characters are split into 80, 79 and 41, and column ends at
    // 42 with the blank counted.
    if (column >= kLineWidth) {
      std::fputs("\n ", file);
      column = 1;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(kLineWidth - column));
    std::fwrite(text.data(), 1, n, file);
    column += static_cast<int>(n);
    text.remove_prefix(n);
  }
}

bool write_ldif_entry(FILE* file, const DEntry* entry, DException** exc) {
  if (exc) *exc = nullptr;
  if (!entry) return true;
  const AttributeSet* set = entry->getAttributeSet();
  const DList* attributes = set ? set->getAttributes() : nullptr;
  // A separate pass before anything is written, so a bad name leaves no partial record in the
  // file.
  for (DListItem* item = attributes ? attributes->getHead() : nullptr; item; item = item->getNext()) {
    const char* name = static_cast<const Attribute*>(item->getValue())->getName();
    if (!name || !is_ldif_name(name)) return Fail(exc, kBadName);
  }
  // An entry without a DN still gets its "dn: " line, with an empty value.
  WriteLine(file, "dn", entry->getDN() ? entry->getDN() : "", false, 0);
  for (DListItem* item = attributes ? attributes->getHead() : nullptr; item; item = item->getNext()) {
    auto* attribute = static_cast<const Attribute*>(item->getValue());
    const DList* values = attribute->getValues();
    for (DListItem* value = values ? values->getHead() : nullptr; value; value = value->getNext()) {
      std::string bytes;
      bool binary;
      // A value line starts at column 1, so its first physical line holds 79 characters.
      if (ValueBytes(value, bytes, binary)) WriteLine(file, attribute->getName(), bytes, binary, 1);
    }
  }
  std::fputc('\n', file);
  // The stream's error flag stays set once a write fails, so one test here covers the writes
  // above. It also reports an error left on the stream from before this call.
  return std::ferror(file) ? Fail(exc, kWriteError) : true;
}

}  // namespace wytds
