// The system's result codes. Agent operations return a ZebReason, 0 for
// success; an error report carries 10000 + code. Two groups share the number
// range: runtime failures (ZEBRC_FAILED_, ZEBRC_THREAD_) and results of
// automation commands (ZEBRC_CMD_); 10, 40, 80 and 81 belong to both, and the
// code name in a report tells which is meant.
#ifndef ZEB_FOUNDATION_BASE_ZEB_REASON_H_
#define ZEB_FOUNDATION_BASE_ZEB_REASON_H_

#include <cstddef>

// X(name, code): every named code, in ascending order of code.
#define ZEB_REASON_TABLE(X)                  \
  X(ZEBRC_FAILED_NOROOM, 1)                  \
  X(ZEBRC_FAILED_TERMINATED, 3)              \
  X(ZEBRC_FAILED_ANCHOR_CREATE, 4)           \
  X(ZEBRC_FAILED_NEW, 6)                     \
  X(ZEBRC_FAILED_SHM_CREATE, 7)              \
  X(ZEBRC_FAILED_SHM_READ, 9)                \
  X(ZEBRC_FAILED_SHM_WRITE, 10)              \
  X(ZEBRC_CMD_INSUFFICIENT_RESOURCES, 10)    \
  X(ZEBRC_FAILED_DQ_CREATE, 11)              \
  X(ZEBRC_FAILED_DQ_READ, 12)                \
  X(ZEBRC_FAILED_DQ_WRITE, 13)               \
  X(ZEBRC_FAILED_DQ_LOCK, 14)                \
  X(ZEBRC_FAILED_DQ_UNLOCK, 15)              \
  X(ZEBRC_FAILED_DQ_WAIT, 16)                \
  X(ZEBRC_FAILED_DQ_RAISE, 17)               \
  X(ZEBRC_FAILED_DQ_NOROOM, 18)              \
  X(ZEBRC_FAILED_DQ_TOOSMALL, 19)            \
  X(ZEBRC_CMD_INVALID_COMMAND, 20)           \
  X(ZEBRC_CMD_NAME_MISSING, 21)              \
  X(ZEBRC_FAILED_LOCK_CREATE, 22)            \
  X(ZEBRC_FAILED_UNLOCK, 23)                 \
  X(ZEBRC_FAILED_LOCK, 24)                   \
  X(ZEBRC_FAILED_EVENT_CREATE, 25)           \
  X(ZEBRC_FAILED_WAIT, 26)                   \
  X(ZEBRC_FAILED_RAISE, 27)                  \
  X(ZEBRC_FAILED_THREAD, 29)                 \
  X(ZEBRC_THREAD_LOCK, 31)                   \
  X(ZEBRC_THREAD_CREATE, 38)                 \
  X(ZEBRC_THREAD_NEW, 40)                    \
  X(ZEBRC_CMD_NAME_NOTFOUND, 40)             \
  X(ZEBRC_THREAD_NO_ROOM, 42)                \
  X(ZEBRC_FAILED_FILE_OPEN, 43)              \
  X(ZEBRC_FAILED_FILE_WRITE, 45)             \
  X(ZEBRC_CMD_INVALID_TRACE, 50)             \
  X(ZEBRC_CMD_INVALID_TRACE_OPTION, 51)      \
  X(ZEBRC_CMD_NOT_CLIENT, 53)                \
  X(ZEBRC_CMD_INVALID_COST_OPTION, 62)       \
  X(ZEBRC_FAILED_NOTONLIST, 71)              \
  X(ZEBRC_FAILED_LDAPCONNECT, 76)            \
  X(ZEBRC_FAILED_LDAPGET, 77)                \
  X(ZEBRC_FAILED_CONFIG, 79)                 \
  X(ZEBRC_FAILED_ALLOCATION, 80)             \
  X(ZEBRC_CMD_AUTOSTOP_LDAP_FAILURE, 80)     \
  X(ZEBRC_FAILED_LOGIC, 81)                  \
  X(ZEBRC_CMD_AUTOSTART_LDAP_FAILURE, 81)    \
  X(ZEBRC_CMD_AUTOSTART_OFF, 82)             \
  X(ZEBRC_CMD_AUTOSTART_WRONG_ENV, 83)       \
  X(ZEBRC_CMD_AUTOSTART_FAILED, 84)          \
  X(ZEBRC_CMD_AUTOSTART_NO_SUBSYSTEM, 85)    \
  X(ZEBRC_FAILED_NOROOMSUBSYSTEM, 86)        \
  X(ZEBRC_FAILED_DQ_QUEUE_ALLOC, 91)         \
  X(ZEBRC_FAILED_DQ_QUEUE_TOO_BIG, 92)       \
  X(ZEBRC_FAILED_SHM_EXPAND, 93)             \
  X(ZEBRC_CMD_NOT_SERVER, 100)               \
  X(ZEBRC_CMD_LDAP_NOTAVAIL, 101)            \
  X(ZEBRC_CMD_MASTER_NOTAVAIL, 102)          \
  X(ZEBRC_CMD_INVALID_USER_PASSWD, 103)      \
  X(ZEBRC_CMD_READ_FAILURE, 104)             \
  X(ZEBRC_CMD_MODIFY_FAILURE, 105)

