// Commands: the reader of the utility's command language. It reads the
// whole script, reports every problem with a numbered message, and builds
// the list of command objects, each holding its logs and options.
#ifndef ZEB_UTILITY_ZEBU_READER_H_
#define ZEB_UTILITY_ZEBU_READER_H_

#include <stdio.h>

#include <cstdint>
#include <memory>

#include "auditlog/zebu_string.h"
#include "utility/zebu_command.h"
#include "utility/zebu_list.h"

class CLog;
class CReplayCommand;

using CSingleCommandDList = zDblList<CSingleCommand>;
using CSingleCommandDListIter = zDListIter<CSingleCommand>;

struct KeywordRow {
  char keyword[16];
  uint32_t token;
};

// The language's words and their token values; the last row is empty.
extern const KeywordRow KeywordTable[25];

class Commands {
 public:
  // Reads its script from input (the program passes standard input).
  explicit Commands(FILE* input = stdin) : input_(input) {}
  ~Commands() { list_.removeAll(true); }
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Reads and checks the whole script: 1 when the last command read was
  // good or no command was read, 0 for an input without any line, after
  // STOP, or (without ignoreErrors) at the first command that failed.
  unsigned long loadCommandsFromFile(unsigned long ignoreErrors);

  CSingleCommandDList& commandList() { return list_; }

  // Value of a keyword (any case), TOKEN_ARGUMENT for a complete "(...)",
  // -1 for anything else.
  static int validKeyword(const char* text);

 private:
  struct OptionTargets;

  unsigned long getNextInputLine();
  void scanForToken();
  unsigned long getNextToken(int* token);
  unsigned long peekNextToken(int* token);
  void pushBack() { pushedBack_ = true; }
  const char* lineText();

  // Reports the current token as not accepted (2001), once.
  void rejectToken(int token);

  unsigned long parseCommand(int token);
  unsigned long parseLogReference(std::unique_ptr<CLog>* log, bool allowPrimary, const char* commandName);
  int parseOptions(int allowed);
  int parseCommandOptions(CSingleCommand* command, const OptionTargets& targets, int allowed);
  unsigned long parseWhereClause(CSingleCommand* command);
  unsigned long parseWaitClause(CSingleCommand* command, uint32_t* waitInterval);
  unsigned long parseSyncPoint(CSingleCommand* command, bool halve);
  unsigned long parseService(CReplayCommand* command);
  // The argument that follows the option just taken, without parentheses:
  // true when there is one (it is then taken); a token that is no argument
  // stays for the next parse.
  bool takeArgument(RWCString* argument);

  FILE* input_;
  uint32_t lineNumber_ = 0;
  char lineNumberText_[16] = "0";
  char line_[1024] = "";
  char token_[1024] = "";
  bool pushedBack_ = false;
  bool tokenReported_ = false;  // the current token was reported already
  bool lineHasToken_ = false;   // a token was cut from the current line
  bool tokenStartsLine_ = false;  // the current token is its line's first
  const char* scan_ = line_;
  RWCString pendingHeading_;
  CSingleCommandDList list_;
};

#endif  // ZEB_UTILITY_ZEBU_READER_H_
