// The trace facility: registry of units, filters and stores, and the writing
// of trace records.
#include "platform/fep/trc1.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/settings/settings.h"

namespace {

// Writer of the default store: standard error, one line per record.
void WriteToStandardError(void*, char* text, unsigned length, ...) {
  // Emit calls the writer under the registry's mutex, so the text and its newline aren't split by
  // another trace record.
  fwrite(text, 1, length, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

// Set while this thread hands a record to the stores, so that a trace made
// by a store's writer is dropped instead of deadlocking.
thread_local bool writing_record = false;

// Formats in up to two passes: the first fills a small buffer and measures, the second runs when
// the text didn't fit. A formatting error gives an empty text.
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
  // the second pass.
  va_copy(copy, args);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n excludes the terminating null: 255 characters still fit, 256 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string text(static_cast<size_t>(n), '\0');
  // The size + 1 lets vsnprintf put its null on the string's own terminator; without it the last
  // character would be cut.
  vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

// "2024-02-20 10:11:12.345 <thread> <component>:<line> "
std::string RecordHeader(const TRC1_Unit& unit, int line) {
  // The time is taken before Emit waits for the lock, so records of several threads may be written
  // slightly out of time order.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  // Whole milliseconds, cut off and not rounded: 345678901 ns gives ".345".
  return Format("%s.%03ld %d %s:%d ", stamp, now.tv_nsec / 1000000,
                static_cast<int>(gettid()), unit.Component(), line);
}

}  // namespace

// The state shared by all trace calls. The mutex guards the unit list, the filters and the stores;
// a unit's level is atomic because On() reads it without the lock. Whoever changes a filter must
// call RefreshLevels under the same lock, since units hold a computed copy of their level.
struct TRC1_Registry {
  struct Filter {
    std::string prefix;
    uint32_t level;
    bool active;
  };
  struct Store {
    std::string id;
    void* handle;
    TRC1_Writer writer;
    int storeClass;
  };

  std::mutex mutex;
  // Head of a list linked through the units' next_; the registry doesn't own them.
  TRC1_Unit* units = nullptr;
  // Entries are never removed, because a filter's handle is its index here.
  std::vector<Filter> filters;
  std::vector<Store> stores;

  // Never destroyed: threads may trace while the process ends.
  static TRC1_Registry& Get() {
    // The initialization of a local static runs once even with several threads, so units
    // constructed as statics in any source file find a complete registry.
    static TRC1_Registry* registry = new TRC1_Registry;
    return *registry;
  }

  TRC1_Registry() {
    stores.push_back({"FEP_TRC1", nullptr, WriteToStandardError, -1});
    // Needs neither lock nor RefreshLevels: no unit can be registered yet, and Add computes the
    // level of each one later.
    AddFiltersFromEnvironment();
  }

  // FEP_TRACE=prefix[:hexlevel],...
  void AddFiltersFromEnvironment() {
    const char* spec = SettingText("FEP_TRACE");
    if (spec == nullptr) return;
    // "ZEB.list:40,ZEB.net" gives a filter of level 0x40 for "ZEB.list" and one with all levels
    // for "ZEB.net".
    std::string rest = spec;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string item = rest.substr(0, comma);
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      size_t colon = item.find(':');
      uint32_t level = TRC1_LEVEL_ALL;
      if (colon != std::string::npos) {
        // Reads base 16; text without hexadecimal digits gives level 0, a filter that adds
        // nothing.
        level = static_cast<uint32_t>(strtoul(item.c_str() + colon + 1, nullptr, 16));
        item.resize(colon);
      }
      // Empty items, as between two commas, are skipped; an empty prefix would match every unit.
      if (!item.empty()) filters.push_back({item, level, true});
    }
  }

  // Caller holds mutex.
  uint32_t LevelOf(const char* component) const {
    // Active filters of levels 0x10 and 0x40 that both match give 0x50; with no match the unit is
    // off.
    uint32_t level = 0;
    for (const Filter& f : filters) {
      if (f.active && strncmp(component, f.prefix.c_str(), f.prefix.size()) == 0)
        level |= f.level;
    }
    return level;
  }

  // Caller holds mutex.
  void RefreshLevels() {
    for (TRC1_Unit* u = units; u != nullptr; u = u->next_)
      u->level_.store(LevelOf(u->component_), std::memory_order_relaxed);
  }

  // Linking and computing the level under one lock means that no filter change can fall between
  // them and be missed.
  void Add(TRC1_Unit* unit) {
    std::lock_guard<std::mutex> hold(mutex);
    unit->next_ = units;
    units = unit;
    unit->level_.store(LevelOf(unit->component_), std::memory_order_relaxed);
  }

  void Remove(TRC1_Unit* unit) {
    std::lock_guard<std::mutex> hold(mutex);
    unit->level_.store(0, std::memory_order_relaxed);
    // p points at the link that leads to the unit, so the head needs no special case.
    for (TRC1_Unit** p = &units; *p != nullptr; p = &(*p)->next_) {
      if (*p == unit) {
        *p = unit->next_;
        break;
      }
    }
  }

  // Caller holds mutex.
  Store* FindStore(const char* id, unsigned length) {
    // Compares by length, since the id need not end in a null. The pointer returned is valid only
    // while the lock is held: a new store may move the vector's contents.
    for (Store& s : stores) {
      if (s.id.size() == length && memcmp(s.id.data(), id, length) == 0) return &s;
    }
    return nullptr;
  }

  // Writes the record of unit to the stores that are on, unless the unit
  // has lost its level (bits, or every bit for 0) meanwhile: a trace point
  // tests its unit without the lock, and a filter suspended between that test
  // and this write must not let the record reach the stores of after it.
  void Emit(const TRC1_Unit& unit, uint32_t bits, std::string record) {
    // The mutex isn't recursive, so this test must come before the lock. The flag is per thread:
    // other threads wait for their turn instead of losing records.
    if (writing_record) return;
    writing_record = true;
    {
      std::lock_guard<std::mutex> hold(mutex);
      const uint32_t level = unit.level_.load(std::memory_order_relaxed);
      // With bits 0 the mask test always holds, so level != 0 decides. With bits 0x40, level 0x50
      // passes and level 0x10 doesn't.
      if (level != 0 && (level & bits) == bits) {
        for (const Store& s : stores) {
          if (s.storeClass != 0)
            s.writer(s.handle, record.data(), static_cast<unsigned>(record.size()));
        }
      }
    }
    writing_record = false;
  }

  int SetFilterActive(TRC1_FilterHandle handle, bool active) {
    std::lock_guard<std::mutex> hold(mutex);
    // Negative and too large handles are refused before they are used as an index.
    if (handle < 0 || static_cast<size_t>(handle) >= filters.size()) return -1;
    filters[handle].active = active;
    RefreshLevels();
    return 0;
  }
};

TRC1_Unit::TRC1_Unit(const char* component) : component_(component) {
  TRC1_Registry::Get().Add(this);
}

TRC1_Unit::~TRC1_Unit() { TRC1_Registry::Get().Remove(this); }

void TRC1_Sync(TRC1_Unit& unit, int line, const char* text) {
  // Passes bits 0: the record is written if the unit still has any level. A null text leaves just
  // the header.
  TRC1_Registry::Get().Emit(unit, 0, RecordHeader(unit, line) + (text ? text : ""));
}

void TRC1_Printf(TRC1_Unit& unit, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  TRC1_Registry::Get().Emit(unit, 0, RecordHeader(unit, line) + text);
}

void TRC1_Event(TRC1_Unit& unit, int line, TRC1_EventKind kind,
                const char* function) {
  // Unlike the other trace calls, this asks for the entry/exit bit, so a unit left with other bits
  // only drops the event.
  TRC1_Registry::Get().Emit(unit, TRC1_LEVEL_ENTRY_EXIT,
                            RecordHeader(unit, line) + (kind == TRC1_ENTRY ? "Entry " : "Exit ") +
                                (function ? function : ""));
}

void TRC1_Dump(TRC1_Unit& unit, int line, const char* label, const void* data,
               size_t length) {
  std::string record = RecordHeader(unit, line) +
                       Format("%s (%zu bytes)", label ? label : "", length);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Sixteen bytes a row, all in one record with embedded newlines. For 20 bytes the rows are 0000
  // and 0010, the second with 4 bytes and 12 blank cells.
  for (size_t row = 0; row < length; row += 16) {
    record += Format("\n  %04zX ", row);
    std::string text;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < length) {
        record += Format(" %02X", bytes[i]);
        // Bytes outside printable ASCII show as '.', so that they can't disturb the output.
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
      } else {
        // As wide as " %02X", which keeps the text column aligned in a short last row.
        record += "   ";
      }
    }
    record += "  " + text;
  }
  TRC1_Registry::Get().Emit(unit, 0, std::move(record));
}

