// The control channel's line protocol, shared by the agent and jolctl.
//
// A client sends one request per line: words separated by blanks. A word that
// is empty or holds a blank, a double quote, a backslash or a byte outside
// the printable ASCII range is written in double quotes, with \\, \", \t, \n,
// \r and \xHH escapes. The agent answers with data lines and ends its answer
// with one line "OK" or "OK <text>" on success, or "ERR <message>".
//
// Requests ([...] optional, ... repeatable):
//   help
//   tables                               TABLE lines
//   columns TABLE                        TABLE and COLUMN lines
//   subnodes                             SUBNODE lines
//   identity                             IDENTITY lines
//   log [COUNT]                          LOG lines: the framework log's last
//                                        COUNT lines (default 100)
//   requests                             REQUEST lines
//   open TABLE [-s SUBNODE]... [-f ATTRIBUTE OPERATOR VALUE]...
//        [-n SITUATION] [-i SECONDS]     OK <id>
//   sample ID                            OK rows=<n> sample=<k>
//   start ID | stop ID                   own sampling at the interval
//   rows ID                              TABLE, COLUMN and ROW lines
//   print ID                             the table object prints itself
//   close ID
//   get TABLE [open options]             open, sample, rows and close at once
//   command TABLE [-d NODE] [-s SUBNODE]... [-v ATTRIBUTE=VALUE]... TEXT
//                                        OK returned=<r> results=<r> finished=<0|1>
//   shutdown
// Data lines:
//   TABLE <application> <table> <row size> <columns>
//   COLUMN <name> <attribute> <char|int> <offset> <size>
//   ROW <the row's bytes in hexadecimal>
//   SUBNODE <name> <affinity> <product> <version>
//   IDENTITY <key> <value>
//   LOG <text with non-printable bytes as \xHH and \ as \\>
//   REQUEST <id> <table> <interval> <sampling 0|1> <samples>
//   USAGE <text>
#ifndef ZEB_PLATFORM_JOL_CONTROL_PROTOCOL_H_
#define ZEB_PLATFORM_JOL_CONTROL_PROTOCOL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jol {

// Longest request line the agent reads.
constexpr size_t kMostRequestLine = 65536;

// The word as it is written on a line: bare when it can be, else quoted.
std::string QuoteWord(std::string_view word);

// Splits a line into its words, removing quotes and escapes. False (with a
// message) for an unterminated quote or a bad escape.
bool SplitWords(std::string_view line, std::vector<std::string>* words,
                std::string* error);

// Text with every byte that is not printable ASCII written as \xHH and each
// backslash doubled.
std::string EscapeText(std::string_view text);

std::string ToHex(const char* data, size_t size);
// False for an odd length or a character that is not a hexadecimal digit.
bool FromHex(std::string_view hex, std::string* bytes);

// The control socket of an agent program: "<RunFolder()>/<program>.sock".
std::string SocketPath(std::string_view program);

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_CONTROL_PROTOCOL_H_
