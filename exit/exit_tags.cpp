// Theme tag numbering.
#include "exit/exit_tags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBS.tags")

namespace {

constexpr uint32_t kGrowth = 10;

const char* const kCallTypeNames[] = {
    "WYDCALLTYPE_APPLICATION",     "WYDCALLTYPE_PUTREQUEST",     "WYDCALLTYPE_GETREQUEST",
    "WYDCALLTYPE_PUTRESPONSE",     "WYDCALLTYPE_GETRESPONSE",    "WYDCALLTYPE_BRIDGEPUT",
    "WYDCALLTYPE_BRIDGEGET",       "WYDCALLTYPE_PUTEXCEPTION",   "WYDCALLTYPE_INITIALIZE",
    "WYDCALLTYPE_TERMINATE",       "WYDCALLTYPE_COMMIT",         "WYDCALLTYPE_ROLLBACK",
    "WYDCALLTYPE_FREEBUFFER",      "WYDCALLTYPE_CLOSEHANDLE",    "WYDCALLTYPE_INTERPRETMSG",
    "WYDCALLTYPE_WRITELOG",        "WYDCALLTYPE_SENDALERT",      "WYDCALLTYPE_OPENSTORAGEQ",
    "WYDCALLTYPE_CLOSESTORAGEQ",   "WYDCALLTYPE_DELETESTORAGEQ", "WYDCALLTYPE_PUTTOSTORAGEQ",
    "WYDCALLTYPE_GETFROMSTORAGEQ", "WYDCALLTYPE_QUERYTHEME",     "WYDCALLTYPE_BUILDTHEME",
    "WYDCALLTYPE_PURGEQTOEMS",     "WYDCALLTYPE_REPORTERROR",    "WYDCALLTYPE_QUERYCONTEXT",
    "WYDCALLTYPE_SETLDAPSERVICE",  "WYDCALLTYPE_SETILSDATA",     "WYDCALLTYPE_GETILSDATA",
    "WYDCALLTYPE_DIRLOOKUP",       "WYDCALLTYPE_DIRGETDN",       "WYDCALLTYPE_DIRUPDATEITEM",
    "WYDCALLTYPE_DIRDELETEITEM",   "WYDCALLTYPE_DIRGETMODCOUNT", "WYDCALLTYPE_GETBUFFER",
    "WYDCALLTYPE_XPORTDATA",       "WYDCALLTYPE_QMGRCONNECT",
};
static_assert(sizeof kCallTypeNames / sizeof kCallTypeNames[0] == 38);

struct OptionName {
  uint32_t bit;
  const char* name;
};
constexpr OptionName kOptionNames[] = {
    {WYDSMOPT_PEEK, "WYDSMOPT_PEEK"},
    {WYDSMOPT_CLOSETHEME, "WYDSMOPT_CLOSETHEME"},
};

// The tag text of a request, which the platform terminates within its field.
std::string TagText(const char* tag) {
  return std::string(tag, strnlen(tag, sizeof(WYDTAGREQUEST::Tag)));
}

// The next hop of tag: the text up to and including its last period, then
// the number after it plus 1; "0" when the period is missing, first or last.
std::string HopTag(const std::string& tag) {
  size_t period = tag.rfind('.');
  if (period == std::string::npos || period == 0 || period + 1 == tag.size()) {
    ZEB_FLOW("Period was not found");
    return "0";
  }
  // atoi's reading, without its overflow: the digits wrap as an int would.
  long number = strtol(tag.c_str() + period + 1, nullptr, 10);
  unsigned next = static_cast<unsigned>(number) + 1u;
  return tag.substr(0, period + 1) + std::to_string(static_cast<int>(next));
}

// Writes text, cut to the longest tag, into a tag field.
void StoreTag(char* field, const std::string& text) {
  snprintf(field, ZEB_TAG_MAX + 1, "%s", text.c_str());
}

}  // namespace

const char* CallTypeName(uint32_t function) {
  return function < sizeof kCallTypeNames / sizeof kCallTypeNames[0] ? kCallTypeNames[function]
                                                                     : nullptr;
}

ThemeTable::ThemeTable() { AddThemeInfo(); }

void ThemeTable::AddThemeInfo() {
  uint32_t first = Capacity();
  uint32_t capacity = first + kGrowth;
  entries_.resize(capacity);
  for (uint32_t n = first; n < capacity; ++n) {
    ThemeEntry& entry = entries_[n];
    entry = ThemeEntry{};
    entry.next = n + 1;
  }
  // An empty free list has the old capacity as its head, which is now the
  // first new entry; otherwise the new entries follow the tail.
  if (head_ != first) entries_[tail_].next = first;
  tail_ = capacity - 1;
}

