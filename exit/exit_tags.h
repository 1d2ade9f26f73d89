// Theme tag numbering: the table of themes that one platform process works
// on, and the numbering of the tag of each step of a message through the
// process.
#ifndef ZEB_EXIT_EXIT_TAGS_H_
#define ZEB_EXIT_EXIT_TAGS_H_

#include <cstdint>
#include <vector>

#include "exit/exit_platform.h"

// The platform's call types that the numbering treats specially.
enum WYDCALLTYPE : uint32_t {
  WYDCALLTYPE_PUTREQUEST = 1,
  WYDCALLTYPE_GETREQUEST = 2,
  WYDCALLTYPE_PUTRESPONSE = 3,
  WYDCALLTYPE_TERMINATE = 9,
  WYDCALLTYPE_CLOSEHANDLE = 13,
  WYDCALLTYPE_BUILDTHEME = 23,
};

// Longest tag that the numbering writes.
inline constexpr unsigned ZEB_TAG_MAX = 135;

// The trace name of a call type; null for values without one.
const char* CallTypeName(uint32_t function);

// One theme of the process. An entry is in use while References is above 0.
struct ThemeEntry {
  WYDTAGREQUEST request;   // the request that created the entry; its Tag is the theme's tag
  uint32_t next;           // next free entry while free; the capacity ends the list
  uint32_t References;     // holders of the theme in this process
  uint32_t MaxReferences;  // holders counted since the entry was created
  uint32_t branches;       // the last number given to a branch of the theme
};

class ThemeTable {
 public:
  // Ten free entries.
  ThemeTable();

  // A free entry number, growing the table when none is free.
  uint32_t GetNextThemeInfo();
  // Returns an in-use entry to the tail of the free list; a number outside
  // the table or of a free entry changes nothing.
  void ReleaseThemeInfo(uint32_t number);
  // Grows the table by ten free entries.
  void AddThemeInfo();

  // Numbers one step: writes the next tag and the theme's Index into
  // request. A request whose Index is past the table is left unchanged; one
  // whose Index names a released entry is numbered without adding or
  // releasing a holder.
  void SetTag(WYDTAGREQUEST* request);

  uint32_t Capacity() const { return static_cast<uint32_t>(entries_.size()); }
  const ThemeEntry& Entry(uint32_t number) const { return entries_[number]; }

 private:
  bool InUse(uint32_t number) const {
    return number < Capacity() && entries_[number].References != 0;
  }

  std::vector<ThemeEntry> entries_;
  uint32_t head_ = 0;  // first free entry; the capacity when none
  uint32_t tail_ = 0;  // last free entry
};

#endif  // ZEB_EXIT_EXIT_TAGS_H_
