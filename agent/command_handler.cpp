// AgentCommandHandler: an operator's automation command, as a forwarded
// command line or through the framework's command callback. Its words are
// parsed with the GNU option parser and the command is carried out through
// the element control; the result is the command's ZebReason.
#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/command_report.h"
#include "agent/element_control.h"
#include "agent/trace_control.h"
#include "agent/zeb_automation.h"
#include "foundation/base/zeb_error.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.command")

namespace {

constexpr char kOptions[] = "a:c:deim:n:p:qs:t:ru:v:";
constexpr char kFunction[] = "AgentCommandHandler";
// Longest part of the command line that a report quotes.
constexpr size_t kContextMax = 200;

enum Command { kNoCommand, kTrace, kStart, kStop, kCost, kAvailable, kUnavailable };

// A command word is an option letter followed by the rest of the word, which
// is compared without regard to case.
struct CommandWord {
  int letter;
  const char* rest;
  Command command;
};

constexpr CommandWord kCommandWords[] = {
    {'t', "race", kTrace}, {'s', "tart", kStart},     {'s', "top", kStop},
    {'c', "ost", kCost},   {'a', "vail", kAvailable}, {'u', "navail", kUnavailable},
};

// The words the agent takes: the report of a command line without a command
// word adds them, and the program's --help lists them.
constexpr char kCommandHelp[] =
    "-start, -stop, -cost -v N|-i|-d|-r, -avail, -unavail, each -n NAME or -q -n QUEUE; "
    "-trace -e|-i -m COUNT|-p SECONDS -n NAME";

// What the words of one command say. Texts point into the argument vector.
struct CommandWords {
  Command command = kNoCommand;
  const char* name = nullptr;   // -n
  bool byQueue = false;         // -q
  bool ete = false;             // -e
  bool inflight = false;        // -i: in-flight trace, or raise the cost
  bool lower = false;           // -d
  bool reset = false;           // -r
  const char* value = nullptr;  // -v
  TraceControl control;
};

// The option parser keeps its position in process-wide state.
std::mutex& ParserLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

// A count or period of seconds: a decimal number from 0; text that is no
// such number, or a negative one, counts as none (0). Larger values stop at
// INT_MAX.
uint32_t NonNegative(const char* text) {
  errno = 0;
  long value = strtol(text, nullptr, 10);
  if (value <= 0) return 0;
  return value > INT_MAX || errno == ERANGE ? INT_MAX : static_cast<uint32_t>(value);
}

// The value of -v: valid when it is a decimal number from 0 to INT_MAX.
bool CostValue(const char* text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  long number = strtol(text, &end, 10);
  // A value is a number when its text gives a non-zero number or begins
  // with "0"; what follows the digits does not matter.
  if (end == text || (number == 0 && text[0] != '0')) return false;
  if (errno == ERANGE || number < 0 || number > INT_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

void TakeCommandWord(int letter, const char* argument, CommandWords* words) {
  for (const CommandWord& word : kCommandWords) {
    if (word.letter == letter && strcasecmp(argument, word.rest) == 0) {
      words->command = word.command;
      return;
    }
  }
}

void TakeOption(int letter, const char* argument, CommandWords* words) {
  switch (letter) {
    case 't':
    case 's':
    case 'c':
    case 'a':
    case 'u':
      TakeCommandWord(letter, argument, words);
      break;
    case 'n':
      words->name = argument;
      ZEB_FLOW("Name = %s", argument);
      break;
    case 'q':
      words->byQueue = true;
      break;
    case 'e':
      words->ete = true;
      break;
    case 'i':
      words->inflight = true;
      break;
    case 'd':
      words->lower = true;
      break;
    case 'r':
      words->reset = true;
      break;
    case 'v':
      words->value = argument;
      ZEB_FLOW("Value = %d", atoi(argument));
      break;
    case 'm':
      words->control.Number = NonNegative(argument);
      ZEB_FLOW("Number = %d", static_cast<int>(words->control.Number));
      break;
    case 'p': {
      words->control.TimePeriod = NonNegative(argument);
      WYDTIMESTAMP now;
      GetTime(&now);
      const uint64_t end = uint64_t{now.seconds} + words->control.TimePeriod;
      words->control.TimeStamp = {end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end),
                                  now.milliseconds};
      ZEB_FLOW("Time Period = %d", static_cast<int>(words->control.TimePeriod));
      break;
    }
    default:  // letters outside the option string; stray words never come here
      break;
  }
}

// Parses argv[1] onward by the GNU rules: words that are not options are
// skipped, and so are letters outside the option string.
CommandWords ParseWords(int argc, char** argv) {
  CommandWords words;
  std::lock_guard<std::mutex> hold(ParserLock());
  optind = 0;  // a full reset of the parser
  optarg = nullptr;
  opterr = 0;
  static const option kNoLongOptions[] = {{nullptr, 0, nullptr, 0}};
  for (int letter; (letter = getopt_long(argc, argv, kOptions, kNoLongOptions, nullptr)) != -1;) {
    ZEB_FLOW("Option = -%c%s", letter, optarg != nullptr ? optarg : "");
    TakeOption(letter, optarg, &words);
  }
  return words;
}

// The command line after the program's path, for the reports.
std::string Context(int argc, char** argv) {
  std::string context;
  for (int i = 1; i < argc && context.size() < kContextMax; ++i) {
    if (i > 1) context += ' ';
    context += argv[i];
  }
  return context.substr(0, kContextMax);
}

#define REFUSE(code, name, context) ReportCommand(ZEB_HERE, kFunction, (code), (name), (context))

uint32_t Trace(CommandWords& words, ElementControl& elements, const std::string& context) {
  if (words.control.Number == 0 && words.control.TimePeriod == 0)
    return REFUSE(ZEBRC_CMD_INVALID_TRACE_OPTION, "ZEBRC_CMD_INVALID_TRACE_OPTION", context);
  if (words.ete) {
    words.control.Style = ZEB_TRACE_ETE;
    return elements.EteTrace(words.name, &words.control);
  }
  if (words.inflight) {
    words.control.Style = ZEB_TRACE_INFLIGHT;
    return elements.InflightTrace(words.name, &words.control);
  }
  return REFUSE(ZEBRC_CMD_INVALID_TRACE, "ZEBRC_CMD_INVALID_TRACE", context);
}

uint32_t Cost(const CommandWords& words, ElementControl& elements, const std::string& context) {
  uint32_t op = 0;
  uint32_t value = 0;
  if (words.value != nullptr) {
    if (!CostValue(words.value, &value))
      return REFUSE(ZEB_CMD_COST_NOT_NUMBER, "ZEBRC_CMD_INVALID_COST_OPTION", context);
    op = ZEB_COST_SET;
  } else if (words.inflight) {
    op = ZEB_COST_RAISE;
  } else if (words.lower) {
    op = ZEB_COST_LOWER;
  } else if (words.reset) {
    op = ZEB_COST_RESET;
  } else {
    return REFUSE(ZEBRC_CMD_INVALID_COST_OPTION, "ZEBRC_CMD_INVALID_COST_OPTION", context);
  }
  return words.byQueue ? elements.UpdateCostbyQueue(words.name, op, value)
                       : elements.UpdateCostbyName(words.name, op, value);
}

uint32_t Availability(const CommandWords& words, ElementControl& elements, uint32_t op) {
  return words.byQueue ? elements.UpdateAvailabilitybyQueue(words.name, op)
                       : elements.UpdateAvailabilitybyName(words.name, op);
}

uint32_t CarryOut(CommandWords& words, const std::string& context) {
  if (words.command == kNoCommand)
    return REFUSE(ZEBRC_CMD_INVALID_COMMAND, "ZEBRC_CMD_INVALID_COMMAND",
                  context + " (the commands: " + kCommandHelp + ")");
  if (words.name == nullptr)
    return REFUSE(ZEBRC_CMD_NAME_MISSING, "ZEBRC_CMD_NAME_MISSING", context);
  ElementControl* elements = InstalledElementControl();
  switch (words.command) {
    case kTrace:
      return Trace(words, *elements, context);
    case kStart:
      return words.byQueue ? elements->StartSubnodebyQueue(words.name)
                           : elements->StartSubnodebyName(words.name);
    case kStop:
      return words.byQueue ? elements->StopSubnodebyQueue(words.name)
                           : elements->StopSubnodebyName(words.name);
    case kCost:
      return Cost(words, *elements, context);
    case kAvailable:
      return Availability(words, *elements, ZEB_AVAILABLE);
    case kUnavailable:
      return Availability(words, *elements, ZEB_UNAVAILABLE);
    case kNoCommand:
      break;
  }
  return ZEBRC_CMD_INVALID_COMMAND;
}

}  // namespace

const char* AgentCommandWords() { return kCommandHelp; }

const char* AgentCommandOptions() { return kOptions; }

int AgentCommandHandler(int argc, char** argv) {
  ZEB_ENTRY(kFunction);
  ZEB_ARGS("argc = %d", argc);
  for (int i = 0; i < argc; ++i) ZEB_ARGS("argv[%d] = %s", i, argv[i]);
  // The context is taken first: the parser may reorder the vector.
  const std::string context = Context(argc, argv);
  CommandWords words = ParseWords(argc, argv);
  const uint32_t result = CarryOut(words, context);
  ZEB_EXIT_WITH(result);
  return static_cast<int>(result);
}
