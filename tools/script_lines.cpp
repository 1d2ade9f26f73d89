// The script of a stand-in platform process.
#include "tools/script_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "zeb_version.h"

namespace {

// Reads commands from standard input, splits each line into words and calls the function whose
// table entry bears the first word. RunScript keeps the program name and the line count in the two
// variables here, and ScriptError reads them for its message. Command functions check and convert
// their words with the helpers, which end the process on a bad word, so callers test no result.
const char* programName = "script";
int lineNumber = 0;

}  // namespace

int AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* usage,
                        const char* help) {
  if (argc != 2) return -1;
  if (strcmp(argv[1], "--version") == 0) {
    printf("%s %s\n", program, ZEB_VERSION);
    return 0;
  }
  if (strcmp(argv[1], "-h") != 0 && strcmp(argv[1], "--help") != 0) return -1;
  printf("%s%s", usage, help);
  return 0;
}

void ScriptReply(const std::string& text) {
  printf("%s\n", text.c_str());
  fflush(stdout);
}

void ScriptError(const std::string& text) {
  fprintf(stderr, "%s: line %d: %s\n", programName, lineNumber, text.c_str());
  exit(3);
}

uint32_t ScriptNumber(const std::string& word) {
  char* end = nullptr;
  // Cleared first because strtoll sets errno on overflow but does not reset it on success. The
  // range joins signed and unsigned 32-bit values: -1 returns 4294967295, while 4294967296 is
  // refused.
  errno = 0;
  long long value = strtoll(word.c_str(), &end, 0);
  if (word.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > UINT32_MAX)
    ScriptError("not a number: " + word);
  return static_cast<uint32_t>(value);
}

void ScriptNeedWords(const ScriptWords& words, size_t count) {
  // count includes the command word, so a command with one argument asks for 2.
  if (words.size() < count) ScriptError("too few arguments for " + words[0]);
}

std::string ScriptJoin(const ScriptWords& words, size_t first, const char* separator) {
  std::string text;
  for (size_t i = first; i < words.size(); ++i) text += (i > first ? separator : "") + words[i];
  return text;
}

std::vector<unsigned char> ScriptHex(const std::string& hex) {
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    ScriptError("not hexadecimal bytes: " + hex.substr(0, 64) + (hex.size() > 64 ? "..." : ""));
  std::vector<unsigned char> bytes(hex.size() / 2);
  // The check above leaves only pairs of hexadecimal digits, so stoul cannot throw here; "0aff"
  // gives the bytes 10 and 255.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

void ScriptSleep(const ScriptWords& words) {
  ScriptNeedWords(words, 2);
  usleep(static_cast<useconds_t>(ScriptNumber(words[1])) * 1000);
  ScriptReply("sleep");
}

// Joining from index 0 keeps the command word in the reply: "echo a b" answers "echo a b".
void ScriptEcho(const ScriptWords& words) { ScriptReply(ScriptJoin(words, 0)); }

void ScriptExit(const ScriptWords& words) {
  int status = words.size() > 1 ? static_cast<int>(ScriptNumber(words[1])) : 0;
  // _exit does not flush stdio buffers as exit does, so pending output would be lost without this.
  fflush(stdout);
  _exit(status);
}

int RunScript(const char* program, const ScriptCommand* commands, size_t count) {
  programName = program;
  for (std::string line; std::getline(std::cin, line);) {
    // Counted before blank and # lines are skipped, so that messages give the true position in the
    // input.
    ++lineNumber;
    std::istringstream in(line);
    ScriptWords words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty() || words[0][0] == '#') continue;
    const ScriptCommand* command = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (words[0] == commands[i].name) command = &commands[i];
    }
    if (command == nullptr) ScriptError("unknown command " + words[0]);
    command->run(words);
  }
  return 0;
}
