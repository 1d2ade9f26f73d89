// LDIF records read: physical and logical lines with continuation lines,
// comments and base64 values, and the entries built from them.
#include "diragent/dirlib/ldif_reader.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diragent/dirlib/base64.h"
#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/ldif_writer.h"

namespace wytds {

namespace {

// Turns LDIF text into entries in layers: readEntry takes logical lines from readline, which joins
// the physical lines that readPhysical cuts, while readMore refills the one buffer they share.
// Positions are kept as offsets because readMore may shift the bytes or reallocate the buffer. A
// line view, and a value taken from it, lasts only until the next readline, so names and values
// are copied before the loop goes on.
const char kChangeRecord[] = "LDIF change records are not supported";
const char kUrlValue[] = "LDIF URL values are not supported";
const char kBadBase64[] = "Invalid base64 value in LDIF file";
const char kBadDn[] = "Invalid DN in LDIF file";
const char kReadError[] = "Can not read LDIF file";
const char kBadNameRead[] = "Invalid attribute name in LDIF file";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// The value after the name's ':' (rest begins behind it): a view of the line,
// or of decoded for base64; an error text when it cannot be taken.
const char* ParseValue(std::string_view rest, std::string& decoded, std::string_view& value) {
  // A second ':' marks base64: for "cn:: YWJj", rest is ": YWJj" and value becomes "abc". The view
  // then points into decoded, so it ends with the next decode.
  if (!rest.empty() && rest.front() == ':') {
    if (!base64_decode(SkipBlanks(rest.substr(1)), decoded)) return kBadBase64;
    value = decoded;
    return nullptr;
  }
  if (!rest.empty() && rest.front() == '<') return kUrlValue;
  value = SkipBlanks(rest);
  return nullptr;
}

}  // namespace

bool getline(FILE* file, std::string& line) {
  line.clear();
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t n = ::getline(&buffer, &capacity, file);
  if (n < 0) {
    // The C getline may allocate the buffer even when it fails, so this path frees it too.
    std::free(buffer);
    return false;
  }
  line.assign(buffer, static_cast<size_t>(n));
  std::free(buffer);
  // The line feed goes first, since the carriage return stands before it: "ab\r\n" becomes "ab\r",
  // then "ab".
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Set nodes stay in place as names are added, so a returned pointer lasts as long as this object.
// The lookup respects case: "cn" and "CN" are two names here.
const char* LdifNames::intern(std::string_view name) {
  auto it = names_.find(name);
  if (it == names_.end()) it = names_.emplace(name).first;
  return it->c_str();
}

LdifReader::~LdifReader() { std::free(buffer_); }

bool LdifReader::readMore() {
  if (atEnd_) return false;
  // Drops the bytes before the logical line and shifts the offsets with the rest: with pinned_
  // 100, next_ 300 and filled_ 500, they become 0, 200 and 400. lineEnd_ moves too, as a line may
  // be half joined.
  if (pinned_ > 0) {
    std::memmove(buffer_, buffer_ + pinned_, filled_ - pinned_);
    filled_ -= pinned_;
    next_ -= pinned_;
    lineEnd_ -= pinned_;
    pinned_ = 0;
  }
  // At most half a block is in use here, so shrinking cuts off no data. If realloc fails, the old
  // buffer is still valid and stays in use.
  if (capacity_ > kKeptBuffer && filled_ <= kBlock / 2) {
    if (void* smaller = std::realloc(buffer_, kBlock)) {
      buffer_ = static_cast<char*>(smaller);
      capacity_ = kBlock;
    }
  }
  // On the first call both sizes are 0, so this makes the first block. Afterwards at least half
  // the buffer is free, so fread is never asked for 0 bytes and a result of 0 means the end or an
  // error.
  if (filled_ >= capacity_ / 2) {  // a long line: room to read ahead of it
    capacity_ = std::max(kBlock, capacity_ * 2);
    buffer_ = static_cast<char*>(check_realloc(buffer_, capacity_));
  }
  const size_t n = std::fread(buffer_ + filled_, 1, capacity_ - filled_, file_);
  filled_ += n;
  atEnd_ = n == 0;
  return n > 0;
}

bool LdifReader::readPhysical(size_t& begin, size_t& end) {
  size_t searched = 0;  // bytes from next_ on known to hold no line feed
  const char* feed = nullptr;
  for (;;) {
    // Computed anew on each pass because readMore may have lowered next_; searched counts from
    // next_ and so stays right, and no byte is scanned twice.
    const size_t from = next_ + searched;
    if (from < filled_ && (feed = static_cast<const char*>(std::memchr(buffer_ + from, '\n', filled_ - from)))) break;
    searched = filled_ - next_;
    if (!readMore()) break;
  }
  if (!feed && next_ == filled_) return false;
  begin = next_;
  end = feed ? static_cast<size_t>(feed - buffer_) : filled_;
  // Set before the carriage return is cut from end, so that the next line starts behind the line
  // feed: "ab\r\n" at 10 gives begin 10, end 12 and next_ 14.
  next_ = feed ? end + 1 : filled_;
  if (end > begin && buffer_[end - 1] == '\r') --end;
  ++physicalLines_;
  return true;
}

// Continuation lines are joined in the buffer: each is moved, without its
// first blank, to the end of the line it continues.
bool LdifReader::readline(std::string_view& line) {
  // One physical line is always held ahead, as only the line after it shows whether a logical line
  // is complete.
  if (!started_) {
    started_ = true;
    haveAhead_ = readPhysical(aheadBegin_, aheadEnd_);
  }
  if (!haveAhead_) return false;
  // Must be set before the next readPhysical: its readMore keeps only the bytes from pinned_ on.
  // This also ends the view returned by the previous call.
  pinned_ = aheadBegin_;
  lineEnd_ = aheadEnd_;
  lineNumber_ = physicalLines_;
  size_t begin = 0, end = 0;
  // haveAhead_ is assigned before the other tests, so the line that stops the loop is kept for the
  // next call. A line holding one blank alone does not continue.
  while ((haveAhead_ = readPhysical(begin, end)) && end - begin >= 2 && IsBlank(buffer_[begin])) {
    // "cn: ab" followed by " cd" becomes "cn: abcd". Source and target may overlap, hence memmove.
    std::memmove(buffer_ + lineEnd_, buffer_ + begin + 1, end - begin - 1);
    lineEnd_ += end - begin - 1;
  }
  aheadBegin_ = begin;
  aheadEnd_ = end;
  while (lineEnd_ > pinned_ && buffer_[lineEnd_ - 1] == ' ') --lineEnd_;
  // Spaces are trimmed only after joining, so one that stands before a fold inside a value is
  // kept; a tab at the end stays.
  line = std::string_view(buffer_ + pinned_, lineEnd_ - pinned_);
  return true;
}

bool LdifReader::readline(std::string& line) {
  std::string_view view;
  if (!readline(view)) return false;
  line.assign(view);
  return true;
}

char* LdifReader::copy(std::string_view bytes) const {
  if (arena_) return arena_->copy(bytes);
  char* text = static_cast<char*>(check_malloc(bytes.size() + 1));
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return text;
}

void LdifReader::addValue(Attribute& attribute, std::string_view bytes) {
  char* value = copy(bytes);
  DList* values = attribute.getValues();
  // The size decides the search, not the terminator that copy adds, so "a\0b" with size 3 becomes
  // binary and an empty value stays text.
  if (std::memchr(value, '\0', bytes.size()) == nullptr) {
    values->append(make<DListItem>(value, DT_STRING, owned()));
    return;
  }
  const Dbinary record{static_cast<std::int32_t>(bytes.size()), value, owned()};
  if (arena_) {
    auto* b = static_cast<Dbinary*>(arena_->allocate(sizeof(Dbinary), alignof(Dbinary)));
    *b = record;
    values->append(make<DListItem>(b, DT_BINARY, nullptr));
    return;
  }
  auto* b = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *b = record;
  values->append(make<DListItem>(b, DT_BINARY, free_binary));
}

// The attributes of the entry being read, found by name without regard to case.
Attribute* LdifReader::attributeNamed(std::string_view name) {
  // Sizes are compared first, as the views need not end in a NUL. The first spelling read names
  // the attribute, and values under "CN" join an earlier "cn".
  for (const auto& [named, a] : attributes_) {
    if (named.size() == name.size() && strncasecmp(named.data(), name.data(), name.size()) == 0) return a;
  }
  return nullptr;
}

std::unique_ptr<DEntry> LdifReader::readEntry() {
  error_ = nullptr;
  std::string_view line;
  do {
    if (!readline(line)) {
      // A failed read ends the lines just as the end of the file does; only ferror tells them
      // apart.
      if (std::ferror(file_)) error_ = kReadError;
      return nullptr;
    }
  } while (line.size() < 3 || strncasecmp(line.data(), "dn:", 3) != 0);
  std::string_view value;
  if ((error_ = ParseValue(line.substr(3), decoded_, value))) return nullptr;
  // The DN is kept as a C string, which a NUL would cut short.
  if (value.find('\0') != std::string_view::npos) {
    error_ = kBadDn;
    return nullptr;
  }
  std::unique_ptr<DEntry> entry;
  if (arena_) {
    entry.reset(make<DEntry>(arena_->copy(dn_normalize(std::string(value).c_str()).get())));
  } else {
    entry.reset(make<DEntry>(make_text(value).release()));
    entry->setFreeDN(check_free);
  }
  DList* attributeList = nullptr;
  attributes_.clear();
  // A line of one space is trimmed to empty and so ends the entry as well.
  while (readline(line) && !line.empty()) {
    size_t colon = line.find(':');
    if (line[0] == '#' || colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    // Tested before is_ldif_name, which refuses this name too, so that the error names the change
    // record. After an error the next call skips ahead to the next "dn:" line.
    if (name.size() == 10 && strncasecmp(name.data(), "changetype", 10) == 0) {
      error_ = kChangeRecord;
      return nullptr;
    }
    if (!is_ldif_name(name)) {
      error_ = kBadNameRead;
      return nullptr;
    }
    if ((error_ = ParseValue(line.substr(colon + 1), decoded_, value))) return nullptr;
    Attribute* attribute = attributeNamed(name);
    if (!attribute) {
      // Names are unique within the entry: the set takes each without a search.
      attribute = names_ ? make<Attribute>(names_->intern(name)) : make<Attribute>(copy(name), owned());
      attribute->setValues(std::unique_ptr<DList>(make<DList>()));
      // The set is made with the first attribute, so an entry with only a DN has none. The set
      // owns the list; attributeList is kept just for appending.
      if (!attributeList) {
        attributeList = make<DList>();
        entry->setValues(std::unique_ptr<AttributeSet>(make<AttributeSet>()));
        entry->getAttributeSet()->setValues(std::unique_ptr<DList>(attributeList));
      }
      attributeList->append(make<DListItem>(attribute, DT_ATTRIBUTE, kOwnedObject));
      // The key views the attribute's own name, not the line, whose bytes the next readline may
      // overwrite.
      attributes_.emplace_back(attribute->getName(), attribute);
    }
    addValue(*attribute, value);
  }
  // Swapping with an empty string gives the memory back, which clear() need not do.
  if (decoded_.capacity() > kKeptBuffer) std::string().swap(decoded_);
  if (std::ferror(file_)) {
    error_ = kReadError;
    return nullptr;
  }
  return entry;
}

}  // namespace wytds