#define ZEB_REASON_ENUMERATOR(name, code) name = code,
enum ZebReason : unsigned {
  ZEBRC_OK = 0,
  ZEB_REASON_TABLE(ZEB_REASON_ENUMERATOR)
};
#undef ZEB_REASON_ENUMERATOR

// Codes without a name, used only as results.
enum ZebResult : unsigned {
  ZEB_THREAD_OK = 30,          // pool: started; for a handle: its routine runs
  ZEB_THREAD_INVALID = 33,     // pool: the handle names no thread of the pool
  ZEB_THREAD_STALE = 34,       // pool: the handle's thread runs a later routine
  ZEB_THREAD_INACTIVE = 37,    // pool: routine finished, or caller not a pool thread
  ZEB_CMD_NOT_ACTIVE = 52,     // command: the element is not active
  ZEB_CMD_COST_NOT_NUMBER = 63,  // command: the cost value is not a number
  ZEB_DQ_CACHED = 87,          // data queue: record kept in the writer's cache
  ZEB_NO_SUBSYSTEM = 88,       // process start: no connected subsystem of that name
  ZEB_START_FAILED = 89,       // process record: the process cannot be started
};

// One named code.
struct ZebReasonName {
  unsigned code;
  const char* name;
};

#define ZEB_REASON_NAME_ENTRY(name, code) {code, #name},
inline constexpr ZebReasonName kZebReasonNames[] = {
    ZEB_REASON_TABLE(ZEB_REASON_NAME_ENTRY)};
#undef ZEB_REASON_NAME_ENTRY

inline constexpr size_t kZebReasonCount =
    sizeof kZebReasonNames / sizeof kZebReasonNames[0];

// The name of an automation command's result: "ZEBRC_OK" for 0, the
// ZEBRC_CMD_ name of a code that has one, "ZEB_CMD_NOT_ACTIVE" and
// "ZEB_CMD_COST_NOT_NUMBER" for 52 and 63; null for any other code.
constexpr const char* CommandResultName(unsigned code) {
  if (code == ZEBRC_OK) return "ZEBRC_OK";
  if (code == ZEB_CMD_NOT_ACTIVE) return "ZEB_CMD_NOT_ACTIVE";
  if (code == ZEB_CMD_COST_NOT_NUMBER) return "ZEB_CMD_COST_NOT_NUMBER";
  constexpr char kPrefix[] = "ZEBRC_CMD_";
  for (const ZebReasonName& entry : kZebReasonNames) {
    bool command = true;
    for (size_t i = 0; i + 1 < sizeof kPrefix && command; ++i) command = entry.name[i] == kPrefix[i];
    if (command && entry.code == code) return entry.name;
  }
  return nullptr;
}

#endif  // ZEB_FOUNDATION_BASE_ZEB_REASON_H_
