// LDIF lines and records: reading with continuation lines, comments and base64
// values; writing with folding and base64 for every value that is not safe text.
#include "diragent/dirlib/wytdsldf.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diragent/dirlib/wytdsb64.h"

namespace wytds {

namespace {

// Reads LDIF text into directory entries and writes entries back as LDIF. On the way in, getline
// takes physical lines, readline joins them into logical ones by keeping one line of look-ahead,
// and readEntry builds a DEntry from those with ParseValue and AddValue. On the way out,
// write_ldif_entry checks the names, ValueBytes gives the bytes of a value, and WriteLine chooses
// plain text or base64 and folds through putline. Both directions share the name rule of
// is_ldif_name.
const char kChangeRecord[] = "LDIF change records are not supported";
const char kUrlValue[] = "LDIF URL values are not supported";
const char kBadBase64[] = "Invalid base64 value in LDIF file";
const char kBadDn[] = "Invalid DN in LDIF file";
const char kReadError[] = "Can not read LDIF file";
const char kBadName[] = "ERROR: invalid attribute name";
const char kBadNameRead[] = "Invalid attribute name in LDIF file";
const char kWriteError[] = "ERROR: can not write LDIF flat file";

constexpr int kLineWidth = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// White space that other LDIF readers strip around a value.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Gives line.size() when only blanks are left, a position that substr and assign still accept, so
// that "cn:" yields an empty value.
size_t SkipBlanks(const std::string& line, size_t k) {
  while (k < line.size() && IsBlank(line[k])) ++k;
  return k;
}

// The value that starts at pos, just after the name's ':'; an error text when
// it cannot be taken.
const char* ParseValue(const std::string& line, size_t pos, std::string& value) {
  if (pos < line.size() && line[pos] == ':') {
    return base64_decode(std::string_view(line).substr(SkipBlanks(line, pos + 1)), value) ? nullptr : kBadBase64;
  }
  if (pos < line.size() && line[pos] == '<') return kUrlValue;
  value.assign(line, SkipBlanks(line, pos));
  return nullptr;
}

void AddValue(Attribute& attribute, const std::string& bytes) {
  // A C string would end at the first zero byte, so bytes that hold one go into a Dbinary with
  // their length instead.
  if (bytes.find('\0') == std::string::npos) {
    attribute.addDuplicate(bytes.c_str());
    return;
  }
  auto* b = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *b = Dbinary{static_cast<std::int32_t>(bytes.size()), check_malloc(bytes.size()), check_free};
  std::memcpy(b->data, bytes.data(), bytes.size());
  attribute.addValue(b, free_binary);
}

// Whether bytes can stand after "name: " and read back the same.
bool IsSafeString(std::string_view bytes) {
  if (bytes.empty()) return true;
  char first = bytes.front();
  // Reading back drops blanks at the front (ParseValue) and spaces at the end (readline), so a
  // value with either must go out as base64. A plain LDIF value may not begin with ':' or '<',
  // which mark base64 and URL values.
  if (IsWhite(first) || first == ':' || first == '<' || IsWhite(bytes.back())) return false;
  for (char c : bytes) {
    if (c == '\0' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}


}  // namespace

// A name must survive being read back: a leading blank would make its line a continuation, a
// leading '#' a comment, and a ':' would end the name early. "changetype" is refused in any case
// of letters because readEntry takes it for a change record.
bool is_ldif_name(std::string_view name) {
  if (name.empty() || IsBlank(name.front()) || name.front() == '#') return false;
  for (char c : name) {
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return !(name.size() == 10 && strncasecmp(name.data(), "changetype", 10) == 0);
}

namespace {

void WriteLine(FILE* file, std::string_view name, std::string_view bytes, bool binary, int column) {
  bool plain = !binary && IsSafeString(bytes);
  // The three calls advance the same column, so the name and the separator count toward the width
  // of the first physical line.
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
    case DT_LONG: bytes = std::to_string(*static_cast<const std::int32_t*>(v)); return true;
    case DT_BOOL: bytes = *static_cast<const std::int32_t*>(v) ? "TRUE" : "FALSE"; return true;
    case DT_BINARY: {
      auto* b = static_cast<const Dbinary*>(v);
      // A value refused here is left out of the written entry, which still succeeds.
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

bool getline(FILE* file, std::string& line) {
  line.clear();
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t n = ::getline(&buffer, &capacity, file);
  if (n < 0) {
    std::free(buffer);
    return false;
  }
  line.assign(buffer, static_cast<size_t>(n));
  std::free(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void putline(FILE* file, std::string_view text, int& column) {
  while (!text.empty()) {
    // Folds only when more text is to come, so a line that exactly fills the width gets no empty
    // continuation. The blank that opens a continuation takes column 0: from column 0, 200
    // characters go out as 80, 79 and 41.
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

bool LdifReader::readPhysical() {
  if (!getline(file_, lookAhead_)) {
    atEnd_ = true;
    return false;
  }
  ++physicalLines_;
  return true;
}

bool LdifReader::readline(std::string& line) {
  if (!started_) {
    started_ = true;
    // Fills the look-ahead once; from then on each call leaves the line after its own there, or
    // atEnd_ set.
    readPhysical();
  }
  if (atEnd_) return false;
  line = lookAhead_;
  // Taken before the continuations are read, so it is the number of the logical line's first
  // physical line: 3 for a line folded over 3 and 4.
  lineNumber_ = physicalLines_;
  while (readPhysical() && lookAhead_.size() >= 2 && IsBlank(lookAhead_[0])) line.append(lookAhead_, 1);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return true;
}

std::unique_ptr<DEntry> LdifReader::readEntry() {
  error_ = nullptr;
  std::string line;
  do {
    // Whatever stands before the next "dn:" line is skipped, including the rest of a record that
    // an earlier call gave up on. A null result with error_ still null means the end of the file.
    if (!readline(line)) {
      if (std::ferror(file_)) error_ = kReadError;
      return nullptr;
    }
  } while (strncasecmp(line.c_str(), "dn:", 3) != 0);
  std::string dn;
  if ((error_ = ParseValue(line, 3, dn))) return nullptr;
  if (dn.find('\0') != std::string::npos) {
    error_ = kBadDn;
    return nullptr;
  }
  auto entry = std::make_unique<DEntry>(strcopy(dn.c_str()));
  entry->setFreeDN(check_free);
  while (readline(line) && !line.empty()) {
    size_t colon = line.find(':');
    if (line[0] == '#' || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    if (strcasecmp(name.c_str(), "changetype") == 0) {
      error_ = kChangeRecord;
      return nullptr;
    }
    if (!is_ldif_name(name)) {
      error_ = kBadNameRead;
      return nullptr;
    }
    std::string value;
    if ((error_ = ParseValue(line, colon + 1, value))) return nullptr;
    // Repeated lines of one name add their values to the same attribute.
    Attribute* attribute = entry->getAttribute(name.c_str());
    if (!attribute) {
      attribute = new Attribute(strcopy(name.c_str()), check_free);
      entry->addAttribute(attribute);
    }
    AddValue(*attribute, value);
  }
  // A read error ends the loop just as the end of the file does; without this test a cut-off entry
  // would be returned as a whole one.
  if (std::ferror(file_)) {
    error_ = kReadError;
    return nullptr;
  }
  return entry;
}

bool write_ldif_entry(FILE* file, const DEntry* entry, DException** exc) {
  if (exc) *exc = nullptr;
  if (!entry) return true;
  const AttributeSet* set = entry->getAttributeSet();
  const DList* attributes = set ? set->getAttributes() : nullptr;
  for (DListItem* item = attributes ? attributes->getHead() : nullptr; item; item = item->getNext()) {
    // The names are all checked before the first byte is written, so a bad one leaves no partial
    // record in the file.
    const char* name = static_cast<const Attribute*>(item->getValue())->getName();
    if (!name || !is_ldif_name(name)) return Fail(exc, kBadName);
  }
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
  // The empty line ends the record, as the loop in readEntry expects.
  std::fputc('\n', file);
  // The stream's error flag stays set once a write fails, so one test here covers the writes of
  // the whole entry.
  return std::ferror(file) ? Fail(exc, kWriteError) : true;
}

}  // namespace wytds
