// The framework's trace facility: trace units with level bits, stores that
// receive trace records, and filters that raise the levels of the units whose
// component name begins with a prefix.
//
// A trace point is on when all of its level bits are set in its unit's level.
// The test is an inline load and mask, so a trace point of a unit that is off
// costs next to nothing; callers test On() before they format anything:
//
//   static TRC1_Unit unit("ZEB.list");
//   if (unit.On(TRC1_LEVEL_FLOW)) TRC1_Printf(unit, __LINE__, "count %d", n);
//
// A unit's level is the union of the levels of the active filters that match
// its component name. Every record goes to every store whose class is not 0,
// if its unit is still on when the facility writes it (an entry or exit
// event: still on for entry and exit): the facility tests the unit again
// under its lock, so that a record whose trace point saw the unit on just
// before a filter switched it off is dropped, and never reaches the stores
// of after the change.
// The facility registers its default store "FEP_TRC1" (class -1), which writes
// to standard error. The environment variable FEP_TRACE creates active filters
// at start: a comma-separated list of prefix[:hexlevel] (level default: all).
#ifndef ZEB_PLATFORM_FEP_TRC1_H_
#define ZEB_PLATFORM_FEP_TRC1_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

// Level bits of the trace convention.
inline constexpr uint32_t TRC1_LEVEL_DUMP = 0x10;        // object dumps
inline constexpr uint32_t TRC1_LEVEL_ENTRY_EXIT = 0x40;  // entry and exit
inline constexpr uint32_t TRC1_LEVEL_FLOW = 0x40000041;  // flow details
inline constexpr uint32_t TRC1_LEVEL_ARGS = 0x40000841;  // arguments
inline constexpr uint32_t TRC1_LEVEL_ALL = 0xFFFFFFFF;

// One component's trace switch. Units live as long as the code that traces
// through them (usually one static unit per source file); a unit registers
// itself when constructed and leaves the facility when destroyed.
class TRC1_Unit {
 public:
  explicit TRC1_Unit(const char* component);
  ~TRC1_Unit();
  TRC1_Unit(const TRC1_Unit&) = delete;
  TRC1_Unit& operator=(const TRC1_Unit&) = delete;

  // True when every bit of bits is set in the unit's level.
  bool On(uint32_t bits) const {
    return (level_.load(std::memory_order_relaxed) & bits) == bits;
  }
  uint32_t Level() const { return level_.load(std::memory_order_relaxed); }
  const char* Component() const { return component_; }

 private:
  friend struct TRC1_Registry;
  const char* component_;
  std::atomic<uint32_t> level_{0};
  TRC1_Unit* next_ = nullptr;
};

// Writes one plain text record.
void TRC1_Sync(TRC1_Unit& unit, int line, const char* text);

// Writes one record formatted as by printf.
void TRC1_Printf(TRC1_Unit& unit, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Entry and exit events of a function.
enum TRC1_EventKind { TRC1_ENTRY = 1, TRC1_EXIT = 2 };
void TRC1_Event(TRC1_Unit& unit, int line, TRC1_EventKind kind,
                const char* function);

// Writes a labelled hexadecimal dump of length bytes.
void TRC1_Dump(TRC1_Unit& unit, int line, const char* label, const void* data,
               size_t length);

// Traces the entry of a function now and its exit when the scope ends, when
// the unit's entry/exit bit is on.
class TRC1_Scope {
 public:
  TRC1_Scope(TRC1_Unit& unit, int line, const char* function)
      : unit_(unit), function_(function), line_(line) {
    if (unit_.On(TRC1_LEVEL_ENTRY_EXIT))
      TRC1_Event(unit_, line_, TRC1_ENTRY, function_);
  }
  ~TRC1_Scope() {
    if (unit_.On(TRC1_LEVEL_ENTRY_EXIT))
      TRC1_Event(unit_, line_, TRC1_EXIT, function_);
  }
  TRC1_Scope(const TRC1_Scope&) = delete;
  TRC1_Scope& operator=(const TRC1_Scope&) = delete;

 private:
  TRC1_Unit& unit_;
  const char* function_;
  int line_;
};

// A store's writer: receives each record routed to the store, without a
// trailing newline. Called for one record at a time, never concurrently; a
// trace made from inside a writer is dropped.
typedef void (*TRC1_Writer)(void* handle, char* text, unsigned length, ...);

// Registers (or replaces) the store named by the first length characters of
// id; storeClass is its first class (0: receives nothing yet). Returns 0, or
// -1 for an empty id or a null writer.
int TRC1_RegisterStore(const char* id, unsigned length, void* handle,
                       TRC1_Writer writer, int storeClass);

// Sets the class of a store: 0 switches it off, any other value on. Returns 0,
// or -1 when no store has that id.
int TRC1_SetStoreClass(const char* id, unsigned length, int storeClass);

// The units a filter applies to: those whose component name begins with the
// first length characters of prefix. The third word is reserved (0).
struct TRC1_Component {
  const char* prefix;
  unsigned length;
  unsigned reserved;
};

typedef int TRC1_FilterHandle;

// Creates a filter that adds level to the matching units while it is active;
// active 1 starts it active, 0 suspended. The last two arguments are
// reserved (0). Filters live until the process ends. Returns 0 with the
// handle set, or -1.
int TRC1_NewFilter(TRC1_FilterHandle* handle, uint32_t level,
                   TRC1_Component component, int active, int reserved,
                   void* reserved2);

// Activate or suspend a filter. Return 0, or -1 for an unknown handle.
int TRC1_ResumeFilter(TRC1_FilterHandle handle);
int TRC1_SuspendFilter(TRC1_FilterHandle handle);

#endif  // ZEB_PLATFORM_FEP_TRC1_H_
