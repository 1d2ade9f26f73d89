// Reading the LDIF text form of a directory: physical and logical lines, and
// the entry records of a file.
#ifndef ZEB_DIRAGENT_DIRLIB_LDIF_READER_H_
#define ZEB_DIRAGENT_DIRLIB_LDIF_READER_H_

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/entry_arena.h"

namespace wytds {

// Reads one physical line without its line feed and a carriage return before
// it; a last line without line feed counts. False at the end of the file.
bool getline(FILE* file, std::string& line);

// One copy of each attribute name, shared by the entries read with it; it
// must outlive them.
class LdifNames {
 public:
  const char* intern(std::string_view name);

 private:
  std::set<std::string, std::less<>> names_;
};

// Reads the entries of an LDIF file. Between entries every line that is not a
// "dn:" line is skipped ("version: 1", empty lines); inside one an empty line
// or the end of the file ends it, comment lines are skipped and so are lines
// without ':'. "name:: " values are base64; change records, URL values
// ("name:< ") and names the writer would refuse are errors. Each value is
// copied once, into the entry.
class LdifReader {
 public:
  // Attribute names come from names when given, else each entry owns its own.
  // With an arena the entries are made in it for a tree, which keeps DNs in
  // canonical form: their DNs are read into that form (dn_normalize).
  explicit LdifReader(FILE* file, LdifNames* names = nullptr, EntryArena* arena = nullptr)
      : file_(file), names_(names), arena_(arena) {}
  ~LdifReader();
  LdifReader(const LdifReader&) = delete;
  LdifReader& operator=(const LdifReader&) = delete;

  // The next logical line: a physical line and its continuation lines (lines
  // that begin with a blank or tab and have more), trailing blanks removed.
  // The view holds until the next call.
  bool readline(std::string_view& line);
  bool readline(std::string& line);

  // The next entry, its DN and values owned by it (or by the arena) as read;
  // values holding a NUL byte are binary, the others text. Null at the end of
  // the file, and on an error, which error() then names.
  std::unique_ptr<DEntry> readEntry();
  const char* error() const { return error_; }
  // The first physical line of the logical line read last.
  int lineNumber() const { return lineNumber_; }

 private:
  // The file is read in blocks of this size into one buffer, where lines are
  // cut and continuation lines joined in place.
  static constexpr size_t kBlock = 128 << 10;
  // A buffer grown above this size for a long line goes back to the block
  // size once its bytes are used, and a decoded value above it is released,
  // so that a huge value is not held twice.
  static constexpr size_t kKeptBuffer = 1 << 20;

  // The next physical line, [begin, end) of the buffer without its line feed
  // and a carriage return before it; false at the end of the file.
  bool readPhysical(size_t& begin, size_t& end);
  // Reads more of the file behind what is in the buffer, first moving the
  // bytes from pinned_ on to its front; false when the file has no more.
  bool readMore();
  Attribute* attributeNamed(std::string_view name);
  // An object of the entry being read: in the arena, or on the heap.
  template <class T, class... Args>
  T* make(Args&&... args) {
    return arena_ ? arena_->make<T>(std::forward<Args>(args)...) : new T(std::forward<Args>(args)...);
  }
  // A copy of bytes with a NUL after them, and its release rule.
  char* copy(std::string_view bytes) const;
  FreeFn owned() const { return arena_ ? nullptr : check_free; }
  // Appends one copy of bytes: text, or binary when it holds a NUL.
  void addValue(Attribute& attribute, std::string_view bytes);

  FILE* file_;
  LdifNames* names_;
  EntryArena* arena_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t filled_ = 0;  // bytes of the file in the buffer
  size_t next_ = 0;    // where the next physical line begins
  // The logical line being read, [pinned_, lineEnd_): bytes before it may be
  // dropped when reading more.
  size_t pinned_ = 0;
  size_t lineEnd_ = 0;
  bool atEnd_ = false;  // the whole file is in the buffer
  // The physical line read ahead, to see whether it continues the last one.
  size_t aheadBegin_ = 0;
  size_t aheadEnd_ = 0;
  bool haveAhead_ = false;
  bool started_ = false;
  std::string decoded_;
  // The attributes of the entry being read, by name as read.
  std::vector<std::pair<std::string_view, Attribute*>> attributes_;
  int physicalLines_ = 0;
  int lineNumber_ = 0;
  const char* error_ = nullptr;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_LDIF_READER_H_
