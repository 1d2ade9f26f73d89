// The platform's control block WYDYDTL and what hangs off it: the error
// handler block and the platform's function table.
//
// One block serves both of its uses:
//  - Call control of directory calls. The caller clears the block and points
//    `exception` at a WYDEXCEPTION holding its handler; a directory call that
//    fails fills the exception block's last failure and calls the handler
//    once before it returns.
//  - The control block that the platform hands to an exit or an inline-service
//    plug-in: the platform's handle, the user (anchor) word, the platform's
//    function table and its directory interface.
//
// The block only passes between the platform and code in the same process,
// so it holds real pointers.
#ifndef ZEB_PLATFORM_WYD_WYD_YDTL_H_
#define ZEB_PLATFORM_WYD_WYD_YDTL_H_

#include <cstdint>

class wydDirInterface;

// An error report: return code, operation, reason, position, severity, the
// reporting source line, then the function, version, source and detail
// texts (any of them may be null). The result is the handler's own.
using WYDERRORHANDLER = unsigned long (*)(unsigned long retCode, unsigned long opType,
                                          unsigned long reason, unsigned long position,
                                          unsigned long severity, unsigned long line,
                                          const char* function, const char* version,
                                          const char* file, const char* errorText);

struct WYDEXCEPTION {
  WYDERRORHANDLER handler;  // may be null
  // The last failure of a directory call, filled before the handler runs.
  uint32_t retCode;
  uint32_t reason;
};

// The platform's function table, slot k being the k-th member. Every call
// takes the control block's handle first and returns 1 for success.
// The blocks of the storage-queue and directory slots belong to their
// callers' formats and pass as untyped pointers.
struct WYDFUNCTIONS {
  // 0: allocates a block of size bytes into *block.
  int (*allocate)(uint32_t handle, uint32_t flags, uint32_t size, void** block);
  // 1: frees a block from allocate (its address) or a directory record read
  // through dirRead (the record's handle word).
  int (*release)(uint32_t handle, uintptr_t item);
  // 2, 3: not used by this system.
  void (*unused2)();
  void (*unused3)();
  // 4: reports an error to the platform.
  WYDERRORHANDLER error;
  // 5, 6, 7: open a storage queue, put one message to it, close it.
  int (*openQueue)(uint32_t handle, const void* request, uint32_t* queue);
  int (*putQueue)(uint32_t handle, uint32_t queue, void* putOptions, void* sync, void* descriptor);
  int (*closeQueue)(uint32_t handle, uint32_t* queue);
  // 8, 9: search the directory; read the entry found into a directory record.
  int (*dirSearch)(uint32_t handle, void* request, void* results);
  int (*dirRead)(uint32_t handle, void* query, void* record);
};

struct WYDYDTL {
  uint32_t handle;                // first argument of every function-table call
  void* anchor;                   // the exit's or plug-in's user word
  const WYDFUNCTIONS* functions;  // the platform's function table
  wydDirInterface* directory;     // the platform's directory interface
  WYDEXCEPTION* exception;        // error handler of directory calls, or null
};

#endif  // ZEB_PLATFORM_WYD_WYD_YDTL_H_
