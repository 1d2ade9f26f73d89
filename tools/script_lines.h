// The script of a stand-in platform process: commands read line by line from
// standard input, one reply line per command, flushed at once so that a test
// can feed commands one at a time. Blank lines and lines starting with # are
// skipped; an unknown command or a bad argument ends the process with
// status 3 and a message on standard error.
#ifndef ZEB_TOOLS_SCRIPT_LINES_H_
#define ZEB_TOOLS_SCRIPT_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ScriptWords = std::vector<std::string>;

struct ScriptCommand {
  const char* name;
  void (*run)(const ScriptWords& words);
};

void ScriptReply(const std::string& text);
[[noreturn]] void ScriptError(const std::string& text);

// A number: decimal, or hexadecimal with 0x; negative values down to
// INT32_MIN stand for their 32-bit pattern.
uint32_t ScriptNumber(const std::string& word);
void ScriptNeedWords(const ScriptWords& words, size_t count);
// The words from index first on, joined by separator.
std::string ScriptJoin(const ScriptWords& words, size_t first, const char* separator = " ");
// The bytes of hexadecimal digits (in either case); a text of an odd number
// of digits or of other characters ends the script.
std::vector<unsigned char> ScriptHex(const std::string& hex);

// The commands every script has: sleep MILLISECONDS, echo TEXT..., and
// exit [STATUS], which ends the process at once.
void ScriptSleep(const ScriptWords& words);
void ScriptEcho(const ScriptWords& words);
void ScriptExit(const ScriptWords& words);

// Answers a command line of the one word -h or --help (usage and help on
// standard output) or --version: returns 0 then, -1 for any other line.
int AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* usage,
                        const char* help);

// Runs the script on standard input with the commands; returns 0 at its end.
int RunScript(const char* program, const ScriptCommand* commands, size_t count);

#endif  // ZEB_TOOLS_SCRIPT_LINES_H_
