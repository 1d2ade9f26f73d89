// The command-language reader: lines, tokens, keywords, the command
// builders, log references and options.
#include "utility/zebu_reader.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <new>

#include "auditlog/zebu_emq.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_secondary.h"
#include "utility/zebu_commands.h"
#include "utility/zebu_config.h"
#include "utility/zebu_stop.h"

// Turns the script text into a list of commands ready to perform, one token at a time with one
// token of push-back. loadCommandsFromFile takes a command word, parseCommand builds its object
// from CommandTable, and log references come before options, because WAIT and SYNCPOINT inspect
// the logs already attached. The parse methods share token_, pushedBack_ and the line fields, so
// the text in token_ is good only until the next scan. A failed log reference, WHERE, WAIT or
// SYNCPOINT drops the whole command.
const KeywordRow KeywordTable[25] = {
    {"PRINT", TOKEN_PRINT},         {"COMPRESS", TOKEN_COMPRESS},
    {"REPLAY", TOKEN_REPLAY},       {"COPY", TOKEN_COPY},
    {"TRANSFER", TOKEN_TRANSFER},   {"DELETE", TOKEN_DELETE},
    {"QUEUE", TOKEN_QUEUE},         {"FILE", TOKEN_FILE},
    {"EMQ", TOKEN_EMQ},             {"DDNAME", TOKEN_DDNAME},
    {"WHERE", TOKEN_WHERE},         {"DETAIL", TOKEN_DETAIL},
    {"SUMMARY", TOKEN_SUMMARY},     {"APPEND", TOKEN_APPEND},
    {"OVERWRITE", TOKEN_OVERWRITE}, {"WAIT", TOKEN_WAIT},
    {"SYNCPOINT", TOKEN_SYNCPOINT}, {"STOP", TOKEN_STOP},
    {"COUNT", TOKEN_COUNT},         {"SERVICE", TOKEN_SERVICE},
    {"PQUEUE", TOKEN_PQUEUE},       {"PFILE", TOKEN_PFILE},
    {"AND", TOKEN_AND},             {"OR", TOKEN_OR},
    {"", 0},
};

