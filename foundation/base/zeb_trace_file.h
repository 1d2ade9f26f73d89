// The diagnostics trace files: one file per kind ("DT" for the dynamic
// trace, "SS" for the snapshot) in the folder QNUVO_LOG_PATH, named after
// the host and the program, with one generation of history:
// <host>.<program>.<kind>0 is the running process's file,
// <host>.<program>.<kind>1 the previous run's. The program's name keeps
// the two agents of a host (zebapipe, zebadir) out of each other's files.
#ifndef ZEB_FOUNDATION_BASE_ZEB_TRACE_FILE_H_
#define ZEB_FOUNDATION_BASE_ZEB_TRACE_FILE_H_

#include <cstdio>
#include <string>

// Longest host part, and longest program part, of a file name.
inline constexpr size_t ZEB_LOG_HOST_MAX = 32;

// The common start of the file names: folder (the value of QNUVO_LOG_PATH,
// "./" when unset or empty, "/" appended when missing), the host name
// ("apmgrlog" when host is null or empty), ".", the program's name and "."
// (neither when program is null or empty). Host and program are cut to
// ZEB_LOG_HOST_MAX characters, with every character but letters and digits
// replaced by "_".
std::string LogNameBase(const char* folder, const char* host, const char* program);

// Opens a new generation-0 file of kind for writing, after the previous
// run's file has moved to generation 1. The program's name is the name it
// was started under (argv[0] without its folder). The file is created anew with mode
// 0640, never through a link. Stores its name in nameOut when given.
// Returns null when it cannot be opened or the previous file cannot move.
FILE* CreateLog(const char* kind, std::string* nameOut);

// A trace store's writer: writes the record to file (a FILE*) with a final
// newline and flushes it; nothing when file is null.
void WriteToFile(void* file, char* text, unsigned length, ...);

#endif  // ZEB_FOUNDATION_BASE_ZEB_TRACE_FILE_H_
