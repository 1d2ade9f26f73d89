// The framework's log and its padded-field helper.
#ifndef ZEB_PLATFORM_JOL_UVO_LOG_H_
#define ZEB_PLATFORM_JOL_UVO_LOG_H_

#include <string>

// Appends one message to the framework log: a line with the time, the
// message id, the text and the detail. The log is the file
// "<program>.log" in the folder named by QNUVO_LOG_PATH (the current folder
// when unset). Only a regular file of this user is appended to, never one
// reached through a link. Returns 0 when the line was written, -1
// otherwise.
int QNUVO_insert_log(const char* msgid, const char* text, const char* detail);

// Path of the framework log file of this process.
std::string QNUVO_log_file();

// Copies the blank-padded field of n characters into out (n + 1 bytes) with
// its trailing blanks removed and a terminating NUL.
void UVO_CopyUnpad(char* out, const char* field, int n);

#endif  // ZEB_PLATFORM_JOL_UVO_LOG_H_