namespace {

constexpr size_t kMaxFileName = 255;
constexpr size_t kMaxQueueName = 38;
constexpr size_t kMaxPrimaryQueueName = 132;
constexpr size_t kMaxElementName = 132;
constexpr size_t kMaxServiceName = 132;
constexpr uint32_t kMaxSyncPoint = 999999999;
constexpr uint32_t kMaxWaitSeconds = 0xFFFFFFFFu / 1000;  // 4294967: milliseconds fit 32 bits
// Cannot clash with a finite wait, whose largest value is 4294967 * 1000 = 4294967000.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;
constexpr uint32_t kReportLevels = TOKEN_DETAIL | TOKEN_SUMMARY | TOKEN_COUNT;
constexpr uint32_t kDestinationModes = TOKEN_APPEND | TOKEN_OVERWRITE;

// What the reader builds for each command word.
struct CommandRow {
  uint32_t token;
  const char* word;
  const char* module;  // for message 2014 when the object cannot be made
  bool allowPrimary;
  // Bit mask of the option tokens that parseOptions accepts for the command; 0, as for DELETE,
  // accepts none. A row may admit a destination mode, WAIT or SERVICE only if parseCommand sets
  // the matching target, which is dereferenced directly.
  uint32_t options;
  CSingleCommand* (*make)();
};

template <class T>
CSingleCommand* Make() {
  return new T;
}

constexpr CommandRow CommandTable[] = {
    {TOKEN_PRINT, "PRINT", "PRINT(Command Object)", true, 0x00010E00, Make<CPrintCommand>},
    {TOKEN_COMPRESS, "COMPRESS", "COMPRESS(Command Object)", true, 0x40010E00, Make<CCompressCommand>},
    {TOKEN_REPLAY, "REPLAY", "REPLAY(Command Object)", false, 0x40030E00, Make<CReplayCommand>},
    {TOKEN_COPY, "COPY", "COPY(Command Object)", true, 0x40013E00, Make<CCopyCommand>},
    {TOKEN_TRANSFER, "TRANSFER", "TRANSFER(Command Object)", true, 0x40017E00, Make<CTransferCommand>},
    {TOKEN_DELETE, "DELETE", "DELETE(Command Object)", false, 0, Make<CDeleteCommand>},
};

const CommandRow* FindCommand(int token) {
  for (const CommandRow& row : CommandTable)
    if (static_cast<int>(row.token) == token) return &row;
  return nullptr;
}

bool IsCommandWord(int token) { return FindCommand(token) != nullptr; }

const char* KeywordName(uint32_t token) {
  // The row with the empty keyword ends the search, so it must stay last.
  for (const KeywordRow* row = KeywordTable; row->keyword[0] != '\0'; ++row)
    if (row->token == token) return row->keyword;
  return "";
}

// True for an empty string too, so parseSyncPoint checks the length first.
bool AllDigits(const char* text) {
  for (; *text != '\0'; ++text)
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// The log object of a log reference: a multi-unit log of the configured
// kind for FILE and QUEUE, a primary log for PFILE and PQUEUE, the live
// source for EMQ. False when it could not be allocated.
bool BuildLog(uint32_t kind, const char* name, std::unique_ptr<CLog>* log, unsigned long* ok) {
  const bool linear = CAuditLog::m_pCfg->logging == 0;
  const int medium = kind == TOKEN_FILE || kind == TOKEN_PFILE ? ZEBU_MEDIUM_FILE : ZEBU_MEDIUM_QUEUE;
  try {
    if (kind == TOKEN_PFILE || kind == TOKEN_PQUEUE)
      log->reset(new CLogPrimary(medium, name, ok));
    else if (kind == TOKEN_EMQ)
      log->reset(new CLogEmq(name, ok));
    else if (linear)
      log->reset(new CLogLinear(medium, name, ok));
    else
      log->reset(new CLogCircular(medium, name, ok));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The "too long" notice of a log name.
void NameTooLong(const char* kind, const RWCString& name, size_t limit) {
  printf("\nZEBU%s name (%.*s) too long\n         max length is (%u)\n", kind,
         static_cast<int>(name.length()), name.data(), static_cast<unsigned>(limit));
}

}  // namespace

// Where the options of one command go, and how its options behave.
struct Commands::OptionTargets {
  uint32_t* destinationMode = nullptr;  // COPY, TRANSFER
  uint32_t* waitInterval = nullptr;     // TRANSFER
  CReplayCommand* replay = nullptr;     // REPLAY
  bool halveSyncPoint = false;          // COPY, TRANSFER
  // Changes only the wording of message 2002 when DETAIL follows COUNT: the message then puts
  // DETAIL ahead of COUNT, while COUNT stays in force.
  bool detailAfterCountFirst = false;   // REPLAY, TRANSFER name DETAIL first
};

// Classifies a token as an argument in parentheses, a keyword in upper or lower case, or -1. Thus
// (a b) gives TOKEN_ARGUMENT, print gives TOKEN_PRINT, and (abc without its closing parenthesis
// gives -1.
int Commands::validKeyword(const char* text) {
  size_t length = strlen(text);
  if (text[0] == '(') return length > 1 && text[length - 1] == ')' ? TOKEN_ARGUMENT : -1;
  char upper[sizeof KeywordTable[0].keyword];
  // Leaves room for the terminator, which the next loop copies along with the letters; a longer
  // word cannot match any keyword.
  if (length >= sizeof upper) return -1;
  for (size_t i = 0; i <= length; ++i) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  for (const KeywordRow* row = KeywordTable; row->keyword[0] != '\0'; ++row)
    if (strcmp(row->keyword, upper) == 0) return static_cast<int>(row->token);
  return -1;
}

unsigned long Commands::getNextInputLine() {
  if (fgets(line_, 1023, input_) == nullptr) return 0;
  ++lineNumber_;
  snprintf(lineNumberText_, sizeof lineNumberText_, "%u", lineNumber_);
  // Tabs and the newline become blanks, the one separator that scanForToken tests for.
  for (char* p = line_; *p != '\0'; ++p)
    if (*p == '\t' || *p == '\n') *p = ' ';
  if (line_[0] == '*') {
    // A line starting with two asterisks adds to a heading that waits for the next command whose
    // source log parses. "**Daily run" adds a line break and "Daily run"; the blank left by the
    // newline is stripped.
    if (line_[1] == '*') {
      pendingHeading_ += '\n';
      pendingHeading_ += line_ + 2;
      pendingHeading_.strip(RWCString::stripTrailing, ' ');
    }
    // A comment line becomes blank, so the scan finds no token in it and getNextToken reads on.
    strcpy(line_, "  ");
  }
  scan_ = line_;
  lineHasToken_ = false;
  return 1;
}

// Cuts the next token out of the current line into token_, or leaves it empty at the end of the
// line. A word stops at a blank or an opening parenthesis, so FILE(a b) yields FILE and then (a
// b).
void Commands::scanForToken() {
  while (*scan_ == ' ') ++scan_;
  const char* start = scan_;
  if (*scan_ == '(') {
    // The depth count keeps nested parentheses in one token: ((a) AND (b)) ends where the depth
    // returns to 0. The loop runs at least once, to step past the first parenthesis.
    int depth = 0;
    do {
      if (*scan_ == '(') ++depth;
      if (*scan_ == ')') --depth;
      ++scan_;
    } while (*scan_ != '\0' && depth > 0);
  } else {
    while (*scan_ != '\0' && *scan_ != ' ' && *scan_ != '(') ++scan_;
  }
  size_t length = static_cast<size_t>(scan_ - start);
  if (length != 0) {
    tokenStartsLine_ = !lineHasToken_;
    lineHasToken_ = true;
  }
  memcpy(token_, start, length);
  // An argument left open runs to the end of the line; its trailing
  // blanks are no part of it.
  while (length > 0 && token_[0] == '(' && token_[length - 1] == ' ') --length;
  token_[length] = '\0';
}

// Returns 1 even for an unknown token, which arrives as -1 and already reported; 0 means end of
// input, with *token left unset.
unsigned long Commands::getNextToken(int* token) {
  // After a push-back token_ still holds the text, so it is only classified again, and neither
  // scanned nor reported a second time.
  if (pushedBack_) {
    pushedBack_ = false;
    *token = validKeyword(token_);
    return 1;
  }
  for (;;) {
    scanForToken();
    if (token_[0] != '\0') break;
    if (!getNextInputLine()) return 0;
  }
  tokenReported_ = false;
  *token = validKeyword(token_);
  if (*token == -1) rejectToken(*token);
  return 1;
}

unsigned long Commands::peekNextToken(int* token) {
  if (!getNextToken(token)) return 0;
  pushedBack_ = true;
  return 1;
}

void Commands::rejectToken(int) {
  if (tokenReported_) return;
  displayMsg(2001, lineNumberText_, token_);
  tokenReported_ = true;
}

const char* Commands::lineText() { return line_; }

// Gives 0 for empty input, for STOP and, unless errors are ignored, at the first command that
// fails to parse. Commands already parsed stay in list_.
unsigned long Commands::loadCommandsFromFile(unsigned long ignoreErrors) {
  displayMsg(ignoreErrors ? 1011 : 1002);
  if (!getNextInputLine()) return 0;
  unsigned long result = 1;
  int token;
  while (getNextToken(&token)) {
    if (IsCommandWord(token)) {
      result = parseCommand(token);
      if (!result && !ignoreErrors) return 0;
    } else if (token == static_cast<int>(TOKEN_STOP)) {
      setEvent(ZEBU_EVENT_STOP);
      displayMsg(1003);
      return 0;
    } else {
      rejectToken(token);
    }
  }
  return result;
}

// Builds one command and appends it only if nothing failed; otherwise the unique_ptr destroys it.
// Parsing goes on after a failed reference, so that the command's remaining tokens are consumed
// here and not met by loadCommandsFromFile as strays.
unsigned long Commands::parseCommand(int token) {
  const CommandRow& row = *FindCommand(token);
  std::unique_ptr<CSingleCommand> command;
  try {
    command.reset(row.make());
  } catch (const std::bad_alloc&) {
    displayMsg(2014, row.module, strerror(ENOMEM));
    return 0;
  }
  bool failed = false;
  // The current line is handed over before the log reference is read. REPLAY does so afterwards,
  // so if its reference stands on a later line, that later line is used.
  if (token != static_cast<int>(TOKEN_REPLAY)) command->setCommand(token, lineText());
  std::unique_ptr<CLog> source;
  if (parseLogReference(&source, row.allowPrimary, row.word)) {
    command->m_pSrcLog = std::move(source);
    command->m_rsHeading = pendingHeading_;
    pendingHeading_ = "";
  } else {
    failed = true;
  }
  if (token == static_cast<int>(TOKEN_REPLAY)) command->setCommand(token, lineText());

  OptionTargets targets;
  if (token == static_cast<int>(TOKEN_COPY) || token == static_cast<int>(TOKEN_TRANSFER)) {
    std::unique_ptr<CLog> destination;
    if (parseLogReference(&destination, row.allowPrimary, row.word))
      command->m_pDestLog = std::move(destination);
    else
      failed = true;
    targets.halveSyncPoint = true;
  }
  if (auto* copy = dynamic_cast<CCopyCommand*>(command.get())) targets.destinationMode = &copy->m_ulDestMode;
  if (auto* transfer = dynamic_cast<CTransferCommand*>(command.get())) {
    targets.destinationMode = &transfer->m_ulDestMode;
    targets.waitInterval = &transfer->m_ulWaitInterval;
    targets.detailAfterCountFirst = true;
  }
  if (auto* replay = dynamic_cast<CReplayCommand*>(command.get())) {
    targets.replay = replay;
    targets.detailAfterCountFirst = true;
  }
  if (parseCommandOptions(command.get(), targets, static_cast<int>(row.options)) == -1) failed = true;
  if (failed) return 0;
  list_.append(command.release());
  return 1;
}

unsigned long Commands::parseLogReference(std::unique_ptr<CLog>* log, bool allowPrimary,
                                          const char* commandName) {
  int kind;
  if (!getNextToken(&kind)) return 0;
  const bool primary = kind == static_cast<int>(TOKEN_PFILE) || kind == static_cast<int>(TOKEN_PQUEUE);
  RWCString name;
  if (primary && !allowPrimary) {
    displayMsg(2042, commandName);
    takeArgument(&name);  // the refused reference's own argument
    return 0;
  }
  const bool fileKind = kind == static_cast<int>(TOKEN_FILE) || kind == static_cast<int>(TOKEN_PFILE);
  const bool queueKind = kind == static_cast<int>(TOKEN_QUEUE) || kind == static_cast<int>(TOKEN_PQUEUE);
  if (!fileKind && !queueKind && kind != static_cast<int>(TOKEN_EMQ)) {
    displayMsg(2003, lineNumberText_, token_);
    tokenReported_ = true;
    if (IsCommandWord(kind)) pushBack();  // it begins the next command
    return 0;
  }
  if (!takeArgument(&name) || name.length() == 0) {
    if (fileKind)
      displayMsg(2004, lineNumberText_, token_);
    else if (queueKind)
      displayMsg(2007, lineNumberText_);
    else
      displayMsg(2035, lineNumberText_);
    return 0;
  }
  if (fileKind && name.length() > kMaxFileName) {
    NameTooLong("2DDD Log File", name, kMaxFileName);
    return 0;
  }
  const size_t queueLimit = kind == static_cast<int>(TOKEN_QUEUE)    ? kMaxQueueName
                            : kind == static_cast<int>(TOKEN_PQUEUE) ? kMaxPrimaryQueueName
                                                                     : kMaxElementName;
  if (!fileKind && name.length() > queueLimit) {
    NameTooLong("2EEE Log Queue", name, queueLimit);
    return 0;
  }
  unsigned long ok = 0;
  // Cleared so that a nonzero errno after a failed BuildLog comes from that call; with none set,
  // the message falls back to ENOMEM.
  errno = 0;
  if (!BuildLog(static_cast<uint32_t>(kind), name, log, &ok)) {
    displayMsg(2014, "Log Object", strerror(errno != 0 ? errno : ENOMEM));
    return 0;
  }
  if (!ok) {
    log->reset();
    displayMsg(2029, lineNumberText_);
    return 0;
  }
  return 1;
}

// Takes the next token only if it is an argument, and otherwise leaves it pushed back. The text
// comes without its outer parentheses: (a) gives a, and () gives an empty string with true.
bool Commands::takeArgument(RWCString* argument) {
  int token;
  if (!peekNextToken(&token) || token != static_cast<int>(TOKEN_ARGUMENT)) return false;
  pushedBack_ = false;
  size_t length = strlen(token_);
  token_[length - 1] = '\0';
  *argument = token_ + 1;
  // Restores token_, which callers' messages may still print.
  token_[length - 1] = ')';
  return true;
}

// Gives an accepted option, still pushed back; 0 when the options end, with the ending token left
// for the next command; or -1 for a token not accepted, which is consumed.
int Commands::parseOptions(int allowed) {
  int token;
  if (!peekNextToken(&token)) return 0;
  if (token > 0 && (token & allowed) == token) return token;
  // A command word ends the options; so does STOP at the start of a line
  // (written among the options it is no option, and is ignored).
  if (IsCommandWord(token) || (token == static_cast<int>(TOKEN_STOP) && tokenStartsLine_)) return 0;
  pushedBack_ = false;  // not accepted here: taken and reported by the caller
  return -1;
}

// Reads options until parseOptions gives 0. A token not accepted is reported and the command
// stands; a bad WHERE, WAIT or SYNCPOINT makes the result -1, but the loop still reads the rest.
int Commands::parseCommandOptions(CSingleCommand* command, const OptionTargets& targets, int allowed) {
  int seen = 0;
  bool failed = false;
  uint32_t levelSet = 0;  // the option that set the report level
  uint32_t modeSet = 0;   // the option that set the destination mode
  for (;;) {
    const int token = parseOptions(allowed);
    if (token == 0) break;
    if (token == -1) {
      rejectToken(token);
      continue;
    }
    pushedBack_ = false;
    const uint32_t option = static_cast<uint32_t>(token);
    RWCString ignored;
    if (option & (kReportLevels | kDestinationModes)) {
      // The first level and the first mode win, each tracked on its own: SUMMARY APPEND COUNT
      // keeps SUMMARY and APPEND, and reports COUNT.
      uint32_t& first = (option & kReportLevels) ? levelSet : modeSet;
      if (first != 0) {
        // A later level or mode, or the same one again, is ignored.
        if (targets.detailAfterCountFirst && option == TOKEN_DETAIL && first == TOKEN_COUNT)
          displayMsg(2002, lineNumberText_, "DETAIL", "COUNT", "DETAIL");
        else
          displayMsg(2002, lineNumberText_, KeywordName(first), KeywordName(option), KeywordName(option));
      } else if (option & kReportLevels) {
        first = option;
        command->setReportLevel(option == TOKEN_DETAIL ? REPORT_DETAIL
                                : option == TOKEN_SUMMARY ? REPORT_SUMMARY
                                                          : REPORT_COUNT);
      } else {
        first = option;
        *targets.destinationMode = option == TOKEN_APPEND ? ZEBU_DEST_APPEND : ZEBU_DEST_OVERWRITE;
      }
    } else if (seen & token) {
      // The same option again: reported and ignored with its argument.
      displayMsg(2002, lineNumberText_, KeywordName(option), KeywordName(option), KeywordName(option));
      // Without this the duplicate's argument would come up as the next token of the loop.
      takeArgument(&ignored);
    } else if (option == TOKEN_WHERE) {
      if (!parseWhereClause(command)) failed = true;
    } else if (option == TOKEN_SYNCPOINT) {
      if (!parseSyncPoint(command, targets.halveSyncPoint)) failed = true;
    } else if (option == TOKEN_WAIT) {
      if (!parseWaitClause(command, targets.waitInterval)) failed = true;
    } else if (option == TOKEN_SERVICE) {
      parseService(targets.replay);  // a bad SERVICE is dropped; the command stands
    }
    seen |= token;
  }
  return failed ? -1 : seen;
}

unsigned long Commands::parseWhereClause(CSingleCommand* command) {
  RWCString text;
  if (!takeArgument(&text)) {
    displayMsg(2008, lineNumberText_, token_);
    return 0;
  }
  command->setWhereClause(text);
  RWCString current = lineText();
  current.strip(RWCString::stripBoth, ' ');
  const RWCString& commandText = command->commandText();
  // The line is added unless it begins with the command text already recorded, as it does when
  // WHERE stands on the command's own line.
  if (strncmp(current, commandText, commandText.length()) != 0) command->appendCommandText(current);
  return 1;
}

// Stores milliseconds: 00:01:30 gives 90 seconds and so 90000, 5 gives 5000, and -1 gives
// kWaitForever. On failure *waitInterval is untouched.
unsigned long Commands::parseWaitClause(CSingleCommand* command, uint32_t* waitInterval) {
  int token;
  if (!peekNextToken(&token)) {
    displayMsg(2012, "");
    return 0;
  }
  // Comes before the argument is read, so a file source is refused whatever the value is; a source
  // that failed to parse is null and skips the test.
  if (command->m_pSrcLog && command->m_pSrcLog->medium() == ZEBU_MEDIUM_FILE) {
    displayMsg(2013, lineNumberText_);
    RWCString ignored;
    takeArgument(&ignored);
    return 0;
  }
  RWCString text;
  if (!takeArgument(&text)) {
    displayMsg(2012, token_);
    return 0;
  }
  const char* a = text;
  uint32_t seconds = 0;
  if (text.length() == 8 && a[2] == ':' && a[5] == ':') {
    const bool digits = isdigit(a[0]) && isdigit(a[1]) && isdigit(a[3]) && isdigit(a[4]) && isdigit(a[6]) &&
                        isdigit(a[7]);
    const uint32_t hours = digits ? (a[0] - '0') * 10u + (a[1] - '0') : 0;
    const uint32_t minutes = digits ? (a[3] - '0') * 10u + (a[4] - '0') : 0;
    const uint32_t secs = digits ? (a[6] - '0') * 10u + (a[7] - '0') : 0;
    if (!digits || minutes > 59 || secs > 59) {
      displayMsg(2026, text);
      return 0;
    }
    // Two digits limit hours to 99, so the largest value, 99:59:59, is 359999 seconds, well under
    // kMaxWaitSeconds and needing no range test.
    seconds = hours * 3600 + minutes * 60 + secs;
  } else if (a[0] == '-') {
    if (strcmp(a, "-1") != 0) {
      printf("\nZEBU2FFF Invalid negative value(%s) in WAIT clause, must be(-1).\n", a);
      return 0;
    }
    *waitInterval = kWaitForever;
    return 1;
  } else {
    if (!AllDigits(a)) {
      displayMsg(2026, text);
      return 0;
    }
    for (; *a != '\0'; ++a) {
      seconds = seconds * 10 + static_cast<uint32_t>(*a - '0');
      // Tested after each digit, so the 32-bit value cannot wrap: from at most 4294967 one more
      // digit gives at most 42949679. 4294967 is accepted and 4294968 refused.
      if (seconds > kMaxWaitSeconds) {
        displayMsg(2026, text);
        return 0;
      }
    }
  }
  *waitInterval = seconds * 1000;
  return 1;
}

unsigned long Commands::parseSyncPoint(CSingleCommand* command, bool halve) {
  RWCString text;
  if (!takeArgument(&text)) {
    displayMsg(2049, token_);
    return 0;
  }
  // Nine digits at most keep the value within 32 bits, so the strtoul result needs no overflow
  // test.
  if (text.length() < 1 || text.length() > 9 || !AllDigits(text)) {
    displayMsg(2050, text);
    return 0;
  }
  uint32_t count = static_cast<uint32_t>(strtoul(text, nullptr, 10));
  if (count < 1 || count > kMaxSyncPoint) {
    displayMsg(2050, text);
    return 0;
  }
  // Between two queues both units of work count the records: half as many
  // records make the same size, but never none.
  if (halve && command->m_pSrcLog && command->m_pDestLog &&
      command->m_pSrcLog->medium() == ZEBU_MEDIUM_QUEUE &&
      command->m_pDestLog->medium() == ZEBU_MEDIUM_QUEUE)
    count = count > 1 ? count / 2 : 1;
  // For COPY and TRANSFER between two queues 100 is stored as 50, 5 as 2 and 1 as 1; otherwise the
  // count is kept as written.
  command->m_ulSyncPoint = count;
  return 1;
}

// A missing argument leaves the next token pushed back, while a name that is empty or over 132
// characters is consumed; both are reported with 2028.
unsigned long Commands::parseService(CReplayCommand* command) {
  int token;
  if (peekNextToken(&token) && token == static_cast<int>(TOKEN_ARGUMENT)) {
    RWCString name;
    takeArgument(&name);
    if (name.length() >= 1 && name.length() <= kMaxServiceName) {
      command->setServiceName(name);
      return 1;
    }
  }
  displayMsg(2028, lineNumberText_);
  return 0;
}