uint32_t ThemeTable::GetNextThemeInfo() {
  if (head_ == Capacity()) AddThemeInfo();
  uint32_t number = head_;
  head_ = entries_[number].next;
  return number;
}

void ThemeTable::ReleaseThemeInfo(uint32_t number) {
  if (number >= Capacity()) return;
  ThemeEntry& entry = entries_[number];
  entry.References = 0;
  entry.MaxReferences = 0;
  entry.branches = 0;
  entry.next = Capacity();
  if (head_ == Capacity()) {
    head_ = number;
  } else {
    entries_[tail_].next = number;
  }
  tail_ = number;
}

void ThemeTable::SetTag(WYDTAGREQUEST* request) {
  ZEB_ENTRY("zebSysSetTag");
  uint32_t options = request->Options;
  uint32_t function = request->Function;
  ZEB_FLOW("Index = %X, Options = %X, Function = %X", request->Index, options, function);
  for (const OptionName& option : kOptionNames) {
    if (options & option.bit) ZEB_FLOW("Option = %s", option.name);
  }
  if (const char* name = CallTypeName(function)) ZEB_FLOW("CallType = %s", name);

  if (function == WYDCALLTYPE_BUILDTHEME) {
    if (options != WYDSMOPT_NONE) {
      ZEB_FLOW("Unexpected option received for WYDCALLTYPE_BUILDTHEME");
      return;
    }
    if (request->Index == 0) {
      ZEB_FLOW("Resurrected item, worry about it when put");
      return;
    }
  }

  bool isNew = false;
  bool released = false;  // the Index names an entry on the free list
  uint32_t number;
  if (request->Index != 0) {
    number = request->Index - 1;
    // The Index comes from the platform: one past the table is refused. One
    // of a released theme is numbered all the same, but its holders are
    // left alone: the entry must not come into use on the free list, nor
    // be freed twice.
    if (number >= Capacity()) {
      ZEB_FLOW("Index %X names no theme entry, request ignored", request->Index);
      return;
    }
    released = !InUse(number);
    if (released) ZEB_FLOW("Index %X names a released theme", request->Index);
    ZEB_FLOW("References = %X, MaxReferences = %X", entries_[number].References,
             entries_[number].MaxReferences);
  } else {
    number = GetNextThemeInfo();
    request->Index = number + 1;
    ThemeEntry& created = entries_[number];
    created.References += 1;
    created.MaxReferences += 1;
    created.branches = 0;  // a step of a released theme may have counted one
    created.request = *request;
    isNew = true;
    ZEB_FLOW("References = 0, MaxReferences = 0, Index = %X", request->Index);
  }
  ThemeEntry& entry = entries_[number];

  if (function == WYDCALLTYPE_BUILDTHEME) {
    if (!released) {
      entry.References += 1;
      entry.MaxReferences += 1;
    }
    return;
  }

  bool closes = function == WYDCALLTYPE_TERMINATE || function == WYDCALLTYPE_CLOSEHANDLE;
  bool branches = closes || options == WYDSMOPT_PEEK || function == WYDCALLTYPE_PUTREQUEST ||
                  (function == WYDCALLTYPE_PUTRESPONSE && (options == WYDSMOPT_NONE || isNew));
  if (function == WYDCALLTYPE_PUTRESPONSE && !branches)
    branches = entry.branches != 0 || entry.MaxReferences > 1;

  std::string tag;
  if (!branches) {
    tag = HopTag(TagText(request->Tag));
  } else if (closes) {
    tag = TagText(request->Tag) + ".CLOSETHEME.0";
  } else if (function == WYDCALLTYPE_PUTREQUEST) {
    entry.branches += 1;
    tag = std::to_string(entry.branches) + ".0";
  } else {
    entry.branches += 1;
    tag = TagText(entry.request.Tag) + "." + std::to_string(entry.branches) + ".0";
  }
  StoreTag(request->Tag, tag);
  ZEB_FLOW("%s : %s\n", branches ? "Branching" : "Hop      ", request->Tag);
  if (function == WYDCALLTYPE_GETREQUEST) StoreTag(entry.request.Tag, tag);

  bool holderEnds = function == WYDCALLTYPE_CLOSEHANDLE || function == WYDCALLTYPE_TERMINATE ||
                    function == WYDCALLTYPE_PUTRESPONSE || function == WYDCALLTYPE_PUTREQUEST;
  if (holderEnds && options == WYDSMOPT_CLOSETHEME && !released) {
    entry.References -= 1;
    if (entry.References == 0) ReleaseThemeInfo(number);
  }
  ZEB_FLOW("Index = %X, References = %X, MaxReferences = %X", request->Index, entry.References,
           entry.MaxReferences);
}
