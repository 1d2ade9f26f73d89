// Result codes of the framework stand-in's calls.
#ifndef ZEB_PLATFORM_JOL_JOL_CODES_H_
#define ZEB_PLATFORM_JOL_JOL_CODES_H_

// 0 is success everywhere; every other code names one refusal.
enum JolResult : int {
  JOL_OK = 0,
  JOL_BAD_ARGUMENT = 0x4A4F0001,       // a null, empty or oversized argument
  JOL_DUPLICATE_TABLE = 0x4A4F0002,    // a table of that name is registered
  JOL_NOT_FOUND = 0x4A4F0003,          // no such timer, column, filter or subnode
  JOL_ROW_NO_SIZE = 0x4A4F0004,        // InsertRow before SetRowSize
  JOL_ROW_LIMIT = 0x4A4F0005,          // the request holds the most rows allowed
  JOL_HANDLE_NOT_IN_USE = 0x4A4F0006,  // Dispatch without UseHandle
  JOL_NO_CALLBACK = 0x4A4F0007,        // no command callback for the product
  JOL_BUSY = 0x4A4F0008,               // jolmain is already running
  JOL_FAULT = 0x4A4F0009,              // a callback ended with an exception
};

#endif  // ZEB_PLATFORM_JOL_JOL_CODES_H_