int TRC1_RegisterStore(const char* id, unsigned length, void* handle,
                       TRC1_Writer writer, int storeClass) {
  if (id == nullptr || length == 0 || writer == nullptr) return -1;
  TRC1_Registry& registry = TRC1_Registry::Get();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // A known id keeps its place and gets the new handle, writer and class, so no store is listed
  // twice.
  if (TRC1_Registry::Store* s = registry.FindStore(id, length)) {
    *s = {s->id, handle, writer, storeClass};
  } else {
    registry.stores.push_back({std::string(id, length), handle, writer, storeClass});
  }
  return 0;
}

int TRC1_SetStoreClass(const char* id, unsigned length, int storeClass) {
  if (id == nullptr) return -1;
  TRC1_Registry& registry = TRC1_Registry::Get();
  std::lock_guard<std::mutex> hold(registry.mutex);
  TRC1_Registry::Store* s = registry.FindStore(id, length);
  if (s == nullptr) return -1;
  // Emit holds the same lock while it writes, so once a store is set to 0 here, no record reaches
  // it until it is switched on again.
  s->storeClass = storeClass;
  return 0;
}

int TRC1_NewFilter(TRC1_FilterHandle* handle, uint32_t level,
                   TRC1_Component component, int active, int, void*) {
  if (handle == nullptr || component.prefix == nullptr) return -1;
  TRC1_Registry& registry = TRC1_Registry::Get();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // strnlen stops at a null before length, so "ZEB" with length 8 gives the prefix "ZEB". Length 0
  // gives an empty prefix, which matches every unit.
  registry.filters.push_back(
      {std::string(component.prefix, strnlen(component.prefix, component.length)),
       level, active != 0});
  *handle = static_cast<TRC1_FilterHandle>(registry.filters.size() - 1);
  // Brings units that are already registered up to date; later ones get their level in Add.
  registry.RefreshLevels();
  return 0;
}

// Resuming an active filter changes nothing, as calls aren't counted: one suspend switches it off
// however often it was resumed.
int TRC1_ResumeFilter(TRC1_FilterHandle handle) {
  return TRC1_Registry::Get().SetFilterActive(handle, true);
}

int TRC1_SuspendFilter(TRC1_FilterHandle handle) {
  return TRC1_Registry::Get().SetFilterActive(handle, false);
}
