// The audit-log utility's numbered messages: the catalogue, their output on
// standard output and their copy to the platform's user log.
#ifndef ZEB_AUDITLOG_ZEBU_MESSAGES_H_
#define ZEB_AUDITLOG_ZEBU_MESSAGES_H_

#include <cstddef>
#include <cstdint>

struct MsgEntry {
  uint32_t id;        // 0 only in the last entry
  int32_t blankLines; // empty lines printed before the message
  const char* text;   // template; %1 .. %5 mark the arguments
};

// The catalogue, in its order; the last entry (id 0) answers for numbers
// that the catalogue lacks.
extern const MsgEntry MsgTable[80];

// True when ZEBUUSERLOG was exactly "yes" at start: messages are then also
// copied to the platform's user log.
extern const bool bUserLog;

// Prints message id with its blank lines and the prefix "ZEBU%04d ",
// arguments a1 .. a5 in place of %1 .. %5 (a null argument prints as
// empty). Message 1000 also prints the start banner and records the start
// time; 1012 prints the shut-down banner with the elapsed time; 1013 goes
// to the user log only.
void displayMsg(int id, const char* a1 = nullptr, const char* a2 = nullptr,
                const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr);

// Appends text to the platform's user log through the client toolkit.
void zebuWriteUserLog(const char* text);

struct WYDERROR;

// Room for the text of a toolkit error: two 32-bit numbers, a colon and
// the terminator.
inline constexpr size_t ZEBU_ERROR_TEXT_SIZE = 22;

// The return code and the reason of error (the calling thread's last error
// when null) as "rc:reason"; a code that the block marks invalid is left
// out. Returns buffer, which holds ZEBU_ERROR_TEXT_SIZE characters.
char* zebuFormatError(char* buffer, const WYDERROR* error);

#endif  // ZEB_AUDITLOG_ZEBU_MESSAGES_H_
