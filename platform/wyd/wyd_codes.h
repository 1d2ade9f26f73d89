// Reason codes and option bits of the toolkit's queue, request and unit-of-
// work calls, each in one table. A failed call leaves its reason for
// wydGetLastError; callers act on the numbers, so they never change.
#ifndef ZEB_PLATFORM_WYD_WYD_CODES_H_
#define ZEB_PLATFORM_WYD_WYD_CODES_H_

#include <cstdint>

// X(name, value, text)
#define WYD_REASONS(X)                                                           \
  X(WYD_RC_OK, 0, "no error")                                                    \
  X(WYD_RC_HANDLE, 1, "the client handle is not valid")                          \
  X(WYD_RC_UNAVAILABLE, 2, "the toolkit's store is not configured or not usable") \
  X(WYD_RC_NO_TARGET, 3, "no server or conversation of that name is known")      \
  X(WYD_RC_BAD_BLOCK, 5, "a block is missing or malformed")                      \
  X(WYD_RC_BAD_NAME, 6, "a queue or server name is empty, too long or unprintable") \
  X(WYD_RC_QUEUE_HANDLE, 7, "the queue handle is not open for this client")      \
  X(WYD_RC_NOT_PERMITTED, 8, "the queue is not open for this kind of access")    \
  X(WYD_RC_REMOTE_INPUT, 13, "a remote queue cannot be opened for input")        \
  X(WYD_RC_NO_MESSAGE, 20, "no message or request is available")                 \
  X(WYD_RC_SECONDARY, 26, "see the secondary reason")                            \
  X(WYD_RC_TRUNCATED, 30, "the buffer is too small for the whole message")       \
  X(WYD_RC_QUEUE_FULL, 31, "the queue is at its depth limit")                    \
  X(WYD_RC_EXISTS, 32, "the queue exists already")                               \
  X(WYD_RC_STORAGE, 42, "the store could not be written (full disk or database error)") \
  X(WYD_RC_BUSY, 43, "another program holds the store; the call gave up waiting for it") \
  X(WYD_RC_NO_QUEUE, 66, "the queue does not exist")                             \
  X(WYD_RC_NO_THEME, 70, "the theme handle is not valid")

enum WydReason : uint32_t {
#define WYD_REASON_ENUM(name, value, text) name = value,
  WYD_REASONS(WYD_REASON_ENUM)
#undef WYD_REASON_ENUM
};

// The text of a reason; "unknown reason" for a number not in the table.
const char* wydReasonText(uint32_t reason);

// Return codes of the error block.
inline constexpr uint32_t WYD_RETURN_FAILED = 2;

// Open options of the storage-queue open block ("YDSQ" +8).
#define WYD_OPEN_OPTIONS(X)                                                          \
  X(WYD_OO_OUTPUT, 0x1, "puts")                                                      \
  X(WYD_OO_INPUT, 0x2, "destructive gets (refused on a remote queue: reason 13)")   \
  X(WYD_OO_BROWSE, 0x4, "browsing (refused on a remote queue: reason 13)")          \
  X(WYD_OO_EXCLUSIVE, 0x10, "exclusive input: accepted, not enforced")              \
  X(WYD_OO_TEMPORARY, 0x20, "a missing queue is made temporary: named when unnamed, " \
                            "deleted at its close or when its owner dies")           \
  X(WYD_OO_MUST_EXIST, 0x40, "a missing queue is an error (66) instead of being made " \
                             "from the model named at +144")

// Get options ("EBGO" +8). Other bits are accepted and have no effect.
#define WYD_GET_OPTIONS(X)                                                            \
  X(WYD_GO_WAIT, 0x8, "wait for a message up to the interval at +12 (ms, -1 no limit)") \
  X(WYD_GO_BROWSE_NEXT, 0x400, "browse the next message after the handle's cursor")   \
  X(WYD_GO_UNDER_CURSOR, 0x1000, "remove the message under the handle's cursor")

// Put options ("EBPO" +8). Other bits are accepted and have no effect.
#define WYD_PUT_OPTIONS(X) \
  X(WYD_PO_CORREL_FROM_OPTIONS, 0x2, "the correlation id is taken from the put options +40")

// Sync types ("EBSY" +12): NONE puts and gets outside the client's unit of
// work; LOCAL, GLOBAL and the default join it.
#define WYD_SYNC_TYPES(X)        \
  X(WYD_SYNC_NONE, 0, "none")    \
  X(WYD_SYNC_LOCAL, 1, "local")  \
  X(WYD_SYNC_GLOBAL, 2, "global")

// Flags of the message information block ("EBMI" +8).
#define WYD_INFO_FLAGS(X)                                         \
  X(WYD_MI_HAS_DATA, 0x1, "the request carries message data")     \
  X(WYD_MI_RECORD, 0x4, "the request is to be recorded")

// The storage queues' models.
inline constexpr const char WYD_MODEL_PERMANENT[] = "ZEBUPERMMODEL";
inline constexpr const char WYD_MODEL_TEMPORARY[] = "ZEBUTEMPMODEL";
inline constexpr uint32_t WYD_DEFAULT_DEPTH = 5000;

#define WYD_CODE_ENUM(name, value, text) name = value,
enum WydOpenOption : uint32_t { WYD_OPEN_OPTIONS(WYD_CODE_ENUM) };
enum WydGetOption : uint32_t { WYD_GET_OPTIONS(WYD_CODE_ENUM) };
enum WydPutOption : uint32_t { WYD_PUT_OPTIONS(WYD_CODE_ENUM) };
enum WydSyncType : uint32_t { WYD_SYNC_TYPES(WYD_CODE_ENUM) };
enum WydInfoFlag : uint32_t { WYD_INFO_FLAGS(WYD_CODE_ENUM) };
#undef WYD_CODE_ENUM

#endif  // ZEB_PLATFORM_WYD_WYD_CODES_H_
